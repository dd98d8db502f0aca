// Runs the real tarnwick-cli over images built for the test.
#pragma once

#include "platform/win32.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace clitest {

namespace fs = std::filesystem;

using testsupport::TempDir;
using testsupport::writeImage;

struct CliRun {
  int status = -1; // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// program with args, stdin from /dev/null; with stderrTerminal its stderr
// is a pseudo-terminal (what it wrote there comes back in err).
CliRun runProgram(const std::string &program, const std::vector<std::string> &args,
                  bool stderrTerminal = false);
// tarnwick-cli, run so.
CliRun runCli(const std::vector<std::string> &args, bool stderrTerminal = false);

// Builds plan (or takes it from the image cache) and writes it to path; fails
// the test when it cannot.
std::vector<std::uint8_t> buildTo(const std::string &path, const qnx4img::ImagePlan &plan,
                                  const qnx4img::BuildOptions &options = {},
                                  qnx4img::Layout *layout = nullptr);
qnx4img::BuildOptions layoutOptions(std::uint32_t maxRun, std::uint32_t perBlock,
                                    std::uint32_t dirRun);

// One line of `ls -l`.
struct LsLine {
  std::string mode;
  unsigned links = 0, uid = 0, gid = 0;
  std::uint64_t size = 0;
  std::string time;
  std::string target; // after " -> "
};
// Path (as printed) -> fields; fails the test on a line of another shape.
std::map<std::string, LsLine> parseLongListing(const std::string &out);
std::vector<std::string> lines(const std::string &text);

// Renames the entry at path (plan form) in a built image: the link's name
// when a link names it, else the inode entry's own name field. The bytes
// are written as given (up to the field's size), for names no builder makes.
void patchName(std::vector<std::uint8_t> &image, const qnx4img::Layout &layout,
               const std::string &path, const std::string &name);

std::string readText(const fs::path &path);

// Everything below root: relative path -> what it is, for comparing trees.
struct Node {
  char type = '?'; // d, f, l
  unsigned perm = 0;
  std::int64_t mtime = 0;
  std::string data; // contents, or link target
};
std::map<std::string, Node> snapshot(const fs::path &root, bool withTimes = true);
// Same entries (names, kinds), bytes or link targets, permission bits and
// times in got as in want, apart from the entries of want that are ignored
// (relative paths). On Windows only the owner's write bit is compared.
void expectSameTree(const fs::path &got, const fs::path &want,
                    const std::set<std::string> &ignored = {});

} // namespace clitest
