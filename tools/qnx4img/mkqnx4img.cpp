// mkqnx4img: builds a QNX4 partition image from a folder, or a whole disk
// image from partition images.
#include "platform/host_files.h"
#include "tools/qnx4img/image_builder.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// Accepts plain decimal digits and nothing else: from_chars skips no spaces, and at == end refuses
// trailing text, so "77" passes while "77x" and "" fail. A number above max also gives false, but
// value has then been overwritten, so use it only after true.
bool parseNumber(const std::string &text, std::uint64_t max, std::uint64_t &value) {
  const char *end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && at == end && !text.empty() && value <= max;
}

// "LEFT=RIGHT" split at the last '=' (paths may hold '=', numbers do not).
bool splitPair(const std::string &text, char sep, std::string &left, std::string &right) {
  std::size_t at = text.rfind(sep);
  // Both sides must be non-empty: "=5" and "a=" fail. left and right are assigned only on success.
  if (at == std::string::npos || at == 0 || at + 1 == text.size())
    return false;
  left = text.substr(0, at);
  right = text.substr(at + 1);
  return true;
}

// Returns 1, so a caller can report the problem and end with the exit status in one return
// statement.
int failWith(const std::string &message) {
  std::fprintf(stderr, "mkqnx4img: %s\n", message.c_str());
  return 1;
}

// Loads each partition image whole and hands them to buildDisk in command-line order. writeFile is
// called after the last part has loaded, so a bad part ends the run before the output is touched.
int makeDisk(const std::string &out, const std::vector<std::string> &parts, std::uint32_t gap) {
  if (parts.size() > 4)
    return failWith("an MBR holds at most four partitions");
  std::vector<qnx4img::PartitionPlan> slots;
  for (const std::string &part : parts) {
    qnx4img::PartitionPlan slot;
    slot.gapSectors = gap;
    if (part == "-") { // an unused slot
      // The slot still goes into the list, without an image, so that the parts after it keep their
      // positions.
      slots.push_back(std::move(slot));
      continue;
    }
    std::string path = part, type;
    std::uint64_t value = 0;
    // "sys.img:79" gives the path "sys.img" and type 79. Without such a pair the whole argument is
    // the path and slot.type keeps its default.
    if (splitPair(part, ':', path, type)) {
      if (!parseNumber(type, 255, value))
        return failWith("bad partition type in " + part);
      slot.type = static_cast<std::uint8_t>(value);
    } else {
      path = part;
    }
    std::string error;
    if (!qnx4img::readFile(path, slot.image, &error))
      return failWith(error);
    // A slot without image bytes is how the '-' branch expresses an unused slot, so an empty file
    // is refused instead of passing for one.
    if (slot.image.empty())
      return failWith("empty partition image: " + path);
    slots.push_back(std::move(slot));
  }
  std::string error;
  if (!qnx4img::writeFile(out, qnx4img::buildDisk(slots), &error))
    return failWith(error);
  return 0;
}

// Goes through the same patternBytes call as --pattern does. The bytes are copied from string to
// vector, so memory holds the content twice for a while.
int makePattern(const std::string &out, std::uint64_t size) {
  const std::string bytes = qnx4img::patternBytes(size);
  std::string error;
  if (!qnx4img::writeFile(out, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &error))
    return failWith(error);
  return 0;
}

// Symbolic links get their own time, as a copy-out restores it; std has no
// call that leaves the link's target alone.
std::error_code setTime(const std::string &path, std::uint32_t seconds) {
  return platform::setHostTimes(path, seconds, seconds);
}

int stampTree(const std::string &root, std::uint32_t seconds) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path top = platform::hostPath(root);
  // symlink_status looks at the link itself, so a dangling link counts as present and can be
  // stamped.
  if (!fs::exists(fs::symlink_status(top, ec)))
    return failWith("no such file or folder: " + root);
  // A root that is a link to a folder is no directory by this test, so the link is stamped and the
  // tree behind it is not walked.
  if (fs::is_directory(fs::symlink_status(root, ec))) {
    // By default the iterator does not enter folders through links. A listing error ends the loop
    // through ec, and the check after the loop tells it from a normal end.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (std::error_code error = setTime(it->path().string(), seconds))
        return failWith("cannot set the time of " + it->path().string() + ": " + error.message());
    }
    if (ec)
      return failWith("cannot list " + root + ": " + ec.message());
  }
  // The iterator does not yield the root, so it is stamped here. For a file or a link this is the
  // one stamp made.
  if (std::error_code error = setTime(root, seconds))
    return failWith("cannot set the time of " + root + ": " + error.message());
  return 0;
}

} // namespace

// After parsing, a subcommand takes over and returns. Otherwise the run is one pipeline: read the
// folder into a plan, add entries and override attributes, build the image in memory, apply
// removals and reuses to it, and write it last, so a failure in an earlier step leaves the output
// path alone.
int main(int argc, char **argv) {
  CLI::App app{"Builds a QNX4 filesystem image from a folder, or a whole disk image "
               "from partition images (subcommand disk)."};
  // Not marked required, since the subcommands run without them; they are checked after the
  // subcommands have been dispatched.
  std::string source, output;
  qnx4img::BuildOptions options;
  std::vector<std::string> fragments, hardlinks, patterns, removals, reuses;
  std::string owner;
  // -1 means not given. The range check admits 0, so 0 stays usable as a time stamp, and 64 bits
  // hold both -1 and the full unsigned 32-bit range.
  std::int64_t mtime = -1;
  app.add_option("SRC_DIR", source, "Folder to copy into the image");
  app.add_option("IMAGE", output, "Partition image to write");
  app.add_option("--max-run", options.maxRunBlocks,
                 "File data in runs of at most this many blocks (0: one run)");
  app.add_option("--extents-per-block", options.extentsPerBlock, "Extents per extent block")
      ->check(CLI::Range(1, 60));
  app.add_option("--dir-run", options.dirRunBlocks,
                 "Directory data in runs of this many blocks (0: one run)");
  app.add_option("--spare", options.spareBlocks, "Free blocks at the end");
  app.add_option("--min-dir-blocks", options.minDirBlocks, "Blocks per directory at least");
  // A vector option in CLI11 takes further arguments by default. With extra arguments off, each
  // --fragment takes one value, so in "--fragment a=2 src out.img" the last two remain positional.
  // The same goes for the other vector options below.
  app.add_option("--fragment", fragments, "PATH=N: runs of at most N blocks for PATH")
      ->allow_extra_args(false);
  app.add_option("--hardlink", hardlinks, "NEW=EXISTING: add NEW as a hard link of EXISTING")
      ->allow_extra_args(false);
  app.add_option("--pattern", patterns, "PATH=BYTES: add a binary file of BYTES pattern bytes")
      ->allow_extra_args(false);
  app.add_option("--remove", removals,
                 "PATH: remove this file after building, as QNX4 removes one (its blocks freed, "
                 "its name, size, times and extents kept)")
      ->allow_extra_args(false);
  app.add_option("--reuse", reuses,
                 "REMOVED=LATER: move file LATER into the blocks --remove freed of REMOVED")
      ->allow_extra_args(false);
  app.add_option("--owner", owner, "UID:GID for every entry");
  app.add_option("--mtime", mtime, "Time stamp (seconds since 1970) for every entry")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{0xFFFFFFFF}));

  CLI::App *disk = app.add_subcommand("disk", "Whole disk with an MBR from partition images");
  std::string diskOut;
  std::vector<std::string> parts;
  std::uint32_t gap = 0;
  disk->add_option("OUT", diskOut, "Disk image to write")->required();
  disk->add_option("PARTS", parts, "PART.img[:TYPE] (type 77 if omitted), or - for an unused slot")
      ->required();
  // One value for the whole disk: makeDisk copies it into each slot, unused ones included.
  disk->add_option("--gap", gap, "Free sectors before each partition");

  // pattern and stamp make on the host what --pattern and --mtime put into an
  // image, for a folder that is to hold the whole tree literally.
  CLI::App *pattern =
      app.add_subcommand("pattern", "Write a binary file of BYTES pattern bytes (as --pattern)");
  std::string patternOut;
  std::uint64_t patternSize = 0;
  pattern->add_option("OUT", patternOut, "File to write")->required();
  // The upper limit is the one that --pattern enforces through parseNumber.
  pattern->add_option("BYTES", patternSize, "Its size")
      ->required()
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{0xFFFFFFFF}));

  CLI::App *stamp = app.add_subcommand(
      "stamp", "Set the time of PATH and of everything below it (links themselves, not their "
               "targets), as --mtime does in an image");
  std::string stampPath;
  std::int64_t stampTime = 0;
  stamp->add_option("SECONDS", stampTime, "Seconds since 1970")
      ->required()
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{0xFFFFFFFF}));
  stamp->add_option("PATH", stampPath, "File or folder")->required();
  // UTF-8 on every system, so that folder names reach the host as they are.
  std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
  // The pointers lead into the strings of arguments, which must stay alive and unchanged until
  // parsing is done.
  std::vector<char *> utf8Argv;
  for (std::string &argument : arguments)
    utf8Argv.push_back(argument.data());
  // CLI11 turns this style on by default under Windows, where an argument starting with '/' would
  // be read as an option instead of a path.
  app.allow_windows_style_options(false);
  // The macro returns from main on a parse error and also for --help.
  CLI11_PARSE(app, static_cast<int>(utf8Argv.size()), utf8Argv.data());

  if (disk->parsed())
    return makeDisk(diskOut, parts, gap);
  if (pattern->parsed())
    return makePattern(patternOut, patternSize);
  if (stamp->parsed())
    return stampTree(stampPath, static_cast<std::uint32_t>(stampTime));
  if (source.empty() || output.empty())
    return failWith("usage: mkqnx4img [options] SRC_DIR IMAGE (see --help)");

  qnx4img::ImagePlan plan;
  std::string error;
  if (!qnx4img::planFromDirectory(source, plan, &error))
    return failWith(error);
  // Pattern files enter the plan ahead of the hard links, so EXISTING may name one of them.
  for (const std::string &p : patterns) {
    std::string path, size;
    std::uint64_t bytes = 0;
    if (!splitPair(p, '=', path, size) || !parseNumber(size, 0xFFFFFFFFu, bytes))
      return failWith("--pattern wants PATH=BYTES: " + p);
    plan.addFile(path, qnx4img::patternBytes(bytes));
  }
  for (const std::string &h : hardlinks) {
    std::string link, existing;
    if (!splitPair(h, '=', link, existing))
      return failWith("--hardlink wants NEW=EXISTING: " + h);
    plan.addHardLink(link, existing);
  }
  for (const std::string &f : fragments) {
    std::string path, count;
    std::uint64_t blocks = 0;
    // 0 is refused here, unlike with --max-run, where it means one run.
    if (!splitPair(f, '=', path, count) || !parseNumber(count, 0xFFFFFFFFu, blocks) || blocks == 0)
      return failWith("--fragment wants PATH=N with N > 0: " + f);
    // Naming the same path again replaces its earlier value.
    options.runBlocks[path] = static_cast<std::uint32_t>(blocks);
  }
  // Runs once all entries are in the plan, so pattern files and hard links are covered too. The
  // root is not part of entries and is set on its own. "1000:100" gives uid 1000 and gid 100,
  // while 65536 is refused.
  if (!owner.empty()) {
    std::string u, g;
    std::uint64_t uid = 0, gid = 0;
    if (!splitPair(owner, ':', u, g) || !parseNumber(u, 0xFFFF, uid) ||
        !parseNumber(g, 0xFFFF, gid))
      return failWith("--owner wants UID:GID (16-bit each): " + owner);
    plan.root.uid = static_cast<std::uint16_t>(uid);
    plan.root.gid = static_cast<std::uint16_t>(gid);
    for (qnx4img::Entry &e : plan.entries) {
      e.uid = static_cast<std::uint16_t>(uid);
      e.gid = static_cast<std::uint16_t>(gid);
    }
  }
  // Overrides the times read from the host, again for the root and for the entries.
  if (mtime >= 0) {
    plan.root.mtime = static_cast<std::uint32_t>(mtime);
    for (qnx4img::Entry &e : plan.entries)
      e.mtime = static_cast<std::uint32_t>(mtime);
  }

  std::vector<std::uint8_t> image;
  qnx4img::Layout layout;
  if (!qnx4img::buildImage(plan, options, image, &layout, &error))
    return failWith(error);
  // Removals come before reuses, because a reuse moves a file into blocks that a removal has
  // freed. Both find their places in the image through the layout.
  for (const std::string &r : removals)
    if (!qnx4img::removal::removeFile(image, layout, r, &error))
      return failWith("--remove " + r + ": " + error);
  // Reuses apply in the order given, and each updates the layout that the next one reads.
  for (const std::string &r : reuses) {
    std::string removed, later;
    if (!splitPair(r, '=', removed, later))
      return failWith("--reuse wants REMOVED=LATER: " + r);
    if (!qnx4img::removal::reuseBlocks(image, layout, removed, later, &error))
      return failWith("--reuse " + r + ": " + error);
  }
  if (!qnx4img::writeFile(output, image, &error))
    return failWith(error);
  return 0;
}
