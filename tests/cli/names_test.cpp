// Entries under their real names: long, non-ASCII and colliding names through
// mkqnx4img, ls, cat and get.
#include "platform/host_files.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace clitest {
namespace {

using qnx4img::ImagePlan;

const std::string kCafeUtf8 = "caf\xC3\xA9";
const std::string kCafeLatin1 = "caf\xE9";

std::string nameOf(std::size_t n, char lead) {
  std::string s(1, lead);
  while (s.size() < n)
    s += static_cast<char>('a' + s.size() % 26);
  return s;
}

// A path of this side from UTF-8 (Windows reads plain strings otherwise).
fs::path at(const fs::path &dir, const std::string &utf8) { return dir / platform::hostPath(utf8); }

void writeFile(const fs::path &path, const std::string &data) {
  std::ofstream(path, std::ios::binary) << data;
}

int mkqnx4img(const fs::path &from, const fs::path &image) {
  const CliRun run = runProgram(MKQNX4IMG, {platform::utf8Path(from), platform::utf8Path(image)});
  EXPECT_EQ(run.err, "");
  return run.status;
}

// The 48-byte form a builder gives the link of a long name at record.
std::string shortFormOf(const std::string &name, std::uint32_t record, const char *extension) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "~%08x", record);
  return name.substr(0, 34) + digits + extension;
}

// A host folder of names of every length this side holds (up to 255 bytes)
// and UTF-8 ones, through mkqnx4img and get -r, comes back as it was.
TEST(NamesRoundTrip, HostFolderComesBackWithItsNames) {
  TempDir dir;
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  for (std::size_t n : {1, 16, 17, 48, 49, 100, 255})
    writeFile(at(tree, nameOf(n, 'f')), "length " + std::to_string(n));
#ifdef _WIN32
  // Windows lists no folder whose path is past MAX_PATH (260) characters.
  const std::size_t deepLength = 100;
#else
  const std::size_t deepLength = 200;
#endif
  const fs::path deep = at(tree, nameOf(deepLength, 'D') + ".d");
  fs::create_directory(deep);
  writeFile(at(deep, nameOf(120, 'g') + ".txt"), "deep and long");
  writeFile(at(deep, "Messdaten_M\xC3\xA4rz.dat"), "accented");
  writeFile(at(tree, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x88"), "all of UTF-8");
#ifndef _WIN32
  fs::create_symlink("Messdaten_M\xC3\xA4rz.dat", deep / (nameOf(60, 'l') + "_link"));
#endif
  ASSERT_EQ(mkqnx4img(tree, dir / "t.qfs"), 0);

  const CliRun run = runCli({"get", "-r", dir / "t.qfs", "/", dir / "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  expectSameTree(dir.path() / "out", tree);
}

// A host name that is no UTF-8 goes into the image as its bytes and comes
// back written in UTF-8, read as Latin-1.
TEST(NamesRoundTrip, Latin1HostNameComesBackInUtf8) {
  POSIX_ONLY("Windows names are UTF-16: there are no Latin-1 bytes to give");
  TempDir dir;
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  writeFile(tree / ("Messdaten_M\xE4rz_" + nameOf(50, 'x')), "latin-1 and long");
  ASSERT_EQ(mkqnx4img(tree, dir / "t.qfs"), 0);
  const CliRun ls = runCli({"ls", "--raw", dir / "t.qfs"});
  EXPECT_NE(ls.out.find("/Messdaten_M\\xE4rz_" + nameOf(50, 'x') + "\n"), std::string::npos)
      << ls.out;
  const CliRun run = runCli({"get", "-r", dir / "t.qfs", "/", dir / "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readText(dir.path() / "out" / ("Messdaten_M\xC3\xA4rz_" + nameOf(50, 'x'))),
            "latin-1 and long");
}

// Stored names of each length a directory holds, given as bytes: ls shows
// them whole, cat finds them by it, get writes them whole; a name past what
// this side allows is refused with its reason, never cut.
TEST(NamesByLength, EveryLengthIsShownFoundAndWrittenWhole) {
  TempDir dir;
  const std::vector<std::size_t> lengths = {1, 16, 17, 48, 49, 255, 505};
  ImagePlan plan;
  for (std::size_t n : lengths)
    plan.addFile(nameOf(n, 'n'), "length " + std::to_string(n));
  buildTo(dir / "t.qfs", plan);
  const CliRun ls = runCli({"ls", dir / "t.qfs"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    const std::string name = nameOf(n, 'n');
    EXPECT_NE(ls.out.find("/" + name + "\n"), std::string::npos);
    const CliRun cat = runCli({"cat", dir / "t.qfs", "/" + name});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, "length " + std::to_string(n));
    const CliRun get = runCli({"get", dir / "t.qfs", "/" + name, dir.path().string()});
    if (n <= 255) {
      EXPECT_EQ(get.status, 0) << get.err;
      EXPECT_EQ(readText(dir.path() / name), "length " + std::to_string(n));
    } else {
      EXPECT_EQ(get.status, 1);
      EXPECT_NE(get.err.find("/" + name.substr(0, 40)), std::string::npos) << get.err;
    }
  }
}

// A name the old rule cut to nothing or to its first bytes (it begins with
// or holds a byte the rule stopped at) is copied under its whole name.
TEST(NamesCut, NamesOnceCutAreCopiedWhole) {
  struct Case {
    const char *label;
    std::string stored;
    std::string written;
    bool posixOnly; // a character Windows refuses
  };
  const std::vector<Case> cases = {
      {"leading control byte", "\x01rest", "\x01rest", true},
      {"leading Latin-1 byte", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9", false},
      {"leading UTF-8", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
      {"Latin-1 inside", "M\xE4rz.dat", "M\xC3\xA4rz.dat", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
#ifdef _WIN32
    if (c.posixOnly)
      continue;
#endif
    TempDir dir;
    ImagePlan plan;
    plan.addFile("ffffffffffff", "the file");
    qnx4img::Layout layout;
    auto image = buildTo("", plan, {}, &layout);
    patchName(image, layout, "ffffffffffff", c.stored);
    writeImage(dir / "t.qfs", image);
    const CliRun run = runCli({"get", "-r", dir / "t.qfs", "/", dir / "out"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(at(dir.path() / "out", c.written)), "the file");
  }
}

// Stored bytes that are no UTF-8 are taken as Latin-1 and written in UTF-8;
// two names that come to one are both written, the later one with a suffix
// and a note, with -f or without.
TEST(NamesCollide, LaterNamesGetSuffixesAndNothingIsOverwritten) {
  TempDir dir;
  ImagePlan plan;
  plan.addFile(kCafeLatin1, "latin-1");
  plan.addFile(kCafeUtf8, "utf-8");
  plan.addFile("caf", "plain");
  plan.addFile("x~2", "taken");
  plan.addFile("x", "first x");
  plan.addFile("y", "second x");
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  patchName(image, layout, "y", "x");
  writeImage(dir / "t.qfs", image);
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "-f" : "without -f");
    const fs::path out = dir.path() / (force ? "forced" : "plain");
    std::vector<std::string> args{"get", "-r", dir / "t.qfs", "/", out.string()};
    if (force)
      args.insert(args.begin() + 1, "-f");
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(at(out, kCafeUtf8)), "latin-1");
    EXPECT_EQ(readText(at(out, kCafeUtf8 + "~2")), "utf-8");
    EXPECT_EQ(readText(out / "caf"), "plain");
    EXPECT_EQ(readText(out / "x"), "first x");
    EXPECT_EQ(readText(out / "x~2"), "taken");
    EXPECT_EQ(readText(out / "x~3"), "second x");
    EXPECT_NE(run.err.find("note: '/" + kCafeUtf8 + "~2' has a \"~2\" of its own"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("note: '/x~3'"), std::string::npos) << run.err;
  }
  // ls shows the same names; cat of a name finds its own entry.
  const CliRun ls = runCli({"ls", dir / "t.qfs"});
  for (const std::string &name : {kCafeUtf8, kCafeUtf8 + "~2", std::string("x~3")})
    EXPECT_NE(ls.out.find("/" + name + "\n"), std::string::npos) << ls.out;
  EXPECT_EQ(runCli({"cat", dir / "t.qfs", "/caf"}).out, "plain");
  EXPECT_EQ(runCli({"cat", dir / "t.qfs", "/x~3"}).out, "second x");
}

// A path names an entry by the name ls shows, by its stored bytes, or by the
// 48-byte form its link holds; a step that names two entries is ambiguous.
TEST(NamesLookup, DisplayNameStoredBytesAndShortFormAllFindTheEntry) {
  TempDir dir;
  const std::string longName = nameOf(80, 'L') + ".txt";
  ImagePlan plan;
  plan.addDirectory("M\xE4rz");
  plan.addFile("M\xE4rz/" + longName, "long");
  plan.addFile("ctl\x01", "control");
  plan.addFile(kCafeLatin1, "first");
  plan.addFile("cafX", "second");
  qnx4img::Layout layout;
  auto image = buildTo("", plan, {}, &layout);
  patchName(image, layout, "cafX", kCafeLatin1);
  writeImage(dir / "t.qfs", image);
  const std::string shortForm =
      shortFormOf(longName, layout.entries.at("M\xE4rz/" + longName).longNameBlock, ".txt");

  struct Case {
    std::string path;
    std::string out; // empty: an error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/M\xC3\xA4rz/" + longName, "long", ""},
      {"/M\xE4rz/" + longName, "long", ""},
      {"/M\xC3\xA4rz/" + shortForm, "long", ""},
      {"/ctl?", "control", ""},
      {"/ctl\x01", "control", ""},
      {"/" + kCafeUtf8, "first", ""},
      {"/" + kCafeUtf8 + "~2", "second", ""},
      {"/" + kCafeLatin1, "",
       "is ambiguous: it names 2 entries (\"caf\xC3\xA9\", \"caf\xC3\xA9~2\")"},
      {"/caf", "", "no such file or directory"},
      {"/M\xC3\xA4rz/" + longName.substr(0, 48), "", "no such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
#ifdef _WIN32
    // The command line reaches the program in UTF-16: no Latin-1 bytes, no controls.
    if (c.path.find('\x01') != std::string::npos || c.path == "/M\xE4rz/" + longName ||
        c.path == "/" + kCafeLatin1)
      continue;
#endif
    const CliRun run = runCli({"cat", dir / "t.qfs", c.path});
    if (c.error.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, c.out);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
  }
}

// ls shows display names, ls -l the same, ls --raw the stored bytes escaped;
// /.longfilenames is listed with the filesystem's other files and, like
// them, not copied by get -r /.
TEST(NamesListing, DisplayNamesRawBytesAndTheLongNameFile) {
  TempDir dir;
  const std::string longName = nameOf(60, 'L');
  ImagePlan plan;
  plan.addFile(kCafeLatin1, "a");
  plan.addFile("tab\there", "b");
  plan.addFile("back\\slash", "c");
  plan.addFile(longName, "d");
  buildTo(dir / "t.qfs", plan);
  const CliRun ls = runCli({"ls", dir / "t.qfs"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  const std::vector<std::string> want = {"/.altboot",    "/.bitmap",        "/.boot",
                                         "/.inodes",     "/.longfilenames", "/" + longName,
                                         "/back\\slash", "/" + kCafeUtf8,   "/tab?here"};
  EXPECT_EQ(lines(ls.out), want);
  const CliRun raw = runCli({"ls", "--raw", dir / "t.qfs"});
  EXPECT_NE(raw.out.find("/caf\\xE9\n"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("/tab\\x09here\n"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("/back\\x5Cslash\n"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("/" + longName + "\n"), std::string::npos) << raw.out;
  const auto listing = parseLongListing(runCli({"ls", "-l", dir / "t.qfs"}).out);
  EXPECT_EQ(listing.at("/" + kCafeUtf8).size, 1u);
  EXPECT_EQ(listing.at("/" + longName).size, 1u);
  EXPECT_EQ(listing.at("/.longfilenames").mode, "-r--r--r--");

  // The backslash is refused on every side, so the copy reports it.
  const CliRun get = runCli({"get", "-r", dir / "t.qfs", "/", dir / "out"});
  EXPECT_EQ(get.status, 1) << get.err;
  EXPECT_NE(get.err.find("cannot be copied (the name holds a \"\\\": \"back\\slash\")"),
            std::string::npos)
      << get.err;
  EXPECT_FALSE(fs::exists(dir.path() / "out" / ".longfilenames"));
  EXPECT_EQ(readText(dir.path() / "out" / longName), "d");
  EXPECT_EQ(readText(at(dir.path() / "out", kCafeUtf8)), "a");
#ifndef _WIN32
  EXPECT_EQ(readText(dir.path() / "out" / "tab\there"), "b");
#endif
}

// A long-name record that cannot be trusted leaves the link's 48-byte form:
// listed, found and copied under it, the other long names whole.
TEST(NamesDamaged, ABadRecordLeavesTheShortForm) {
  const std::string victim = nameOf(80, 'v') + ".txt";
  const std::string witness = nameOf(90, 'w');
  ImagePlan plan;
  plan.addFile(victim, "victim");
  plan.addFile(witness, "witness");
  plan.addFile("other.bin", std::string(512, 'o'));
  struct Case {
    const char *label;
    void (*patch)(std::vector<std::uint8_t> &, const qnx4img::Layout &, const std::string &);
  };
  const std::vector<Case> cases = {
      {"outside the source",
       [](auto &image, const auto &layout, const std::string &path) {
         ASSERT_TRUE(qnx4img::damage::setLongNameBlock(image, layout, path, 0x7FFFFF00));
       }},
      {"no NUL in the block",
       [](auto &image, const auto &layout, const std::string &path) {
         const std::uint32_t b = layout.entries.at(path).longNameBlock;
         std::memset(&image[(b - 1) * 512 + 6], 'x', 506);
       }},
      {"not a block of the file",
       [](auto &image, const auto &layout, const std::string &path) {
         const std::uint32_t other = layout.entries.at("other.bin").runs[0].first;
         ASSERT_TRUE(qnx4img::damage::setLongNameBlock(image, layout, path, other));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    qnx4img::Layout layout;
    auto image = buildTo("", plan, {}, &layout);
    const std::string shortForm =
        shortFormOf(victim, layout.entries.at(victim).longNameBlock, ".txt");
    c.patch(image, layout, victim);
    writeImage(dir / "t.qfs", image);
    const CliRun ls = runCli({"ls", dir / "t.qfs"});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_NE(ls.out.find("/" + shortForm + "\n"), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("/" + witness + "\n"), std::string::npos) << ls.out;
    EXPECT_EQ(runCli({"cat", dir / "t.qfs", "/" + shortForm}).out, "victim");
    const CliRun get = runCli({"get", "-r", dir / "t.qfs", "/", dir / "out"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(readText(dir.path() / "out" / shortForm), "victim");
    EXPECT_EQ(readText(dir.path() / "out" / witness), "witness");
  }
}

} // namespace
} // namespace clitest
