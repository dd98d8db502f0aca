// mkqnx6img: builds a QNX 6 Power-Safe filesystem image from a folder.
#include "platform/host_files.h"
#include "tools/qnx6img/image_builder.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Returns the exit status as well as printing, so main can report and leave in one statement.
int failWith(const std::string &message) {
  std::fprintf(stderr, "mkqnx6img: %s\n", message.c_str());
  return 1;
}

} // namespace

// Options are parsed first, then the folder becomes a plan, the plan an image in memory, and
// removals are applied to that image. The output is written last, so a failure in an earlier step
// leaves an existing IMAGE file untouched.
int main(int argc, char **argv) {
  CLI::App app{"Builds a QNX 6 (Power-Safe) filesystem image from a folder, laid out as QNX 6 "
               "writes one: both superblocks, the older holding the freshly formatted tree."};
  std::string source, output;
  qnx6img::BuildOptions options;
  std::vector<std::string> levels;
  app.add_option("SRC_DIR", source, "Folder to copy into the image")->required();
  app.add_option("IMAGE", output, "Partition image to write")->required();
  app.add_option("--block-size", options.blockSize, "Block size: 512, 1024, 2048 or 4096")
      ->check(CLI::IsMember({512, 1024, 2048, 4096}));
  app.add_flag("--big-endian", options.bigEndian, "Big-endian filesystem");
  app.add_option("--inodes", options.inodes, "Inode records at least");
  app.add_option("--spare", options.spareBlocks, "Free blocks at the end");
  app.add_flag("--fragment", options.fragment, "A free block after each file data block");
  // A vector option would otherwise take several values in a row and could swallow SRC_DIR or
  // IMAGE; this way each PATH=N needs its own --levels.
  app.add_option("--levels", levels, "PATH=N: at least N indirect levels (up to 3) for PATH")
      ->allow_extra_args(false);
  app.add_option("--time", options.formatTime,
                 "Superblock time, seconds since 1970 (default: the newest in the folder)");
  std::vector<std::string> removals;
  app.add_option("--remove", removals,
                 "PATH: then remove PATH (a file, link or FIFO) in one more sync, as QNX 6 "
                 "does; the previous snapshot keeps it")
      ->allow_extra_args(false);
  std::uint32_t atime = 0;
  app.add_option("--atime", atime,
                 "Access time of every entry, seconds since 1970 (default: each one's own; "
                 "reading a folder changes them, so a reproducible image fixes them)");
  // utf8Argv points into these strings, so they must stay alive and unchanged until parsing is
  // done.
  std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
  std::vector<char *> utf8Argv;
  for (std::string &argument : arguments)
    utf8Argv.push_back(argument.data());
  // Keeps an argument that begins with '/' a path on Windows too, not an option.
  app.allow_windows_style_options(false);
  CLI11_PARSE(app, static_cast<int>(utf8Argv.size()), utf8Argv.data());

  // Splitting at the last '=' lets a path contain one: "a=b=2" gives path "a=b" and level 2. The
  // check for nothing after '=' is needed because from_chars stops at end on empty input too. If a
  // path is repeated, its last level wins.
  for (const std::string &l : levels) {
    const std::size_t at = l.rfind('=');
    unsigned value = 0;
    const char *end = l.data() + l.size();
    if (at == std::string::npos || at == 0 ||
        std::from_chars(l.data() + at + 1, end, value).ptr != end || at + 1 == l.size() ||
        value > 3)
      return failWith("--levels wants PATH=N with N 0..3: " + l);
    options.levels[l.substr(0, at)] = static_cast<std::uint8_t>(value);
  }
  qnx6img::ImagePlan plan;
  std::string error;
  if (!qnx6img::planFromDirectory(source, plan, &error))
    return failWith(error);
  // Tests for the option's presence, not its value, so that --atime 0 works.
  if (app.count("--atime") != 0) {
    plan.root.atime = atime;
    for (qnx6img::Entry &entry : plan.entries)
      entry.atime = atime;
  }
  std::vector<std::uint8_t> image;
  qnx6img::Layout layout;
  if (!qnx6img::buildImage(plan, options, image, &layout, &error))
    return failWith(error);
  if (!removals.empty()) {
    // The time comes from the built superblock because options.formatTime may be 0, meaning the
    // plan's newest time; the removal sync then adds no clock time to the image.
    const std::optional<qnx6::Superblock> sb =
        qnx6::Superblock::decode(&image[layout.superblockOffset[1]]);
    // If decoding fails, removeEntries is not called and error has no reason in it, hence the
    // fallback text.
    if (!sb || !qnx6img::removeEntries(image, layout, removals, sb->writeTime, &error))
      return failWith(error.empty() ? "no superblock" : error);
  }
  if (!qnx6img::writeFile(output, image, &error))
    return failWith(error);
  return 0;
}
