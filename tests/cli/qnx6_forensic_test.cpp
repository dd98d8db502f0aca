// The examiner's commands on QNX6: removed names from free slots and what
// the previous snapshot keeps of them, body files read by the Sleuth Kit's
// mactime, hashes against sha256sum, unallocated space against the bitmap.
#include "qnx6_tree.h"
#include "support.h"

#include <gtest/gtest.h>

#include "qnx6/records.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

namespace clitest {
namespace {

// Runs the command-line tool on QNX6 images built in a temporary directory and checks its exit
// status, its output and the files it writes. For the parameterized tests, the fixture builds a
// fresh image per test and layout, and the expected file bytes come from a data object kept beside
// it. Listings go through marks(), which turns them into a map from path to state, so a test asks
// for a path and not for a line. The damage test builds one image, patches a copy of it per case
// and reads that copy back through the tool. The last two tests hand the tool's output, or the
// same source files, to outside programs and compare the answers.
struct Layout {
  const char *label;
  std::uint32_t blockSize;
  bool bigEndian;
};

// Found by GoogleTest through argument-dependent lookup; a failing case then prints its label and
// not the raw bytes of the struct.
void PrintTo(const Layout &c, std::ostream *os) { *os << c.label; }

// Binary mode keeps newline bytes as they are on Windows. A file that cannot be opened gives an
// empty vector, not an error.
std::vector<std::uint8_t> readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The line of ls -d for path with its mark, the address cut off.
std::map<std::string, std::string> marks(const std::string &listing) {
  std::map<std::string, std::string> out;
  for (const std::string &line : lines(listing)) {
    // The search text stops before the closing bracket because the marks go on differently after
    // "deleted": nothing, "-realloc" or ", unrecoverable".
    const std::size_t mark = line.find(" (deleted");
    if (mark == std::string::npos) {
      out[line] = "live";
      continue;
    }
    const std::size_t end = line.find(')', mark);
    // For "/again (deleted-realloc)" the space is at 6 and the bracket closes at 23, so the path
    // is the first 6 characters and the mark is the 17 from position 7, both brackets included.
    out[line.substr(0, mark)] = line.substr(mark + 1, end - mark);
  }
  return out;
}

class Qnx6Removed : public ::testing::TestWithParam<Layout> {
protected:
  void SetUp() override { buildQnx6Removals(m_image, GetParam().blockSize, GetParam().bigEndian); }

  // Must stay declared before m_image, whose initializer uses it.
  TempDir m_dir;
  std::string m_image = m_dir / "fs.qnx6";
  // Not handed to the builder in SetUp, so comparisons with it hold only while the builder's
  // default contents equal a default-constructed object.
  Qnx6Removals m_data;
};

TEST_P(Qnx6Removed, ListedWithWhatEachLeft) {
  const CliRun run = runCli({"ls", "-d", "-R", m_image});
  ASSERT_EQ(run.status, 0) << run.err;
  // A removed name that cannot be recovered is a normal result of a listing, so nothing may reach
  // the error stream.
  EXPECT_EQ(run.err, "");
  const auto got = marks(run.out);
  const std::pair<std::string, std::string> wants[] = {
      {"/keep.txt", "live"},
      {"/late.txt", "live"},
      // The previous snapshot holds its inode, its blocks free now.
      {"/gone.bin", "(deleted)"},
      {"/d/" + kLong28, "(deleted)"},
      // Its inode is keep.txt's, live.
      {"/again", "(deleted-realloc)"},
      // Removed a sync earlier: no snapshot keeps its inode.
      {"/early.txt", "(deleted, unrecoverable)"},
  };
  for (const auto &[path, mark] : wants) {
    auto it = got.find(path);
    // Reported and skipped, not asserted, so that one missing name does not hide the rest and the
    // end iterator is not dereferenced.
    if (it == got.end()) {
      ADD_FAILURE() << "not listed: " << path << "\n" << run.out;
      continue;
    }
    EXPECT_EQ(it->second, mark) << path;
  }
  // Without -d only the live tree.
  const CliRun live = runCli({"ls", "-R", m_image});
  EXPECT_EQ(live.out.find("gone.bin"), std::string::npos) << live.out;
}

TEST_P(Qnx6Removed, GetDeletedGivesBackTheBytesAndRefusesWhatIsGone) {
  const CliRun one = runCli({"get", "--deleted", m_image, "/gone.bin", m_dir / "gone"});
  ASSERT_EQ(one.status, 0) << one.err;
  // Compared inside EXPECT_TRUE so that a mismatch does not print 40000 bytes.
  EXPECT_TRUE(readText(m_dir / "gone") == m_data.gone);
#ifndef _WIN32 // Windows keeps the owner's write bit alone.
  EXPECT_EQ(fs::status(fs::path(m_dir / "gone")).permissions(), fs::perms(0640));
#endif

  fs::create_directory(fs::path(m_dir / "all"));
  const CliRun all = runCli({"get", "--deleted", "-r", m_image, "/", m_dir / "all"});
  // One entry that cannot be given back makes the status 1, yet the recoverable ones are still
  // written, as the next lines check.
  EXPECT_EQ(all.status, 1) << "the reused and the lost ones are told";
  EXPECT_TRUE(readText(m_dir / "all/gone.bin") == m_data.gone);
  EXPECT_EQ(readText(m_dir / ("all/d/" + kLong28)), m_data.longOne);
  EXPECT_FALSE(fs::exists(fs::path(m_dir / "all/early.txt")));

  const struct {
    const char *path;
    std::string said;
  } refused[] = {
      {"/early.txt", "cannot be recovered: its inode number is cleared and the previous snapshot "
                     "holds no such name here"},
      {"/again", "is (deleted-realloc)"},
  };
  for (const auto &r : refused) {
    const CliRun run = runCli({"get", "--deleted", m_image, r.path, m_dir / "x"});
    EXPECT_EQ(run.status, 1) << r.path;
    EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
    // A refusal must come before the output is created: not even an empty file may stay behind.
    EXPECT_FALSE(fs::exists(fs::path(m_dir / "x")));
  }
}

TEST_P(Qnx6Removed, EntryDetailShowsTheSlotAndTheInodeItFound) {
  const CliRun run = runCli({"info", "--entry", "/gone.bin", m_image});
  ASSERT_EQ(run.status, 0) << run.err;
  // The same values are expected under all three layouts, so neither byte order nor block size may
  // show in them.
  for (const char *want :
       {"state: (deleted)\n", "inode from: the previous snapshot\n", "levels: 2\n",
        "mode: 0100640 (-rw-r-----)\n", "uid: 12\n", "size: 40000\n", "mtime: 1600000300 "})
    EXPECT_NE(run.out.find(want), std::string::npos) << want << "\n" << run.out;
  // The slot's address reaches the same entry.
  const std::size_t at = run.out.find("slot: block ");
  ASSERT_NE(at, std::string::npos);
  unsigned block = 0, slot = 0;
  ASSERT_EQ(std::sscanf(run.out.c_str() + at, "slot: block %u, slot %u", &block, &slot), 2);
  // An address is typed as BLOCK:SLOT, so block 57, slot 3 would be "57:3"; the body file joins
  // the same two numbers with a dash.
  const CliRun byAddress =
      runCli({"info", "--inode", std::to_string(block) + ":" + std::to_string(slot), m_image});
  EXPECT_EQ(byAddress.out, run.out);
  // A live file by its inode number: its pointers and blocks.
  const CliRun live = runCli({"info", "--entry", "/keep.txt", m_image});
  ASSERT_EQ(live.status, 0) << live.err;
  EXPECT_NE(live.out.find("links: 1\n"), std::string::npos) << "again's removal counted";
  // 4294967295 is a 32-bit pointer with all bits set, the mark of an unused one; the file's data
  // needs no second pointer.
  EXPECT_NE(live.out.find("pointer 1: 4294967295 (unused)\n"), std::string::npos) << live.out;
  EXPECT_NE(live.out.find("indirect blocks: none\n"), std::string::npos) << live.out;
}

TEST_P(Qnx6Removed, PreviousSnapshotIsTheTreeBeforeTheLastSync) {
  const CliRun cat = runCli({"--snapshot", "previous", "cat", m_image, "/gone.bin"});
  ASSERT_EQ(cat.status, 0) << cat.err;
  EXPECT_TRUE(cat.out == m_data.gone);
  const CliRun ls = runCli({"--snapshot", "previous", "ls", "-d", m_image});
  ASSERT_EQ(ls.status, 0) << ls.err;
  const auto got = marks(ls.out);
  // The count guards at(), which would throw for a missing path; an absent name compares as "" and
  // fails with a readable message.
  EXPECT_EQ(got.count("/gone.bin") ? got.at("/gone.bin") : "", "live");
  EXPECT_EQ(got.count("/again") ? got.at("/again") : "", "live");
  // Its removal was already synced when this snapshot was taken, so going back one snapshot does
  // not bring it back.
  EXPECT_EQ(got.count("/early.txt") ? got.at("/early.txt") : "", "(deleted, unrecoverable)")
      << ls.out;
  const CliRun body = runCli({"--snapshot", "previous", "bodyfile", m_image});
  ASSERT_EQ(body.status, 0) << body.err;
  // The closing bar matters: a removed entry would read "/gone.bin (deleted)|" and not match.
  EXPECT_NE(body.out.find("|/gone.bin|"), std::string::npos) << body.out;
}

TEST_P(Qnx6Removed, CheckIsCleanAfterBothSyncs) {
  const CliRun run = runCli({"info", "--check", m_image});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.out.rfind("no findings: ", 0), 0u) << run.out;
}

// Each snapshot's free blocks, in its own bitmap: the removed file's bytes
// are free space now, not before.
TEST_P(Qnx6Removed, UnallocatedIsEveryFreeBlockOfTheSnapshotRead) {
  const std::vector<std::uint8_t> bytes = readBytes(m_image);
  const auto first = qnx6::Superblock::decode(&bytes[qnx6::kSuperblock1Offset]);
  ASSERT_TRUE(first);
  // The second superblock's place is computed from the first one's block count and block size, so
  // the first must decode before this line.
  const auto second =
      qnx6::Superblock::decode(&bytes[qnx6::superblock2Offset(first->numBlocks, first->blockSize)]);
  ASSERT_TRUE(second);
  // The higher serial number marks the active snapshot; the other is the previous one.
  const bool firstActive = first->serial > second->serial;
  const struct {
    const char *snapshot;
    // Refers to first or second without copying, so both must outlive the table.
    const qnx6::Superblock &sb;
    bool holdsGone;
  } cases[] = {
      {"active", firstActive ? *first : *second, true},
      {"previous", firstActive ? *second : *first, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.snapshot);
    // With no free blocks the size check below would pass on an empty file and prove nothing.
    ASSERT_GT(c.sb.freeBlocks, 0u);
    const std::string out = m_dir / (std::string(c.snapshot) + ".bin");
    const CliRun run = runCli({"--snapshot", c.snapshot, "get", "--unallocated", m_image, out});
    ASSERT_EQ(run.status, 0) << run.err;
    // Widened to 64 bits before multiplying. The output is whole blocks only: 10 free blocks of
    // 2048 bytes would give 20480.
    EXPECT_EQ(fs::file_size(fs::path(out)), std::uint64_t{c.sb.freeBlocks} * GetParam().blockSize);
    const std::string free = readText(out);
    // Only the first block's worth is searched for, since a file's blocks need not lie next to
    // each other in the free space.
    EXPECT_EQ(free.find(m_data.gone.substr(0, GetParam().blockSize)) != std::string::npos,
              c.holdsGone);
  }
}

// hash reads the snapshot asked for: the removed file is a file there.
TEST_P(Qnx6Removed, HashOfThePreviousSnapshotHasTheRemovedFile) {
  const struct {
    const char *snapshot;
    bool listed;
  } cases[] = {{"active", false}, {"previous", true}};
  for (const auto &c : cases) {
    const CliRun run = runCli({"--snapshot", c.snapshot, "hash", m_image});
    ASSERT_EQ(run.status, 0) << run.err;
    // Size and name are looked for separately because the digests stand between them.
    EXPECT_EQ(run.out.find("40000,") != std::string::npos &&
                  run.out.find(",/gone.bin\n") != std::string::npos,
              c.listed)
        << c.snapshot << "\n"
        << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrdersAndBlockSizes, Qnx6Removed,
                         ::testing::Values(Layout{"le1024", 1024, false},
                                           Layout{"be2048", 2048, true},
                                           Layout{"le4096", 4096, false}),
                         [](const auto &info) { return std::string(info.param.label); });

// What the previous snapshot says of a removed name is checked as any
// tree is; what does not hold makes the name unrecoverable, with why, or
// (a long name's record reused) passes the slot over.
TEST(Qnx6RemovedDamage, WhatDoesNotHoldIsToldNotRead) {
  TempDir dir;
  qnx6img::Layout before;
  // Keeps where the builder put inodes and long names, so the cases below can patch them by path.
  buildQnx6Removals(dir / "built", 1024, false, {}, &before);
  const std::vector<std::uint8_t> built = readBytes(dir / "built");
  using Image = std::vector<std::uint8_t>;
  // Returns whether the edit was made; the loop asserts it, so a patch that changed nothing cannot
  // pass for a handled one.
  const auto editPrevious = [&](Image &i, const std::string &path,
                                const std::function<void(qnx6::Inode &)> &edit) {
    return qnx6img::damage::editInode(i, before, path, edit);
  };
  const struct {
    const char *name;
    std::function<bool(Image &)> patch;
    std::string path, mark, said;
  } cases[] = {
      {"its pointer past the last block",
       [&](Image &i) {
         return editPrevious(i, "gone.bin",
                             [&](qnx6::Inode &n) { n.pointers[0] = before.numBlocks + 3; });
       },
       "/gone.bin", "(deleted, unrecoverable)",
       "its inode in the previous snapshot is not sound: block pointer past the last block"},
      {"its size past what its levels hold",
       [&](Image &i) {
         // With no indirect levels only the inode's own pointers count, far too few for 2^40
         // bytes.
         return editPrevious(i, "gone.bin", [](qnx6::Inode &n) {
           n.levels = 0;
           n.size = std::uint64_t{1} << 40;
         });
       },
       "/gone.bin", "(deleted, unrecoverable)", "its inode in the previous snapshot is not sound"},
      {"its record cleared there too",
       [&](Image &i) {
         const std::uint64_t at = before.entries.at("gone.bin").inodeOffset;
         std::fill(i.begin() + static_cast<std::ptrdiff_t>(at),
                   i.begin() + static_cast<std::ptrdiff_t>(at + qnx6::kInodeSize), 0);
         return true;
       },
       "/gone.bin", "(deleted, unrecoverable)",
       "the previous snapshot cannot list the directory: "},
      {"a long name's record holding another name",
       [&](Image &i) {
         const std::uint32_t record = before.longNameBlocks.at(
             static_cast<std::size_t>(before.entries.at("d/" + kLong28).longIndex));
         // One flipped bit is enough to make the name differ. The 1024 must match the block size
         // the image was built with.
         i[qnx6::blockOffset(record, 1024) + 2] ^= 0x20;
         return true;
       },
       "/d/" + kLong28, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Image image = built;
    ASSERT_TRUE(c.patch(image));
    writeImage(dir / "fs", image);
    const CliRun run = runCli({"ls", "-d", "-R", dir / "fs"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto got = marks(run.out);
    EXPECT_EQ(got.count("/keep.txt"), 1u) << "the live tree is read all the same";
    // An empty mark means that the slot must not be listed at all, so there is nothing to fetch.
    if (c.mark.empty()) {
      EXPECT_EQ(got.count(c.path), 0u) << run.out;
      continue;
    }
    ASSERT_EQ(got.count(c.path), 1u) << run.out;
    EXPECT_EQ(got.at(c.path), c.mark);
    const CliRun get = runCli({"get", "--deleted", dir / "fs", c.path, dir / "out"});
    EXPECT_EQ(get.status, 1);
    EXPECT_NE(get.err.find(c.said), std::string::npos) << get.err;
    EXPECT_FALSE(fs::exists(fs::path(dir / "out")));
  }
}

#ifndef _WIN32 // The Sleuth Kit's mactime and sha256sum run here, not under Wine.
// Starts with one empty column, so n separators give n + 1 columns and empty ones are kept: "a||b"
// gives "a", "" and "b".
std::vector<std::string> columns(const std::string &line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

TEST(Qnx6Bodyfile, MactimeReadsEveryLine) {
  TempDir dir;
  buildQnx6Removals(dir / "fs", 1024, true);
  const CliRun run = runCli({"bodyfile", dir / "fs"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // mactime opens it.
  std::ofstream(dir / "body") << run.out;
  const CliRun timeline = runProgram(MACTIME, {"-b", dir / "body", "-d", "-y"});
  ASSERT_EQ(timeline.status, 0) << timeline.err;
  EXPECT_EQ(timeline.err, "");
  // Each entry's times: the builder gives each one the same four, so one
  // "macb" line an entry.
  std::map<std::string, std::string> when;
  for (const std::string &line : lines(timeline.out)) {
    const std::size_t quote = line.find('"');
    // Lines without a quoted name, such as a header, are skipped. The key keeps its quotes; the
    // value is the date before the first comma.
    if (quote != std::string::npos)
      when[line.substr(quote)] = line.substr(0, line.find(','));
  }
  // 1600000300 seconds, the mtime that info shows for this file, is 12:31:40 UTC; keep.txt is 300
  // seconds earlier.
  EXPECT_EQ(when["\"/gone.bin (deleted)\""], "2020-09-13T12:31:40Z");
  EXPECT_EQ(when["\"/d/" + kLong28 + " (deleted)\""], "2020-09-13T12:35:00Z");
  EXPECT_EQ(when["\"/keep.txt\""], "2020-09-13T12:26:40Z");
  // The name alone: in the body with no times, which mactime passes over.
  EXPECT_NE(run.out.find("|/early.txt (deleted)|"), std::string::npos) << run.out;
  // Uses count because operator[] would add the missing key.
  EXPECT_EQ(when.count("\"/early.txt (deleted)\""), 0u) << timeline.out;
  // The inode column: numbers for live entries, BLOCK-SLOT for removed.
  for (const std::string &line : lines(run.out)) {
    const auto c = columns(line, '|');
    ASSERT_EQ(c.size(), 11u) << line;
    EXPECT_EQ(c[2].find_first_not_of("0123456789-"), std::string::npos) << line;
  }
}

TEST(Qnx6Hash, DigestsAreSha256sumsOfTheSource) {
  TempDir dir;
  makeQnx6SourceTree(fs::path(dir / "src"));
  const CliRun made = runProgram(
      MKQNX6IMG, {"--big-endian", "--block-size", "512", "--fragment", dir / "src", dir / "fs"});
  ASSERT_EQ(made.status, 0) << made.err;
  const CliRun run = runCli({"hash", "-c", "sha256", dir / "fs"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::size_t files = 0;
  for (const std::string &line : lines(run.out)) {
    // Header and comment lines hold no size, digest and name.
    if (line.empty() || line[0] == '%' || line[0] == '#')
      continue;
    const auto c = columns(line, ',');
    ASSERT_EQ(c.size(), 3u) << line;
    // The leading slash is dropped because joining an absolute path would discard the source
    // folder.
    const fs::path source = fs::path(dir / "src") / c[2].substr(1);
    const CliRun sum = runProgram("/usr/bin/sha256sum", {source.string()});
    ASSERT_EQ(sum.status, 0) << source;
    // sha256sum prints 64 hex digits and then the name.
    EXPECT_EQ(c[1], sum.out.substr(0, 64)) << c[2];
    EXPECT_EQ(c[0], std::to_string(fs::file_size(source))) << c[2];
    ++files;
  }
  std::size_t regular = 0;
  // is_regular_file follows symbolic links, so links are excluded by hand.
  for (const auto &e : fs::recursive_directory_iterator(fs::path(dir / "src")))
    regular += e.is_regular_file() && !e.is_symlink() ? 1 : 0;
  // Catches files that hash left out, which the loop above cannot notice; a hard-linked file
  // counts once per name.
  EXPECT_EQ(files, regular);
}
#endif

} // namespace
} // namespace clitest
