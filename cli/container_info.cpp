/*
 * Shows what kind of file an image is, or checks its media against the hashes stored in it. Both
 * start from openFile, which tries the file as a container and falls back to reading it raw, so
 * the later steps need only one byte source and one set of facts. Results go to stdout and
 * failures to report(), and the exit status depends on which of the two was asked for.
 */
#include "cli/container_info.h"

#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/format.h"
#include "sources/container.h"
#include "sources/verify.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace cli {

// The parser keeps references to the fields of options, so the object must outlive the parse. The
// json field is not bound here.
void addContainerOptions(CLI::App &info, ContainerOptions &options) {
  info.add_flag("--source", options.source,
                "Only show what the file SOURCE is: its container format (EWF, split raw, VMDK, "
                "VHD, VHDX, QCOW2, or raw), media and sector size, segment files, and what it "
                "records (EWF: case data, stored MD5 and SHA-1)");
  info.add_flag("--verify", options.verify,
                "Only read every byte of the file SOURCE's media against the hashes it stores: "
                "exit 0 match, 1 mismatch (with the first mismatch's offset), 2 when it cannot "
                "run, 3 when it stores none (the computed MD5 and SHA-256 are printed)")
      ->excludes("--source");
}

namespace {

// The container, or the file read as it lies (a raw image) in its place.
struct Opened {
  std::unique_ptr<volume::ByteSource> bytes;
  sources::Facts facts;
  bool container = false;
};

// Returns false with the reason in why, or true with bytes ready to read and facts filled in. The
// opened object owns the source from then on.
bool openFile(const std::string &path, Opened &opened, std::string &why) {
  sources::Opened container = sources::openContainer(path);
  if (!container) {
    why = container.failure().detail;
    return false;
  }
  // openContainer has three results: a failure, a source, or success with a null pointer, which
  // means the file is no container and is to be read raw.
  if (*container != nullptr) {
    // The facts are taken before the pointer is moved away on the next line.
    opened.facts = (*container)->facts();
    opened.bytes = std::move(*container);
    opened.container = true;
    return true;
  }
  // Sequential access suits the --verify pass, which reads the media from start to end.
  auto raw = volume::RawSource::open(path, volume::RawSource::Access::Sequential);
  if (!raw) {
    why = "cannot open '" + path + "'" +
          (raw.failure().detail.empty() ? "" : ": " + raw.failure().detail);
    return false;
  }
  // A raw file records nothing about itself, so only its size and its one segment are set; the
  // hashes stay empty, and that leads to the "stores no hash" outcome.
  opened.facts.mediaSize = (*raw)->size();
  opened.facts.segments = {path};
  opened.bytes = std::move(*raw);
  return true;
}

std::string formatOf(const Opened &opened) {
  return opened.container ? sources::formatName(opened.facts.format) : "raw";
}

int showSource(const std::string &path, const Opened &opened, bool json) {
  const sources::Facts &facts = opened.facts;
  // The size may be unknown; the JSON then holds null, and the text leaves the media size line
  // out.
  const bool sized = facts.mediaSize != volume::ByteSource::kUnknownSize;
  if (json) {
    // The ordered type keeps the fields in the order they are added here; the plain json type
    // would sort them by name.
    nlohmann::ordered_json out;
    out["source"] = path;
    out["format"] = formatOf(opened);
    out["media_size"] = sized ? nlohmann::ordered_json(facts.mediaSize) : nullptr;
    out["sector_size"] = facts.sectorSize;
    out["segments"] = facts.segments;
    // Made an object at once, so that a file with no recorded values gives {} and not null.
    nlohmann::ordered_json recorded = nlohmann::ordered_json::object();
    for (const auto &[label, value] : facts.recorded)
      recorded[label] = value;
    out["recorded"] = recorded;
    out["md5"] = facts.md5.empty() ? nullptr : nlohmann::ordered_json(facts.md5);
    out["sha1"] = facts.sha1.empty() ? nullptr : nlohmann::ordered_json(facts.sha1);
    // Names and case data may hold any bytes: never throw on them.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return kExitOk;
  }
  std::printf("source: %s\nformat: %s\n", printable(path).c_str(), formatOf(opened).c_str());
  // Whole sectors only, by integer division: 1048576 bytes at 512 bytes a sector are 2048 sectors.
  if (sized)
    std::printf("media size: %llu bytes (%llu sectors)\n",
                static_cast<unsigned long long>(facts.mediaSize),
                static_cast<unsigned long long>(facts.mediaSize / facts.sectorSize));
  std::printf("sector size: %u\nsegments: %zu\n", static_cast<unsigned>(facts.sectorSize),
              facts.segments.size());
  for (const std::string &segment : facts.segments)
    std::printf("segment: %s\n", printable(segment).c_str());
  for (const auto &[label, value] : facts.recorded)
    std::printf("%s: %s\n", label.c_str(), printable(value).c_str());
  if (!facts.md5.empty())
    std::printf("stored MD5: %s\n", facts.md5.c_str());
  if (!facts.sha1.empty())
    std::printf("stored SHA-1: %s\n", facts.sha1.c_str());
  return kExitOk;
}

// Turns the outcome of verifyMedia into text and an exit status. The match case leaves the switch
// and is printed below it.
int verify(const std::string &path, Opened &opened) {
  const sources::Facts &facts = opened.facts;
  const sources::Verification result = sources::verifyMedia(*opened.bytes, facts.md5, facts.sha1);
  using Outcome = sources::Verification::Outcome;
  switch (result.outcome) {
  case Outcome::CannotRun:
    report("cannot verify '" + printable(path) + "': " + result.detail);
    return kVerifyCannotRun;
  // There is nothing to compare with, so the computed hashes are printed for the user to keep, and
  // a status of its own sets this apart from both a match and a mismatch.
  case Outcome::NoStoredHash:
    std::printf("bytes read: %llu\nMD5: %s\nSHA-256: %s\n",
                static_cast<unsigned long long>(result.bytesRead), result.md5.c_str(),
                result.sha256.c_str());
    report("'" + printable(path) + "' (" + formatOf(opened) +
           ") stores no hash to verify against; the computed MD5 and SHA-256 are shown");
    return kVerifyNoHash;
  case Outcome::Mismatch:
    // Where the first bad byte is known, its offset is printed; otherwise the computed and stored
    // MD5 show the difference.
    if (result.mismatchKnown)
      std::printf("mismatch at byte %llu\n",
                  static_cast<unsigned long long>(result.mismatchOffset));
    else
      std::printf("bytes read: %llu\nMD5: %s (stored %s)\nmismatch\n",
                  static_cast<unsigned long long>(result.bytesRead), result.md5.c_str(),
                  facts.md5.empty() ? "none" : facts.md5.c_str());
    report("'" + printable(path) + "' does not verify: " + result.detail);
    return kVerifyMismatch;
  case Outcome::Match:
    break;
  }
  std::printf("bytes read: %llu\n", static_cast<unsigned long long>(result.bytesRead));
  // Only hashes the file stores are listed as matching, as the others were compared with nothing.
  if (!facts.md5.empty())
    std::printf("MD5: %s (matches)\n", result.md5.c_str());
  if (!facts.sha1.empty())
    std::printf("SHA-1: %s (matches)\n", result.sha1.c_str());
  std::printf("verified\n");
  return kVerifyMatch;
}

} // namespace

// Opens the file once and hands it to the step that was asked for; --verify wins if both flags are
// set, though the parser does not let them be combined.
int runContainerInfo(const std::string &path, const ContainerOptions &options) {
  Opened opened;
  std::string why;
  if (!openFile(path, opened, why)) {
    report(why);
    // Under --verify a file that cannot be opened must not return kExitFailed: its value, 1, would
    // read as a hash mismatch.
    return options.verify ? kVerifyCannotRun : kExitFailed;
  }
  return options.verify ? verify(path, opened) : showSource(path, opened, options.json);
}

} // namespace cli
