// info: what the root block and the bitmap say, and with --walk the totals.
#include "cli/commands.h"
#include "cli/copy_failure.h"
#include "cli/diag.h"
#include "cli/drive_table.h"
#include "cli/entry_detail.h"
#include "cli/format.h"
#include "cli/source.h"
#include "volume/fs_check.h"
#include "volume/walk.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

namespace cli {

namespace {

// The check's report on stdout, why it cannot run on stderr, in the words
// the other commands use.
class CheckReport final : public volume::CheckOutput {
public:
  void line(const std::string &text) override { std::printf("%s\n", text.c_str()); }
  void problem(const std::string &text) override { report(text); }
  std::string loadProblem(volume::Loaded loaded, const std::string &path) override {
    return cli::loadProblem(loaded, path);
  }
  std::string copyFailure(int code) override { return copyFailureText(code); }
  std::string systemText() override { return cli::systemText(); }
  std::string printable(const std::string &bytes) override { return cli::printable(bytes); }
};

struct InfoOptions {
  std::string source;
  bool walk = false;
  bool check = false;
  std::string entry;
  std::string inode;
  bool json = false;
};

// Blocks the source holds, or -1 when its size cannot be learnt.
long long sourceBlocks(const std::string &sourceArg) {
  int drive = 0;
  int slot = 0;
  if (parsePartitionName(sourceArg, drive, slot)) {
    partition::Table table;
    if (!readDriveTable(drive, table))
      return -1;
    const partition::Partition *found = table.find(static_cast<std::uint32_t>(slot));
    return found != nullptr ? static_cast<long long>(found->sectorCount) : -1;
  }
  HANDLE file = CreateFileA(sourceArg.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return -1;
  LARGE_INTEGER size{};
  const bool known = GetFileSizeEx(file, &size) != 0;
  CloseHandle(file);
  return known ? size.QuadPart / 512 : -1;
}

struct Totals {
  unsigned long long directories = 0, files = 0, links = 0, others = 0, bytes = 0;
};

class Walker {
public:
  // The walk starts here, before the root is loaded, so that the root's
  // blocks count as entered.
  explicit Walker(Source &source) : m_source(source) { m_guard.start(source.reader); }

  void walk(qnx4::DirNode *dir, const std::string &path) {
    const Loaded loaded = loadDirectory(m_source.reader, dir);
    if (loaded != Loaded::Complete)
      fail(loadProblem(loaded, path));
    if (!isLoaded(loaded))
      return;
    const DotEntries own = ownDotEntries(dir);
    for (qnx4::DirNode *child = dir->firstChild; child != nullptr; child = child->next) {
      if (own.isOwn(child))
        continue;
      if (isDotEntry(child->storedName)) {
        fail("'" + printable(path) + "' holds an entry named \"" + child->storedName +
             "\" that is not its own; not counted");
        continue;
      }
      switch (qnx4::kindOf(child->entry)) {
      case qnx4::FileKind::Directory: {
        ++m_totals.directories;
        const std::string at = childPath(path, child->displayName);
        std::string why;
        if (!m_guard.enter(child, why)) {
          fail("'" + printable(at) + "/': " + why);
          break;
        }
        walk(child, at);
        m_guard.leave();
        break;
      }
      case qnx4::FileKind::File:
        ++m_totals.files;
        m_totals.bytes += child->entry.size;
        break;
      case qnx4::FileKind::Symlink:
        ++m_totals.links;
        break;
      default:
        ++m_totals.others;
        break;
      }
    }
    unloadChildren(dir);
  }

  bool run() {
    std::string why;
    m_guard.enter(&m_source.root, why);
    walk(&m_source.root, "/");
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

  Source &m_source;
  volume::WalkGuard m_guard;
  Totals m_totals;
  bool m_bFailed = false;
};

// Counts the set bits of /.bitmap as its pieces come: one bit per block in use.
class BitCounter final : public ExtractTarget {
public:
  std::size_t write(const platform::WriteSpan *pieces, std::size_t count) override {
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const auto *bytes = static_cast<const unsigned char *>(pieces[i].bytes);
      for (std::size_t k = 0; k < pieces[i].count; ++k)
        m_nSet += static_cast<unsigned>(std::popcount(bytes[k]));
      taken += pieces[i].count;
    }
    return taken;
  }
  unsigned long long set() const { return m_nSet; }

private:
  unsigned long long m_nSet = 0;
};

bool countUsedBlocks(Source &source, qnx4::DirNode *bitmap, unsigned long long &used) {
  BitCounter counter;
  SetLastError(ERROR_SUCCESS);
  const int rc = source.reader.extractFile(bitmap, counter, nullptr);
  if (rc < 0) {
    report("cannot read /.bitmap: " + copyFailureText(rc));
    return false;
  }
  used = counter.set();
  return true;
}

// 0 clean, 1 findings, 2 when the check could not run.
int runCheck(const InfoOptions &options) {
  Source source;
  if (!openSource(options.source, source))
    return kExitUsage;
  CheckReport report;
  const volume::CheckResult result = volume::checkFilesystem(source.reader, source.root, report);
  std::fflush(stdout);
  switch (result) {
  case volume::CheckResult::Clean:
    return kExitOk;
  case volume::CheckResult::Findings:
    return kExitFailed;
  case volume::CheckResult::CannotRun:
    break;
  }
  return kExitUsage;
}

int runInfo(const InfoOptions &options) {
  if (options.check)
    return runCheck(options);
  Source source;
  if (!openSource(options.source, source))
    return kExitFailed;
  bool ok = true;
  const long long blocks = sourceBlocks(options.source);
  std::printf("source: %s\n", printable(options.source).c_str());
  if (blocks >= 0)
    std::printf("source blocks: %lld\n", blocks);

  const qnx4::InodeEntry &root = source.root.entry;
  std::unique_ptr<Walker> walker;
  if (options.walk)
    walker = std::make_unique<Walker>(source);
  qnx4::DirNode *bitmap = nullptr;
  const Loaded rootLoaded = loadDirectory(source.reader, &source.root);
  if (rootLoaded == Loaded::Incomplete) {
    report(loadProblem(rootLoaded, "/"));
    ok = false;
  }
  if (isLoaded(rootLoaded)) {
    for (qnx4::DirNode *child = source.root.firstChild; child != nullptr; child = child->next)
      if (child->storedName == ".bitmap" && qnx4::kindOf(child->entry) == qnx4::FileKind::File)
        bitmap = child;
  } else {
    report("cannot read the root directory" + systemText());
    ok = false;
  }
  if (bitmap != nullptr) {
    const unsigned long long all = 8ull * bitmap->entry.size;
    std::printf("blocks in all: %llu\n", all);
    unsigned long long used = 0;
    if (countUsedBlocks(source, bitmap, used))
      std::printf("blocks used: %llu\nblocks free: %llu\n", used, all - used);
    else
      ok = false;
  } else {
    if (blocks >= 0)
      std::printf("blocks in all: %lld\n", blocks);
    if (ok)
      report("the root directory holds no /.bitmap");
    ok = false;
  }
  std::printf("root mode: %s\nroot links: %u\nroot user: %u\nroot group: %u\nroot size: %u\n"
              "root modified: %s\nroot first extent: block %u, %u blocks\nroot extents: %u\n"
              "root extent block: %u\n",
              modeString(root.mode).c_str(), static_cast<unsigned>(root.linkCount),
              static_cast<unsigned>(root.uid), static_cast<unsigned>(root.gid),
              static_cast<unsigned>(root.size), isoTime(root.modifyTime).c_str(),
              static_cast<unsigned>(root.firstExtent.firstBlock),
              static_cast<unsigned>(root.firstExtent.blockCount),
              static_cast<unsigned>(root.extentCount), static_cast<unsigned>(root.extentBlock));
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
  app->add_option("--entry", options->entry,
                  "Every field of the entry at PATH (live, else removed), decoded and raw");
  app->add_option("--inode", options->inode, "The same for the entry at BLOCK:SLOT")
      ->excludes("--entry");
  app->add_flag("--json", options->json, "One JSON document (docs/json.md)");
  return {app, [options] {
            if (!options->entry.empty() || !options->inode.empty() || options->json)
              return showEntryDetail({options->source,
                                      options->inode.empty() ? options->entry : options->inode,
                                      !options->inode.empty(), options->json});
            return runInfo(*options);
          }};
}

} // namespace cli
