// Folders read into specs, and the mkqnx4img tool over real folders.
// POSIX only: the folders hold symbolic links, fifos and mode bits, which
// Windows has not; folder_win32_test.cpp covers what Windows has.
#ifndef _WIN32
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using buildertest::Image;

// The fixture lays out a small real folder with plain, empty and executable files, a hard link and
// a symbolic link. Some tests read it through planFromDirectory and check the plan or the image
// made from it. The others start the mkqnx4img tool through run(), which returns its exit status
// and leaves its messages in a file for errors() to read. Everything lives below one temporary
// directory, made anew for each test.
class Folder : public testing::Test {
protected:
  void SetUp() override {
    // The source tree is a folder of its own below root_, so that images and the err file written
    // beside it are not picked up as input.
    src_ = root_ / "src";
    fs::create_directories(src_ / "etc" / "config");
    fs::create_directories(src_ / "usr" / "bin");
    write("etc/config/sysinit.1", "TZ=utc\n");
    write("usr/bin/run", "#!/bin/sh\n");
    fs::permissions(src_ / "usr/bin/run", fs::perms(0755));
    // This name sorts before usr/a_second, which decides the roles: b_first is read first and
    // becomes the file, the other one becomes the hard link to it.
    write("b_first", "shared");
    fs::create_hard_link(src_ / "b_first", src_ / "usr" / "a_second");
    fs::create_symlink("etc/config/sysinit.1", src_ / "rc");
    write("empty", "");
    // A fixed time gives the plan's mtime a value to be compared with; the first element is the
    // access time, the second the modification time.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src_ / "empty").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  void write(const std::string &path, const std::string &data) {
    // The stream is a temporary, so the data is flushed and the file closed at the end of this
    // statement.
    std::ofstream(src_ / path, std::ios::binary) << data;
  }

  int run(const std::string &args) {
    // The arguments go to the shell unquoted and are split at spaces. "2>" empties err first, so
    // errors() shows the latest run only.
    std::string cmd = std::string(MKQNX4IMG) + " " + args + " 2>" + (root_ / "err").string();
    int status = std::system(cmd.c_str());
    // A tool that did not exit by itself, such as one ended by a signal, gives -1, which no test
    // takes for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string errors() {
    std::ifstream in(root_ / "err");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // dir_ must stay above root_: members are initialized in the order of declaration, and root_
  // takes its path from dir_.
  testsupport::TempDir dir_;
  const fs::path root_ = dir_.path();
  fs::path src_;
};

TEST_F(Folder, EveryShapeIsRead) {
  qnx4img::ImagePlan plan;
  std::string error;
  ASSERT_TRUE(qnx4img::planFromDirectory(src_.string(), plan, &error)) << error;
  using K = qnx4img::Entry::Kind;
  // The order counts, as entries are compared by index: sorted by path, with a directory ahead of
  // what it holds.
  struct Want {
    const char *path;
    K kind;
    const char *data;
  } want[] = {{"b_first", K::File, "shared"},
              {"empty", K::File, ""},
              {"etc", K::Directory, ""},
              {"etc/config", K::Directory, ""},
              {"etc/config/sysinit.1", K::File, "TZ=utc\n"},
              {"rc", K::Symlink, "etc/config/sysinit.1"},
              {"usr", K::Directory, ""},
              {"usr/a_second", K::HardLink, "b_first"},
              {"usr/bin", K::Directory, ""},
              {"usr/bin/run", K::File, "#!/bin/sh\n"}};
  // This has to stop the test on a mismatch, since the loop and the checks after it index
  // plan.entries directly.
  ASSERT_EQ(plan.entries.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(plan.entries[i].path, want[i].path);
    EXPECT_EQ(plan.entries[i].kind, want[i].kind);
    EXPECT_EQ(plan.entries[i].data, want[i].data);
  }
  // Index 9 is usr/bin/run and index 1 is empty, as in the table above.
  EXPECT_EQ(plan.entries[9].perm, 0755);
  EXPECT_EQ(plan.entries[1].mtime, 1000000000u);
  struct stat st {};
  ASSERT_EQ(::stat((src_ / "usr/bin/run").c_str(), &st), 0);
  // The owner is whoever runs the test, so it is read from the host. An id above 65535 is expected
  // as 65535.
  EXPECT_EQ(plan.entries[9].uid, std::min<unsigned>(st.st_uid, 0xFFFF));

  std::vector<std::uint8_t> bytes = testsupport::buildImage(plan);
  Image img(bytes);
  // b_first and usr/a_second share one inode entry, which therefore counts two links.
  EXPECT_EQ(img.find("usr/a_second").inode.linkCount, 2);
  EXPECT_EQ(img.data(img.find("usr/a_second").inode), "shared");
  EXPECT_EQ(img.find("usr/bin/run").inode.mode, qnx4::kModeRegular | 0755);
  EXPECT_EQ(img.data(img.find("rc").inode), "etc/config/sysinit.1");
}

// Host names are bytes: long ones (up to 255 bytes on this side) and UTF-8
// ones go into the image whole.
TEST_F(Folder, LongAndAccentedNamesAreTakenWhole) {
  // 204 bytes, which the host allows but which is past the 48 that fit a link entry. The directory
  // name of 100 bytes is too, so both parts of the path take the long way.
  const std::string longName = std::string(200, 'l') + ".log";
  const std::string accented = "Messdaten_M\xC3\xA4rz.dat";
  fs::create_directory(src_ / std::string(100, 'D'));
  write(std::string(100, 'D') + "/" + longName, "long");
  write(accented, "accented");
  qnx4img::ImagePlan plan;
  std::string error;
  ASSERT_TRUE(qnx4img::planFromDirectory(src_.string(), plan, &error)) << error;
  std::vector<std::uint8_t> bytes = testsupport::buildImage(plan);
  Image img(bytes);
  EXPECT_EQ(img.data(img.find(std::string(100, 'D') + "/" + longName).inode), "long");
  EXPECT_EQ(img.data(img.find(accented).inode), "accented");
}

TEST_F(Folder, MissingFolderAndOddFilesAreErrors) {
  qnx4img::ImagePlan plan;
  std::string error;
  EXPECT_FALSE(qnx4img::planFromDirectory((root_ / "none").string(), plan, &error));
  EXPECT_NE(error.find("not a directory"), std::string::npos);
  // The same folder is read without error in the tests above, so the fifo alone makes this call
  // fail.
  ASSERT_EQ(::mkfifo((src_ / "fifo").c_str(), 0644), 0);
  EXPECT_FALSE(qnx4img::planFromDirectory(src_.string(), plan, &error));
  EXPECT_NE(error.find("fifo"), std::string::npos);
}

TEST_F(Folder, ToolBuildsImagesWithItsOptions) {
  fs::path image = root_ / "part.qnx4";
  // 5000 bytes take 10 blocks, in runs of 2 that is 5 extents. The first is in the inode entry and
  // the other four need two extent blocks of 2.
  ASSERT_EQ(run("--pattern usr/blob=5000 --fragment usr/blob=2 --extents-per-block 2 "
                "--hardlink etc/rc.link=usr/bin/run --owner 0:3 --mtime 86400 --spare 7 " +
                src_.string() + " " + image.string()),
            0)
      << errors();
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(qnx4img::readFile(image.string(), bytes, nullptr));
  Image img(bytes);
  qnx4::InodeEntry blob = img.find("usr/blob").inode;
  EXPECT_EQ(img.data(blob), qnx4img::patternBytes(5000));
  EXPECT_EQ(blob.extentCount, 5);
  EXPECT_EQ(img.extentBlocks(blob).size(), 2u);
  EXPECT_EQ(img.find("etc/rc.link").inode.linkCount, 2);
  qnx4::InodeEntry script = img.find("usr/bin/run").inode;
  // --owner and --mtime replace what the host says for the files and hold for the root directory
  // as well.
  EXPECT_EQ(script.uid, 0);
  EXPECT_EQ(script.gid, 3);
  EXPECT_EQ(script.modifyTime, 86400u);
  EXPECT_EQ(img.root().gid, 3);
  EXPECT_EQ(img.root().fileTime, 86400u);
  // Blocks count from 1, so size / 512 is the last block; --spare leaves it free.
  EXPECT_FALSE(img.blockUsed(static_cast<std::uint32_t>(bytes.size() / 512)));

  fs::path disk = root_ / "disk.img";
  // "-" leaves a slot unused and ":79" sets the type of the partition before it; without it the
  // type is 77.
  ASSERT_EQ(
      run("disk --gap 2 " + disk.string() + " " + image.string() + " - " + image.string() + ":79"),
      0)
      << errors();
  std::vector<std::uint8_t> d;
  ASSERT_TRUE(qnx4img::readFile(disk.string(), d, nullptr));
  ASSERT_GE(d.size(), 512u);
  EXPECT_EQ(d[446 + 4], 77);
  EXPECT_EQ(d[446 + 16 + 4], 0);
  EXPECT_EQ(d[446 + 32 + 4], 79);
  // The gap of 2 comes before each of the two images, the first one included, so that one starts
  // at sector 65. The unused slot adds nothing.
  EXPECT_EQ(d.size(), (63 + 2 + 2 * bytes.size() / 512 + 2) * 512);
}

TEST_F(Folder, ToolReportsErrorsWithNonZeroExit) {
  // The cases that name src_ give the tool a readable folder, so the option or the output path is
  // what it must complain about. The last case passes no arguments at all.
  struct Case {
    std::string args;
    const char *message;
  } cases[] = {
      {(root_ / "none").string() + " " + (root_ / "x").string(), "not a directory"},
      {"--pattern " + std::string(506, 'p') + "=1 " + src_.string() + " " + (root_ / "x").string(),
       "longer than 505"},
      {"--fragment usr/blob " + src_.string() + " " + (root_ / "x").string(), "PATH=N"},
      {"--fragment usr/none=1 " + src_.string() + " " + (root_ / "x").string(), "not in the"},
      {"--hardlink usr/h=usr/none " + src_.string() + " " + (root_ / "x").string(), "hard link"},
      {src_.string() + " " + (root_ / "no/such/dir/x").string(), "cannot write"},
      {"disk " + (root_ / "d").string() + " " + (root_ / "missing").string(), "cannot read"},
      {"disk " + (root_ / "d").string() + " a b c d e", "at most four"},
      {"", "usage"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_NE(run(c.args), 0);
    EXPECT_NE(errors().find(c.message), std::string::npos) << errors();
  }
}

} // namespace
#endif
