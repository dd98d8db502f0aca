// info: what the root block and the bitmap say, and with --walk the totals.
#include "cli/check_source.h"
#include "cli/commands.h"
#ifdef TARNWICK_HAVE_CONTAINERS
#include "cli/container_info.h"
#endif
#include "cli/diag.h"
#include "cli/entry_detail.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/volume_source.h"
#include "volume/lookup.h"
#include "volume/names.h"
#include "volume/qnx6_check.h"
#include "volume/qnx6_volume.h"
#include "volume/walk.h"

#include <bit>
#include <cstdio>
#include <memory>

namespace cli {

namespace {

using volume::Entry;
using volume::Kind;

// Prints a volume's summary: its source, the QNX6 superblocks where there are any, block usage
// from the bitmap and the root directory's entry, with tree totals on request. The command's
// callback first sends container, entry and JSON requests elsewhere; a check also leaves early,
// before a volume is opened. The summary carries on past most failures, noting each in one flag
// that sets the exit code. The walk shares its listings with the summary, and its guard has to
// start before the root is listed.
struct InfoOptions {
  std::string source;
  bool walk = false;
  bool check = false;
  std::string entry;
  std::string inode;
  bool json = false;
#ifdef TARNWICK_HAVE_CONTAINERS
  ContainerOptions container;
#endif
};

// Counts what lies below the root; the root directory itself is not in directories. The bytes are
// the sizes the file entries state, not the blocks they occupy.
struct Totals {
  unsigned long long directories = 0, files = 0, links = 0, others = 0, bytes = 0;
};

// Counts a tree depth first, one recursion level per directory. A failure is reported at once and
// remembered, and the walk goes on with the next entry, so the totals cover what could be reached.
// Meant for a single run: the totals only grow, and the root is entered but not left again.
class Walker {
public:
  // The walk starts here, before the root is listed, so that the root's
  // blocks count as entered.
  Walker(volume::Volume &volume, volume::Listings &listings)
      : m_volume(volume), m_listings(listings) {
    m_guard.start(volume);
  }

  void walk(const Entry &dir, const std::string &path) {
    auto listed = m_listings.of(dir, path);
    if (!listed) {
      fail(listFailureText(listed.failure()));
      return;
    }
    // Part of the directory could not be had; the entries that were read are still counted below.
    if (listed->lost)
      fail(lostText(*listed->lost));
    for (const Entry &child : listed->entries) {
      // Following "." or ".." as if it were a child would lead the walk back to where it has been.
      if (volume::isDotName(child.storedName)) {
        fail("'" + printable(path) + "' holds an entry named \"" + child.storedName +
             "\" that is not its own; not counted");
        continue;
      }
      switch (child.kind) {
      case Kind::Directory: {
        // Counted before the guard is asked, so a directory that it refuses still counts as one,
        // though nothing below it does.
        ++m_totals.directories;
        const std::string at = volume::childPath(path, child.displayName);
        std::string why;
        // Each successful enter needs its own leave after the subtree; a refused directory must
        // skip both the descent and the leave.
        if (!m_guard.enter(child, why)) {
          fail("'" + printable(at) + "/': " + why);
          break;
        }
        walk(child, at);
        m_guard.leave();
        break;
      }
      case Kind::File:
        ++m_totals.files;
        m_totals.bytes += child.size;
        break;
      case Kind::Symlink:
        ++m_totals.links;
        break;
      default:
        ++m_totals.others;
        break;
      }
    }
    // Comes after the loop, since the entries are in use until the last subtree is done.
    m_listings.forget(dir);
  }

  bool run() {
    std::string why;
    m_guard.enter(m_volume.root(), why);
    walk(m_volume.root(), "/");
    std::printf("directories: %llu\nfiles: %llu\nsymbolic links: %llu\nother entries: %llu\n"
                "bytes in files: %llu\n",
                m_totals.directories, m_totals.files, m_totals.links, m_totals.others,
                m_totals.bytes);
    return !m_bFailed;
  }

private:
  void fail(const std::string &message) {
    report(message);
    m_bFailed = true;
  }

  volume::Volume &m_volume;
  volume::Listings &m_listings;
  volume::WalkGuard m_guard;
  Totals m_totals;
  bool m_bFailed = false;
};

// The longest result is "0x" and 16 digits with the closing null, 19 characters, so 24 are enough
// for any 64-bit value.
std::string hexText(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// QNX6: both superblocks, which one's trees are shown, the bad one named.
void printSuperblocks(const volume::Qnx6Volume &volume) {
  std::printf("format: QNX6, %s endian\nblock size: %u\ninodes: %u\n",
              volume.bigEndian() ? "big" : "little", static_cast<unsigned>(volume.blockSize()),
              static_cast<unsigned>(volume.inodeCount()));
  const auto &sbs = volume.superblocks();
  // Stays -1 when neither superblock is valid, and then neither is called active. With two valid
  // ones the higher serial wins: serials 7 and 9 make index 1 active, printed as #2, and #1 the
  // previous snapshot. Equal serials choose the first.
  int active = -1;
  if (sbs[0].valid && sbs[1].valid)
    active = sbs[1].serial > sbs[0].serial ? 1 : 0;
  else if (sbs[0].valid || sbs[1].valid)
    active = sbs[0].valid ? 0 : 1;
  for (int i = 0; i < 2; ++i) {
    const volume::Qnx6SuperblockInfo &sb = sbs[static_cast<std::size_t>(i)];
    std::printf("superblock #%d: at %s, ", i + 1, hexText(sb.offset).c_str());
    // A bad superblock shows only its offset and its fault; its serial and times are not printed
    // as if they meant something.
    if (!sb.valid) {
      std::printf("bad (%s)\n", sb.fault.c_str());
      continue;
    }
    std::printf("serial %llu, formatted %s, written %s, %s%s\n",
                static_cast<unsigned long long>(sb.serial), isoTime(sb.formatTime).c_str(),
                isoTime(sb.writeTime).c_str(), i == active ? "active" : "previous snapshot",
                sb.read ? ", shown" : "");
  }
}

// Adds up the one bits byte by byte: the bytes 0x05 and 0xff give 2 + 8 = 10. The caller takes a
// set bit for a used block.
unsigned long long bitsSet(const volume::Bitmap &map) {
  unsigned long long set = 0;
  for (std::uint8_t byte : map.bits)
    set += static_cast<unsigned>(std::popcount(byte));
  return set;
}

// info --check of a QNX6 source; the QNX4 check otherwise.
int runAnyCheck(const std::string &sourceArg) {
  // Only the bytes are opened here, not a volume; the probe on them then chooses the checker. The
  // QNX4 check gets the argument as typed, not the source opened here.
  VolumeSource source;
  if (!openSourceBytes(sourceArg, source))
    return kExitUsage;
  if (!volume::probeQnx6(*source.bytes, source.offset))
    return runCheck(sourceArg);
  const volume::CheckResult result = volume::checkQnx6(
      *source.bytes, source.offset,
      [](const std::string &text) { std::printf("%s\n", printable(text).c_str()); },
      [&](const std::string &text) { report("cannot check '" + sourceArg + "': " + text); });
  std::fflush(stdout);
  switch (result) {
  case volume::CheckResult::Clean:
    return kExitOk;
  case volume::CheckResult::Findings:
    return kExitFailed;
  // Shares the exit code of a source that cannot be opened, so that scripts can tell "could not
  // check" from "checked, with findings".
  case volume::CheckResult::CannotRun:
    break;
  }
  return kExitUsage;
}

// The early returns are in order of precedence: container options win over --check, and both over
// the summary. Past them, only a volume that cannot be opened ends the run early; other failures
// clear ok and the remaining parts are still printed.
int runInfo(const InfoOptions &options) {
#ifdef TARNWICK_HAVE_CONTAINERS
  if (options.container.any())
    return runContainerInfo(options.source, options.container);
#endif
  if (options.check)
    return runAnyCheck(options.source);
  VolumeSource source;
  if (!openVolumeSource(options.source, source))
    return kExitFailed;
  volume::Volume &volume = *source.volume;
  bool ok = true;
  std::printf("source: %s\n", printable(options.source).c_str());
  // A negative count means that the size is not known, and the line is left out.
  if (source.sourceBlocks >= 0)
    std::printf("source blocks: %lld\n", source.sourceBlocks);
  if (const auto *qnx6 = dynamic_cast<const volume::Qnx6Volume *>(&volume))
    printSuperblocks(*qnx6);

  const Entry &root = volume.root();
  volume::Listings listings(volume);
  // Built before the root is listed below, though it runs last: its constructor starts the guard,
  // which has to see the root's blocks being read.
  std::unique_ptr<Walker> walker;
  if (options.walk)
    walker = std::make_unique<Walker>(volume, listings);
  auto rootListed = listings.of(root, "/");
  if (rootListed && rootListed->lost) {
    report(lostText(*rootListed->lost));
    ok = false;
  }
  if (!rootListed) {
    report("cannot read the root directory" + causeText(rootListed.failure()));
    ok = false;
  }
  // When the root did not list, its failure stands in for the bitmap's, and the bitmap is not
  // asked for at all.
  auto bitmap = rootListed ? volume.bitmap() : rootListed.failure();
  if (bitmap) {
    const unsigned long long used = bitsSet(*bitmap);
    std::printf("blocks in all: %llu\nblocks used: %llu\nblocks free: %llu\n",
                static_cast<unsigned long long>(bitmap->blocks), used,
                static_cast<unsigned long long>(bitmap->blocks) - used);
  } else {
    // Without a bitmap the total can still come from the source's own size; used and free cannot,
    // so they are omitted.
    if (source.sourceBlocks >= 0)
      std::printf("blocks in all: %lld\n", source.sourceBlocks);
    // A root that cannot be read has been told of already.
    if (ok) {
      // An unsupported bitmap is explained by its detail alone, as nothing failed to be read.
      // Otherwise the message names the failure's path, or "the bitmap" when it has none.
      const volume::Failure &failure = bitmap.failure();
      report(failure.kind == volume::FailureKind::Unsupported
                 ? failure.detail
                 : "cannot read " + (failure.path.empty() ? "the bitmap" : failure.path) +
                       causeText(failure));
    }
    ok = false;
  }
  // These values come from the root's entry, not from its listing, so they are printed even when
  // the directory could not be read.
  std::printf("root mode: %s\nroot links: %u\nroot user: %u\nroot group: %u\nroot size: %llu\n"
              "root modified: %s\n",
              modeString(root.kind, root.mode).c_str(), static_cast<unsigned>(root.links),
              static_cast<unsigned>(root.uid), static_cast<unsigned>(root.gid),
              static_cast<unsigned long long>(root.size), isoTime(root.times.modified).c_str());
  for (const volume::Detail &detail : volume.details(root))
    std::printf("root %s: %s\n", detail.label.c_str(), detail.value.c_str());
  if (walker && !walker->run())
    ok = false;
  return ok ? kExitOk : kExitFailed;
}

} // namespace

Command addInfoCommand(CLI::App &parent) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App *app = parent.add_subcommand(
      "info", "Show what the root block and the bitmap say: blocks in all and in use, the root "
              "directory's entry");
  app->add_option("SOURCE", options->source, "Partition image file, or N:S")->required();
  app->add_flag("--walk", options->walk,
                "Also walk the whole tree and count directories, files and their bytes");
  app->add_flag("--check", options->check,
                "Only check that the bitmap, extents, link counts and directories agree: each "
                "finding with its paths; exit 0 clean, 1 findings, 2 when it cannot run")
      ->excludes("--walk");
#ifdef TARNWICK_HAVE_CONTAINERS
  addContainerOptions(*app, options->container);
#endif
  app->add_option("--entry", options->entry,
                  "Every field of the entry at PATH (live, else removed), decoded and raw");
  app->add_option("--inode", options->inode,
                  "The same for the entry at an address: BLOCK:SLOT (QNX4, a removed QNX6 name), "
                  "an inode number (QNX6)")
      ->excludes("--entry");
  app->add_flag("--json", options->json,
                "One JSON document (docs/json.md); with --source, what the file is");
  return {app, [options] {
#ifdef TARNWICK_HAVE_CONTAINERS
            // The --json flag is bound to the outer options only, so the container code needs its
            // own copy before it runs.
            options->container.json = options->json;
            // Tested before the entry options, because --json alone would otherwise send a
            // container request to showEntryDetail.
            if (options->container.any())
              return runInfo(*options);
#endif
            // One text field carries either a path or an address, and the flag after it says
            // which: true when --inode was given. With --json alone the text is empty.
            if (!options->entry.empty() || !options->inode.empty() || options->json)
              return showEntryDetail({options->source,
                                      options->inode.empty() ? options->entry : options->inode,
                                      !options->inode.empty(), options->json});
            return runInfo(*options);
          }};
}

} // namespace cli
