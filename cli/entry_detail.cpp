/*
 * Shows one entry of a volume in full, or the volume itself when no entry is named.
 * showEntryDetail opens the source, find turns the path or address into one walked entry, and the
 * volume decodes its fields, which go out as JSON or as "name: value" lines. A failed search or
 * decoding is reported and returns kExitFailed before anything is printed on stdout.
 */
#include "cli/entry_detail.h"

#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/json_out.h"
#include "cli/volume_source.h"
#include "volume/entry_walk.h"

#include <cstdio>

namespace cli {
namespace {

std::string octal(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0%llo", static_cast<unsigned long long>(value));
  return text;
}

std::string hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%02llx", static_cast<unsigned long long>(value));
  return text;
}

// The walked entry that options name, or why there is none.
volume::Result<volume::WalkedEntry> find(volume::Volume &v, const EntryDetailOptions &options) {
  using volume::Failure;
  using volume::FailureKind;
  if (options.byAddress) {
    volume::WalkOptions walk;
    // An address may belong to a removed entry, so the walk has to include those.
    walk.removed = true;
    auto walked = volume::walkEntries(v, walk);
    if (!walked)
      return walked.failure();
    // The root is compared on its own and gets the path "/".
    if (volume::isAddressOf(options.entry, v.root().id))
      return volume::WalkedEntry{"/", v.root()};
    for (volume::WalkedEntry &w : walked->entries)
      if (volume::isAddressOf(options.entry, w.entry.id))
        return std::move(w);
    return Failure{FailureKind::Unsupported, "", {}, "no entry names that address"};
  }
  auto live = volume::lookup(v, options.entry);
  // The path for display and messages gets a leading slash and loses trailing ones: "docs/a//"
  // becomes "/docs/a", while "/" stays. The lookups take the text as it was typed.
  std::string path =
      options.entry.empty() || options.entry.front() != '/' ? "/" + options.entry : options.entry;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  // A live entry wins over removed ones of the same path.
  if (live)
    return volume::WalkedEntry{path, *live};
  auto removed = volume::findRemoved(v, options.entry);
  if (!removed)
    return removed.failure();
  if (removed->size() == 1)
    return std::move(removed->front());
  // With nothing removed either, the live lookup's failure is the one that explains the miss.
  if (removed->empty())
    return live.failure();
  // One path can name several removed entries. None is picked: the message lists their addresses
  // for --inode.
  std::string addresses;
  for (const auto &w : *removed)
    addresses += " @" + w.entry.id;
  return Failure{FailureKind::Unsupported,
                 path,
                 {},
                 "names " + std::to_string(removed->size()) +
                     " removed entries; choose one with --inode:" + addresses};
}

} // namespace

namespace {
// info --json without an entry: the volume and its root.
int showVolumeJson(volume::Volume &v) {
  auto bitmap = v.bitmap();
  if (!bitmap) {
    report("cannot read the bitmap" + causeText(bitmap.failure()));
    return kExitFailed;
  }
  std::uint64_t used = 0;
  // Block numbers start at firstBlock, not at 0: with firstBlock 1 and 100 blocks, the loop asks
  // about 1 to 100.
  for (std::uint64_t b = bitmap->firstBlock; b < bitmap->firstBlock + bitmap->blocks; ++b)
    used += bitmap->inUse(b) ? 1 : 0;
  putJson({{"format", v.format()},
           {"block_size", v.blockSize()},
           {"blocks", bitmap->blocks},
           {"blocks_used", used},
           {"blocks_free", bitmap->blocks - used},
           {"root", entryJson({"/", v.root()}, "")}});
  return kExitOk;
}
} // namespace

int showEntryDetail(const EntryDetailOptions &options) {
  VolumeSource opened;
  if (!openVolumeSource(options.source, opened))
    return kExitFailed;
  volume::Volume &v = *opened.volume;
  // Without an entry the output is JSON, whatever options.json says.
  if (options.entry.empty())
    return showVolumeJson(v);
  auto found = find(v, options);
  if (!found) {
    report("cannot find '" + printable(options.entry) + "'" + causeText(found.failure()));
    return kExitFailed;
  }
  // w points into found, which must outlive it.
  const volume::WalkedEntry &w = *found;
  auto fields = v.detail(w.entry, w.path);
  if (!fields) {
    report("cannot read '" + printable(w.path) + "'" + causeText(fields.failure()));
    return kExitFailed;
  }
  const std::string state = w.entry.removed ? volume::recoveryMark(w.entry.recovery) : "live";
  if (options.json) {
    putJson(entryDetailJson(w, state, *fields));
    return kExitOk;
  }
  std::printf("path: %s\nstate: %s\n", printable(w.path).c_str(), state.c_str());
  for (const volume::Field &f : *fields) {
    std::string value;
    switch (f.type) {
    case volume::Field::Type::Text:
      value = printable(f.text);
      break;
    case volume::Field::Type::Time:
      value = std::to_string(f.raw) + " (" + isoTime(static_cast<std::uint32_t>(f.raw)) + ")";
      break;
    case volume::Field::Type::Number:
      // The field's name picks the notation: a mode of 16877 prints as "040755 (drwxr-xr-x)", a
      // status of 1 as "0x01", other numbers in decimal.
      if (f.name == "mode")
        value = octal(f.raw) + " (" + modeString(static_cast<std::uint16_t>(f.raw)) + ")";
      else if (f.name == "status")
        value = hex(f.raw);
      else
        value = std::to_string(f.raw);
      // A number's decoded text, where there is one, follows it in parentheses.
      if (!f.text.empty())
        value += " (" + f.text + ")";
      break;
    }
    std::printf("%s: %s\n", f.name.c_str(), value.c_str());
  }
  return kExitOk;
}

} // namespace cli
