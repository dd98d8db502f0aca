// mkqnx6img, the real program, run over a folder the test writes: its
// options reach the image, and what it refuses it says on stderr.
#include "tests/qnx6/qnx6_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct ToolRun {
  int status = -1;
  std::string err;
};

std::string quoted(const std::string &arg) {
  std::string out = "'";
  for (char c : arg)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ToolRun runTool(const TempDir &dir, const std::vector<std::string> &args) {
  std::string command = quoted(TARNWICK_MKQNX6IMG);
  for (const std::string &a : args)
    command += " " + quoted(a);
  command += " 2>" + quoted(dir / "stderr") + " </dev/null";
  ToolRun run;
  run.status = std::system(command.c_str());
  std::ifstream in(dir / "stderr");
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

TEST(Mkqnx6img, OptionsReachTheImage) {
  POSIX_ONLY("the test runs the tool through a POSIX shell");
  TempDir dir;
  fs::create_directories(dir.path() / "src" / "d");
  std::ofstream(dir.path() / "src" / "d" / "f") << std::string(5000, 'q');
  std::ofstream(dir.path() / "src" / (std::string(30, 'x') + ".txt")) << "long";
  fs::create_symlink("d/f", dir.path() / "src" / "l");
  ToolRun run = runTool(dir, {"--block-size", "2048", "--big-endian", "--fragment", "--levels",
                              "d/f=3", "--time", "1700000000", (dir / "src"), (dir / "img")});
  ASSERT_EQ(run.status, 0) << run.err;
  auto source = volume::RawSource::open(dir / "img");
  ASSERT_TRUE(source);
  auto opened = volume::openQnx6(**source, 0);
  ASSERT_TRUE(opened) << opened.failure().detail;
  qnx6test::Opened o{std::move(*source), std::move(*opened)};
  EXPECT_EQ(o.volume->blockSize(), 2048u);
  EXPECT_TRUE(o.qnx6().bigEndian());
  EXPECT_EQ(o.qnx6().superblocks()[1].formatTime, 1700000000u);
  auto tree = qnx6test::readTree(o);
  EXPECT_EQ(tree["d/f"].content, std::string(5000, 'q'));
  EXPECT_EQ(tree[std::string(30, 'x') + ".txt"].content, "long");
  EXPECT_EQ(tree["l"].content, "d/f");
}

TEST(Mkqnx6img, RefusesWithAMessage) {
  POSIX_ONLY("the test runs the tool through a POSIX shell");
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  std::ofstream(dir.path() / "src" / "f") << "x";
  const std::string src = dir / "src", img = dir / "img";
  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{"--block-size", "1000", src, img}, "block-size"},
      {{"--levels", "f=4", src, img}, "--levels wants PATH=N"},
      {{"--levels", "f", src, img}, "--levels wants PATH=N"},
      {{dir / "missing", img}, "not a directory"},
      {{src, dir / "no/such/img"}, "cannot write"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    ToolRun run = runTool(dir, c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

} // namespace
