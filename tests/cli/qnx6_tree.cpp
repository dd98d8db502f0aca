/*
 * Makes the inputs of the QNX6 command tests: a host folder with fixed contents, modes and times,
 * and an image from which entries are removed in two steps. File bytes come from a seeded
 * generator, so a test can compute them again from size and seed. The folder is built from the
 * leaves up, because adding an entry changes its parent's time. The image is changed in memory and
 * reaches the disk only after both removals have succeeded. A failed ASSERT in these helpers
 * returns from the helper alone, not from the test that called it.
 */
#include "qnx6_tree.h"

#include <gtest/gtest.h>

#include "platform/host_files.h"
#include "tools/qnx6img/image_builder.h"

#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace clitest {

const std::string kShortest27(27, 's');
const std::string kLong28(28, 'l');
const std::string kLong200 = std::string(200, 'n') + ".txt";
// Split in two because a hex escape takes in all hex digits after it: unsplit, the e would join
// \x9f.
const std::string kNonAscii = "gr\xc3\xbc\xc3\x9f"
                              "e-\xe6\x97\xa5\xe6\x9c\xac";

// A linear congruential generator, wrapping modulo 2^32. Bits 16 to 23 are taken because the low
// bits repeat after short periods. Seed 1 steps to 0x41C67EA6 and gives 0xC6 as first byte. With
// equal seeds, a shorter pattern is a prefix of a longer one.
std::string pattern(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

void writeHostFile(const fs::path &path, const std::string &data, fs::perms perms,
                   std::uint32_t mtime) {
  // The temporary stream closes at the end of this statement, so no later write can disturb the
  // time set below.
  std::ofstream(path, std::ios::binary) << data;
  fs::permissions(path, perms);
  ASSERT_FALSE(platform::setHostTimes(path.string(), mtime, mtime));
}

// Every shape the reader tells apart: names on both sides of 27 bytes,
// sizes around the block edges of every block size and past the 16 direct
// pointers of 512-byte blocks, modes, a FIFO, links relative, absolute and
// dangling, a hard link, nested and empty folders, times.
void makeQnx6SourceTree(const fs::path &root) {
  fs::create_directories(root / "sub" / kLong28 / "deeper");
  fs::create_directory(root / "empty");
  fs::create_directory(root / "private");
  // Raised before each file: "zero" gets seed 8 and mtime 1600000008, the last file seed 21.
  std::uint32_t seed = 7;
  const std::pair<std::string, std::size_t> files[] = {
      {"zero", 0},
      {"one", 1},
      {"b511", 511},
      {"b512", 512},
      {"b513", 513},
      {"b4097", 4097},
      {"past-direct", 16 * 512 + 1},
      {"sub/big", 300000},
      {kShortest27, 27},
      {kLong28, 28},
      {"sub/" + kLong200, 200},
      {"sub/" + kLong28 + "/deeper/leaf", 3},
      {"private/inside", 10},
      {kNonAscii, 12},
  };
  for (const auto &[path, size] : files) {
    ++seed;
    writeHostFile(root / path, pattern(size, seed), fs::perms(0644), 1600000000 + seed);
  }
  writeHostFile(root / "run-me", "#!/bin/sh\n", fs::perms(0755), 1500000000);
  writeHostFile(root / "read-only", "r", fs::perms(0444), 1400000000);
  fs::create_hard_link(root / "one", root / "sub/one-again");
  fs::create_symlink("../one", root / "sub/rel-link");
  fs::create_symlink("/etc/hostname", root / "abs-link");
  fs::create_symlink("nowhere", root / "dangling");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0640), 0);
  ASSERT_FALSE(platform::setHostTimes((root / "pipe").string(), 1300000000, 1300000000));
#endif
  for (const char *link : {"sub/rel-link", "abs-link", "dangling"})
    ASSERT_FALSE(platform::setHostTimes((root / link).string(), 1234567890, 1234567890));
  // Folders last, each after what is in it.
  for (const std::string &folder :
       {"sub/" + kLong28 + "/deeper", "sub/" + kLong28, std::string("sub"), std::string("empty"),
        std::string("private")})
    ASSERT_FALSE(platform::setHostTimes((root / folder).string(), 1000000000, 1000000000));
  // A mode change leaves the modification time alone, so this may follow the folder times. The
  // root's own time is not set.
  fs::permissions(root / "private", fs::perms(0700));
}

void buildQnx6Removals(const std::string &image, std::uint32_t blockSize, bool bigEndian,
                       const Qnx6Removals &data, qnx6img::Layout *before) {
  qnx6img::ImagePlan plan;
  plan.addFile("keep.txt", data.keep).mtime(1600000000);
  plan.addHardLink("again", "keep.txt");
  plan.addFile("early.txt", "removed first").mtime(1600000100);
  plan.addFile("late.txt", "stays").mtime(1600000200);
  plan.addFile("gone.bin", data.gone, 0640).owner(12, 34).mtime(1600000300);
  plan.addDirectory("d").mtime(1600000400);
  plan.addFile("d/" + kLong28, data.longOne).mtime(1600000500);
  qnx6img::BuildOptions options;
  options.blockSize = blockSize;
  options.bigEndian = bigEndian;
  options.fragment = true;
  options.spareBlocks = 16;
  // Set outright, since size alone would not do: 40000 bytes take 79 blocks of 512 but only 10 of
  // 4096, which 16 direct pointers hold.
  options.levels["gone.bin"] = 2;
  qnx6img::Layout layout;
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(qnx6img::buildImage(plan, options, bytes, &layout, &error)) << error;
  ASSERT_TRUE(qnx6img::removeEntries(bytes, layout, {"early.txt"}, 1700000000, &error)) << error;
  if (before != nullptr)
    *before = layout;
  ASSERT_TRUE(qnx6img::removeEntries(bytes, layout, {"gone.bin", "d/" + kLong28, "again"},
                                     1700000100, &error))
      << error;
  writeImage(image, bytes);
}

} // namespace clitest
