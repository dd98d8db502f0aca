// cat and info.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace clitest {
namespace {

using qnx4img::ImagePlan;

TEST(Cat, WritesTheFileByteForByte) {
  TempDir dir;
  const std::string data = qnx4img::patternBytes(200000, 7);
  ImagePlan plan;
  // The file "odd" is one byte longer than a 512-byte block, so its second block holds a single
  // byte of the file. Printing that block whole would give 1024 bytes instead of 513.
  plan.addFile("bin", data).addFile("empty", "").addFile("odd", std::string(513, '\xff'));
  // A relative target counts from the link's own folder, so "d/up" leads to "/bin". "/abs" takes
  // two hops, abs to /d/up to ../bin, and must print the same bytes.
  plan.addDirectory("d").addSymlink("d/up", "../bin").addSymlink("abs", "/d/up");
  plan.addSymlink("loop", "loop");
  buildTo(dir / "t.qfs", plan, layoutOptions(3, 4, 0));

  struct Case {
    std::string path;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases{
      {"/bin", 0, data, ""},
      {"/empty", 0, "", ""},
      {"/odd", 0, std::string(513, '\xff'), ""},
      {"/d/up", 0, data, ""},
      {"/abs", 0, data, ""},
      {"/d", 1, "", "tarnwick-cli: '/d' is not a regular file\n"},
      {"/loop", 1, "", "tarnwick-cli: '/loop': too many levels of symbolic links\n"},
      {"/nope", 1, "", "tarnwick-cli: '/nope': no such file or directory\n"},
  };
  for (const Case &c : cases) {
    const CliRun run = runCli({"cat", dir / "t.qfs", c.path});
    EXPECT_EQ(run.status, c.status) << c.path;
    // Compared inside EXPECT_TRUE so that a mismatch reports the size, not 200000 bytes of binary
    // data.
    EXPECT_TRUE(run.out == c.out) << c.path << ": " << run.out.size() << " bytes";
    EXPECT_EQ(run.err, c.err) << c.path;
  }
}

#ifndef _WIN32 // POSIX only: pipes and redirections through the POSIX shell.
// Runs a shell command line; its exit status.
int shell(const std::string &command) {
  const int status = std::system(command.c_str());
  // A command ended by a signal has no exit status; -1 stands for it and never equals the 0 the
  // tests ask for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Cat, StreamsIntoAPipeAndAfterWhatOthersWroteToTheSameOutput) {
  TempDir dir;
  // Many extents, and a last block that is only partly the file's.
  const std::string data = qnx4img::patternBytes(3u << 20 | 77, 5);
  buildTo(dir / "t.qfs", ImagePlan().addFile("f", data), layoutOptions(9, 60, 0));
  // The single quotes keep the shell from splitting paths at spaces; a path that itself holds a
  // single quote would break the command.
  const std::string cat = std::string("'") + TARNWICK_CLI + "' cat '" + (dir / "t.qfs") + "' /f";

  // Through a pipe that a reader drains as it goes.
  ASSERT_EQ(shell(cat + " | cat > '" + (dir / "piped") + "'"), 0);
  // A pipeline's status is that of its last command, the reader, so a failure of the program under
  // test shows only in these bytes. There are 3145805 of them: 6144 full blocks and 77 bytes of
  // one more.
  EXPECT_TRUE(readText(dir / "piped") == data);
  // A redirection shared with the commands around it: the bytes go where the
  // output stands, not to its start, and nothing written before is cut.
  ASSERT_EQ(shell("{ printf head; " + cat + "; printf tail; } > '" + (dir / "shared") + "'"), 0);
  EXPECT_TRUE(readText(dir / "shared") == "head" + data + "tail");
  ASSERT_EQ(shell("printf head > '" + (dir / "appended") + "'; " + cat + " >> '" +
                  (dir / "appended") + "'"),
            0);
  EXPECT_TRUE(readText(dir / "appended") == "head" + data);
}
#endif

TEST(Cat, ADamagedFileWritesNothingAndSaysWhy) {
  TempDir dir;
  qnx4img::Layout layout;
  auto image = buildTo("", ImagePlan().addFile("f", qnx4img::patternBytes(5000)), {}, &layout);
  // 5000 bytes fill 10 blocks, while 50000 would need 98. The mismatch must be found before the
  // first byte goes out, hence the empty output expected below.
  ASSERT_TRUE(qnx4img::damage::setSize(image, layout, "f", 50000));
  writeImage(dir / "t.qfs", image);
  const CliRun run = runCli({"cat", dir / "t.qfs", "/f"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tarnwick-cli: cannot read '/f': its extents do not match its size\n");
}

TEST(Verbose, ShowsTheReadersShortReads) {
  TempDir dir;
  qnx4img::Layout layout;
  auto image = buildTo("", ImagePlan().addFile("f", qnx4img::patternBytes(300)), {}, &layout);
  // The image ends 100 bytes into the file's block.
  const std::uint32_t block = layout.entries.at("f").runs.at(0).first;
  // Blocks count from 1, so block * 512 is the offset just after the file's block. Only zeros may
  // follow it; otherwise the cut below would take away more than the file's data.
  ASSERT_TRUE(std::all_of(image.begin() + static_cast<std::ptrdiff_t>(block) * 512, image.end(),
                          [](std::uint8_t b) { return b == 0; }))
      << "the file's block is the last in use";
  // Block n starts at byte (n - 1) * 512. Keeping 100 bytes of it leaves less than the 300 the
  // file needs, and a read of the whole block gets 100 of 512.
  image.resize((block - 1) * 512 + 100);
  writeImage(dir / "t.qfs", image);
  const CliRun quiet = runCli({"cat", dir / "t.qfs", "/f"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err.find("Short read"), std::string::npos) << quiet.err;
  const CliRun verbose = runCli({"-v", "cat", dir / "t.qfs", "/f"});
  EXPECT_EQ(verbose.status, 1);
  EXPECT_EQ(verbose.err, "readBlocks: Short read (100) against (512)\n"
                         "tarnwick-cli: cannot read '/f': its first extent cannot be read: " +
                             testsupport::errorText(ERROR_HANDLE_EOF) + "\n");
  EXPECT_EQ(verbose.err.find('\r'), std::string::npos);
  // -v may also come after the command.
  EXPECT_EQ(runCli({"cat", "-v", dir / "t.qfs", "/f"}).err, verbose.err);
}

std::map<std::string, std::string> keyValues(const std::string &out) {
  std::map<std::string, std::string> values;
  for (const std::string &line : lines(out)) {
    const std::size_t colon = line.find(": ");
    EXPECT_NE(colon, std::string::npos) << line;
    // Without this test a missing separator would go unnoticed: npos + 2 wraps around to 1, and
    // the line would be stored under itself as key. EXPECT is used above because ASSERT cannot
    // return from a function that has a result.
    if (colon != std::string::npos)
      values[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return values;
}

TEST(Info, ReportsTheBitmapAndTheRootEntryAndWithWalkTheTotals) {
  TempDir dir;
  ImagePlan plan;
  plan.addDirectory("d", 0700).addFile("d/a", std::string(1000, 'a'));
  // "d/h" is a second name for b's inode. The walk counts names, not inodes, so b's 24 bytes enter
  // the totals twice.
  plan.addFile("b", std::string(24, 'b')).addSymlink("l", "b").addHardLink("d/h", "b");
  qnx4img::Layout layout;
  qnx4img::BuildOptions options;
  options.spareBlocks = 37;
  auto image = buildTo(dir / "t.qfs", plan, options, &layout);

  // Counted here from the image's own bitmap bytes.
  unsigned long long used = 0;
  // The bitmap starts at byte 1024, right after the first two blocks, and a set bit marks a used
  // block. Counting the bits here keeps the expected number independent of the program's own
  // count.
  for (std::size_t i = 2 * 512; i < (2 + layout.bitmapBlocks) * 512; ++i)
    used += static_cast<unsigned>(std::popcount(image[i]));

  const CliRun run = runCli({"info", dir / "t.qfs", "--walk"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Not const, because operator[] adds an absent key with an empty value; a line missing from the
  // output then fails its comparison.
  auto v = keyValues(run.out);
  EXPECT_EQ(v["source blocks"], std::to_string(layout.totalBlocks));
  const unsigned long long all = std::stoull(v["blocks in all"]);
  EXPECT_GE(all, layout.totalBlocks);
  // The bitmap may cover more blocks than the image has, but by less than one bitmap block, whose
  // 512 bytes stand for 4096 blocks.
  EXPECT_LT(all, layout.totalBlocks + 8ull * 512);
  EXPECT_EQ(v["blocks used"], std::to_string(used));
  EXPECT_EQ(v["blocks free"], std::to_string(all - used));
  EXPECT_EQ(v["root mode"], "drwxr-xr-x");
  // A directory counts 2 links and one more for each subdirectory; the root holds only "d".
  EXPECT_EQ(v["root links"], "3");
  EXPECT_EQ(v["root first extent"],
            "block " + std::to_string(layout.entries.at("").runs.at(0).first) + ", " +
                std::to_string(layout.entries.at("").runs.at(0).second) + " blocks");
  EXPECT_EQ(v["directories"], "1");
  // b, d/a, d/h and the filesystem's four own files.
  EXPECT_EQ(v["files"], "7");
  EXPECT_EQ(v["symbolic links"], "1");
  // The four own files' sizes as ls shows them, and the user's 1048 bytes.
  std::uint64_t own = 0;
  // No file of the plan begins with a dot, so the prefix "/." picks out just the filesystem's own
  // files in the root.
  for (const auto &[path, line] : parseLongListing(runCli({"ls", "-l", dir / "t.qfs"}).out))
    if (path.rfind("/.", 0) == 0)
      own += line.size;
  EXPECT_EQ(v["bytes in files"], std::to_string(1000 + 24 + 24 + own));
  // Each byte of /.bitmap stands for eight blocks, so its size gives the block count by a second
  // route.
  EXPECT_EQ(all, 8 * parseLongListing(runCli({"ls", "-l", dir / "t.qfs", "/.bitmap"}).out)
                         .at("/.bitmap")
                         .size);

  const CliRun plain = runCli({"info", dir / "t.qfs"});
  EXPECT_EQ(plain.status, 0);
  // Looked up with count(), since the totals must be absent without --walk, not merely empty.
  EXPECT_EQ(keyValues(plain.out).count("directories"), 0u);
}

} // namespace
} // namespace clitest
