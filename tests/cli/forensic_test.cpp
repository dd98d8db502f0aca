// The examiner's commands (bodyfile, hash) over images whose files were
// removed as QNX4 removes them, read back by the field's own tools: the
// Sleuth Kit's mactime and hashdeep.
#include "support.h"

#include "platform/host_files.h"
#include "qnx4/records.h"
#include "tools/qnx6img/image_builder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace clitest {
namespace {

using qnx4img::ImagePlan;

// Builds images with removed files, runs the examiner's commands over them and compares the
// results with expected values or with what mactime, hashdeep and md5sum make of the same bytes.
// Most tests start from buildForensic, which writes one image with a known set of live, removed,
// reused and nameless entries; addresses are then taken from a listing and fed to later commands.
// Output is taken apart by small parsers, of which this one splits a line and keeps empty fields.
// Tests that need the outside programs are compiled only off Windows.
std::vector<std::string> columns(const std::string &line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep))
    out.push_back(field);
  // getline reports no empty field after a final separator, so "a|b|" would give two columns; this
  // adds the third. An empty line gives none.
  if (!line.empty() && line.back() == sep)
    out.emplace_back();
  return out;
}

// Its callers are all in blocks left out on Windows, hence the attribute. Binary mode keeps the
// bytes equal to those in the image, which the digests depend on.
[[maybe_unused]] void writeText(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Too long for a plain directory entry, so the file is named through a link entry; its full name
// is expected back even after removal.
const std::string kLong = "a_name_of_more_than_sixteen_bytes";

// Each entry has its own time, 100 seconds apart, so a time in some output points to one entry.
// The contents differ in length too where a test tells files apart by size.
ImagePlan forensicPlan() {
  ImagePlan p;
  p.root.mtime = 1000;
  p.addFile("kept.txt", "kept bytes").mtime(1600000000).owner(100, 200);
  p.addFile("gone.txt", "removed bytes").mtime(1600000100);
  p.addFile("later.txt", "reuses them").mtime(1600000200);
  // The size is 15367 bytes, which is 30 full blocks and 7 bytes more, so the file takes 31
  // blocks.
  p.addFile("fragmented", qnx4img::patternBytes(30 * 512 + 7, 4)).mtime(1600000300);
  p.addFile(kLong, "named by a link").mtime(1600000400);
  p.addFile("orphan-to-be-with-a-long-name", "no name reaches me").mtime(1600000500);
  p.addSymlink("link", "kept.txt").mtime(1600000600);
  p.addDirectory("dir").mtime(1600000700);
  p.addFile("dir/gone-too", "in a folder").mtime(1600000800);
  return p;
}

// Built, with files removed as QNX4 removes them, one removed file's blocks
// reused by a later one, and one inode of /.inodes left with no name.
void buildForensic(
    const std::string &image,
    const std::function<void(std::vector<std::uint8_t> &, qnx4img::Layout &)> &change = {}) {
  qnx4img::BuildOptions options;
  // One block to a run gives the file 31 extents. The inode holds the first, and the other 30, at
  // five to a block, fill a chain of six extent blocks that recovery has to follow.
  options.runBlocks["fragmented"] = 1;
  options.extentsPerBlock = 5;
  qnx4img::Layout layout;
  auto bytes = testsupport::buildImage(forensicPlan(), options, &layout);
  std::string error;
  // An assertion that fails in this helper leaves only the helper, before the image is written.
  for (const char *path : {"gone.txt", "fragmented", "dir/gone-too"})
    ASSERT_TRUE(qnx4img::removal::removeFile(bytes, layout, path, &error)) << error;
  ASSERT_TRUE(qnx4img::removal::removeFile(bytes, layout, kLong, &error)) << error;
  // The blocks of gone.txt must already be free before later.txt can take them over, so this comes
  // after the loop above. It is what makes the entry (deleted-realloc) instead of (deleted).
  ASSERT_TRUE(qnx4img::removal::reuseBlocks(bytes, layout, "gone.txt", "later.txt", &error))
      << error;
  ASSERT_TRUE(qnx4img::removal::removeFile(bytes, layout, "orphan-to-be-with-a-long-name", &error))
      << error;
  // The inode is removed first and its name forgotten second. What remains is a removed inode that
  // nothing names, listed under /$OrphanFiles with the 16 bytes of name kept in the inode itself.
  ASSERT_TRUE(qnx4img::removal::forgetLink(bytes, layout, "orphan-to-be-with-a-long-name"));
  // A test's own change comes last, so it sees the image with all removals done and can still use
  // the layout's original paths as keys.
  if (change)
    change(bytes, layout);
  writeImage(image, bytes);
}

// Fields stay text, so the comparison covers the exact form printed, such as "0" for an absent
// digest. The name is missing here because it is the key of the map.
struct BodyLine {
  std::string md5, inode, mode, uid, gid, size, atime, mtime, ctime, crtime;
};

// Maps each name, with its prefix and its mark, to the remaining ten columns. A name holding a "|"
// would break the count of eleven, so the plans avoid it.
std::map<std::string, BodyLine> parseBody(const std::string &out) {
  std::map<std::string, BodyLine> by;
  for (const std::string &line : lines(out)) {
    auto c = columns(line, '|');
    EXPECT_EQ(c.size(), 11u) << line;
    if (c.size() != 11)
      continue;
    // A second line of the same name fails the test here, since the map could keep only one of the
    // two.
    EXPECT_EQ(by.count(c[1]), 0u) << "twice: " << c[1];
    by[c[1]] = {c[0], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]};
  }
  return by;
}

TEST(Bodyfile, ALinePerLiveAndRemovedEntryMarkedAsFlsMarksThem) {
  TempDir dir;
  buildForensic(dir / "i.qfs");
  const CliRun run = runCli({"bodyfile", dir / "i.qfs"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  auto body = parseBody(run.out);
  struct Want {
    std::string name;
    std::string mode;
    std::string size;
    std::string mtime;
  };
  // Sizes follow from the plan: a link's is the length of its target, 8 for "kept.txt", and a
  // removed file keeps the size it had, 13 for gone.txt, although later.txt with 11 bytes now owns
  // the blocks.
  const std::vector<Want> wants{
      {"/kept.txt", "r/rrw-r--r--", "10", "1600000000"},
      {"/later.txt", "r/rrw-r--r--", "11", "1600000200"},
      {"/link -> kept.txt", "l/lrwxrwxrwx", "8", "1600000600"},
      {"/dir", "d/drwxr-xr-x", "512", "1600000700"},
      {"/gone.txt (deleted-realloc)", "r/rrw-r--r--", "13", "1600000100"},
      {"/fragmented (deleted)", "r/rrw-r--r--", std::to_string(30 * 512 + 7), "1600000300"},
      {"/" + kLong + " (deleted)", "r/rrw-r--r--", "15", "1600000400"},
      {"/dir/gone-too (deleted)", "r/rrw-r--r--", "11", "1600000800"},
      {"/$OrphanFiles/orphan-to-be-wit (deleted)", "r/rrw-r--r--", "18", "1600000500"},
  };
  for (const Want &w : wants) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(body.count(w.name), 1u) << run.out;
    const BodyLine &b = body[w.name];
    EXPECT_EQ(b.md5, "0");
    EXPECT_EQ(b.mode, w.mode);
    EXPECT_EQ(b.size, w.size);
    EXPECT_EQ(b.mtime, w.mtime);
    // No creation time: ftime's meaning is not known.
    EXPECT_EQ(b.crtime, "0");
    EXPECT_NE(b.inode.find('-'), std::string::npos);
  }
  // The other entries carry no owner from the plan, so only this one shows that user and group
  // reach the right columns and are not swapped.
  EXPECT_EQ(body["/kept.txt"].uid, "100");
  EXPECT_EQ(body["/kept.txt"].gid, "200");
  // The removed name and the later file share the blocks, not the inode.
  EXPECT_NE(body["/gone.txt (deleted-realloc)"].inode, body["/later.txt"].inode);
}

TEST(Bodyfile, HashAndPrefixAsFlsMTakesThem) {
  TempDir dir;
  buildForensic(dir / "i.qfs");
  // The prefix ends in a slash and the names begin with one; the expected "/mnt/x/kept.txt" shows
  // that they are joined with a single slash.
  const CliRun run = runCli({"bodyfile", "--hash", "--prefix", "/mnt/x/", dir / "i.qfs"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto body = parseBody(run.out);
  // md5sum over the same bytes on this side; where it cannot run (Wine),
  // the digest it gave for them.
  struct Case {
    std::string name;
    std::string data; // empty: no digest expected
  };
  // The reused file gets no digest, because the bytes now in its blocks belong to another file. A
  // directory has none either, and both show "0".
  const std::vector<Case> cases{
      {"/mnt/x/kept.txt", "kept bytes"},
      {"/mnt/x/fragmented (deleted)", qnx4img::patternBytes(30 * 512 + 7, 4)},
      {"/mnt/x/gone.txt (deleted-realloc)", ""},
      {"/mnt/x/dir", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(body.count(c.name), 1u) << run.out;
    if (c.data.empty()) {
      EXPECT_EQ(body[c.name].md5, "0");
      continue;
    }
#ifdef _WIN32
    // Only this short text has its digest written down; for the fragmented file the length alone
    // is checked here, and its value is compared where md5sum runs.
    if (c.data == "kept bytes") {
      EXPECT_EQ(body[c.name].md5, "e927d5c3c4d37ab649af1f3d75ce18a8");
    }
    EXPECT_EQ(body[c.name].md5.size(), 32u);
#else
    writeText(dir / "data", c.data);
    const CliRun md5 = runProgram("/usr/bin/md5sum", {dir / "data"});
    ASSERT_EQ(md5.status, 0);
    // md5sum prints 32 hex digits and then the file name, which is cut off.
    EXPECT_EQ(body[c.name].md5, md5.out.substr(0, 32));
#endif
  }
}

#ifndef _WIN32 // The Sleuth Kit's mactime runs here, not under Wine.
TEST(Bodyfile, MactimeGivesALinePerEntryAndTime) {
  TempDir dir;
  buildForensic(dir / "i.qfs");
  const CliRun run = runCli({"bodyfile", dir / "i.qfs"});
  ASSERT_EQ(run.status, 0) << run.err;
  writeText(dir / "body", run.out);
  // The options name the body file, ask for comma-separated output and for ISO 8601 dates, which
  // the columns and times checked below rely on.
  const CliRun timeline = runProgram(MACTIME, {"-b", dir / "body", "-d", "-y"});
  ASSERT_EQ(timeline.status, 0) << timeline.err;
  auto out = lines(timeline.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], "Date,Size,Type,Mode,UID,GID,Meta,File Name");
  // The builder gives each entry one time for access, change and
  // modification: one "mac." line each, and a "...b" line at time 0, as
  // mactime shows a creation time the body leaves at 0.
  std::map<std::string, std::string> typeOf;
  std::size_t unknownBirth = 0;
  // Row 0 is the header, compared above.
  for (std::size_t i = 1; i < out.size(); ++i) {
    auto c = columns(out[i], ',');
    ASSERT_GE(c.size(), 8u) << out[i];
    if (c[2] == "...b") {
      EXPECT_EQ(c[0], "0000-00-00T00:00:00Z");
      ++unknownBirth;
      continue;
    }
    // The key runs from the first quote to the end of the row, so it is the quoted name with its
    // mark. No column before the name holds a quote.
    typeOf[out[i].substr(out[i].find('"'))] = c[2];
  }
  const std::size_t entries = lines(run.out).size();
  // One birth row and one other row per entry. Had access, change or modification time differed,
  // mactime would have split the entry over several rows and the type would not read "mac.".
  EXPECT_EQ(unknownBirth, entries);
  EXPECT_EQ(typeOf.size(), entries);
  for (const auto &[name, type] : typeOf)
    EXPECT_EQ(type, "mac.") << name;
  // Looking up a missing name would insert it with an empty type, so these lookups come after the
  // size has been compared.
  EXPECT_EQ(typeOf["\"/gone.txt (deleted-realloc)\""], "mac.");
  EXPECT_EQ(typeOf["\"/fragmented (deleted)\""], "mac.");
  // mactime sorts by time: the removed file of 1600000100 comes before the later one.
  std::size_t gone = timeline.out.find("/gone.txt (deleted-realloc)");
  std::size_t later = timeline.out.find("/later.txt");
  ASSERT_NE(gone, std::string::npos);
  ASSERT_NE(later, std::string::npos);
  EXPECT_LT(gone, later);
  // The plan's 1600000000 seconds is this date, followed by the size of 10 bytes and owner 100,
  // group 200.
  EXPECT_NE(timeline.out.find("2020-09-13T12:26:40Z,10,mac.,r/rrw-r--r--,100,200,"),
            std::string::npos)
      << timeline.out;
}

// The same files are written into an image and into a host folder, and both sides are hashed with
// the same choice of digests. The symbolic link exists only in the image, so the comparison also
// shows that hash lists no entry for it.
TEST(Hash, DigestsAreHashdeepsOwnForTheSameBytes) {
  TempDir dir;
  ImagePlan plan;
  plan.addFile("a.txt", "alpha");
  plan.addFile("empty", "");
  plan.addDirectory("d");
  plan.addFile("d/big.bin", qnx4img::patternBytes(300000, 9));
  plan.addSymlink("d/link", "../a.txt");
  buildTo(dir / "i.qfs", plan, layoutOptions(7, 3, 0));
  fs::create_directories(dir / "host/d");
  writeText(dir / "host/a.txt", "alpha");
  writeText(dir / "host/empty", "");
  writeText(dir / "host/d/big.bin", qnx4img::patternBytes(300000, 9));

  for (const std::vector<std::string> &c : {std::vector<std::string>{},
                                            {"-c", "md5,sha1,sha256"},
                                            {"-c", "sha256,md5"},
                                            {"-c", "sha1"}}) {
    // With no -c of our own the default is expected to equal md5,sha256, so hashdeep is asked for
    // exactly that.
    std::string list = c.empty() ? "md5,sha256" : c[1];
    SCOPED_TRACE(list);
    std::vector<std::string> args{"hash", dir / "i.qfs", "/"};
    args.insert(args.end(), c.begin(), c.end());
    const CliRun ours = runCli(args);
    ASSERT_EQ(ours.status, 0) << ours.err;
    // hashdeep over the host folder, paths relative to it.
    const CliRun peer = runProgram(
        "/bin/sh", {"-c", "cd '" + (dir / "host") + "' && " HASHDEEP " -l -r -c " + list + " ."});
    ASSERT_EQ(peer.status, 0) << peer.err;
    auto ourLines = lines(ours.out);
    auto peerLines = lines(peer.out);
    ASSERT_GE(ourLines.size(), 2u);
    // The first two lines give the format and the columns. Comparing them with hashdeep's also
    // settles the column order when the digests are asked for in another order, as in sha256,md5.
    EXPECT_EQ(ourLines[0], peerLines[0]);
    EXPECT_EQ(ourLines[1], peerLines[1]);
    std::map<std::string, std::string> want, got;
    // A row ending in ",./d/big.bin" becomes the key "/d/big.bin", with the size and digests
    // before it as the value. Maps make the order in which either side walks the folders
    // irrelevant.
    for (const std::string &l : peerLines)
      if (l.rfind("%%%%", 0) != 0 && l.rfind("##", 0) != 0 && l.size() > 2)
        want["/" + l.substr(l.rfind(",./") + 3)] = l.substr(0, l.rfind(",./"));
    // Names in the root that begin with a dot are left out: they are the filesystem's own files,
    // such as /.bitmap, which the host folder does not have.
    for (const std::string &l : ourLines)
      if (l.rfind("%%%%", 0) != 0 && l.rfind("##", 0) != 0 && !l.empty() &&
          l.find(",/.") == std::string::npos)
        got[l.substr(l.rfind(",/") + 1)] = l.substr(0, l.rfind(",/"));
    EXPECT_EQ(got, want);
  }
}
#endif

// QNX6 gives the volume layer no removed entries, but its live files go
// through the same walk and the same reads by block number: the body
// file's digests and hash's agree, and with a digest known outside.
TEST(Examiner, BodyfileAndHashReadAQnx6Volume) {
  TempDir dir;
  // At 5420 bytes the file needs several blocks, which the option below sets apart, so its digest
  // comes out right only if every run is read in order.
  const std::string big = qnx4img::patternBytes(5 * 1024 + 300, 6);
  qnx6img::ImagePlan plan;
  plan.addFile("hello", "hello").mtime(1600000000).owner(7, 8);
  plan.addDirectory("d").mtime(1600000100);
  plan.addFile("d/big", big).mtime(1600000200);
  plan.addSymlink("d/link", "../hello");
  qnx6img::BuildOptions options;
  options.fragment = true; // runs of one block, apart
  std::vector<std::uint8_t> image;
  std::string error;
  ASSERT_TRUE(qnx6img::buildImage(plan, options, image, nullptr, &error)) << error;
  writeImage(dir / "i.qnx6", image);

  const CliRun body = runCli({"bodyfile", "--hash", dir / "i.qnx6"});
  ASSERT_EQ(body.status, 0) << body.err;
  auto lines6 = parseBody(body.out);
  ASSERT_EQ(lines6.count("/hello"), 1u) << body.out;
  ASSERT_EQ(lines6.count("/d/big"), 1u) << body.out;
  ASSERT_EQ(lines6.count("/d"), 1u) << body.out;
  // The well-known MD5 of "hello", so this check rests on no code of the program.
  EXPECT_EQ(lines6["/hello"].md5, "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(lines6["/hello"].size, "5");
  EXPECT_EQ(lines6["/hello"].mtime, "1600000000");
  EXPECT_EQ(lines6["/hello"].uid, "7");
  EXPECT_EQ(lines6["/d/big"].size, std::to_string(big.size()));
  EXPECT_EQ(lines6["/d"].md5, "0");

  const CliRun hashed = runCli({"hash", dir / "i.qnx6", "/", "-c", "md5,sha256"});
  ASSERT_EQ(hashed.status, 0) << hashed.err;
  std::map<std::string, std::vector<std::string>> by; // path: size, md5, sha256
  for (const std::string &l : lines(hashed.out))
    if (l.rfind("%%%%", 0) != 0 && l.rfind("##", 0) != 0 && !l.empty()) {
      // With two digests a row is size, md5, sha256 and path. Neither file name holds a comma, so
      // four columns are exact.
      auto c = columns(l, ',');
      ASSERT_EQ(c.size(), 4u) << l;
      by[c[3]] = {c[0], c[1], c[2]};
    }
  ASSERT_EQ(by.count("/hello"), 1u) << hashed.out;
  ASSERT_EQ(by.count("/d/big"), 1u) << hashed.out;
  EXPECT_EQ(by["/hello"], (std::vector<std::string>{
                              "5", "5d41402abc4b2a76b9719d911017c592",
                              "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"}));
  EXPECT_EQ(by["/d/big"][0], std::to_string(big.size()));
  // Two commands must agree on the same file, each reaching the bytes by its own output path.
  EXPECT_EQ(by["/d/big"][1], lines6["/d/big"].md5);
#ifndef _WIN32
  writeText(dir / "big", big);
  const CliRun md5 = runProgram("/usr/bin/md5sum", {dir / "big"});
  ASSERT_EQ(md5.status, 0);
  EXPECT_EQ(by["/d/big"][1], md5.out.substr(0, 32));
#endif
}

TEST(Hash, OneFileOrOneFolderAndItsFailures) {
  TempDir dir;
  ImagePlan plan;
  plan.addFile("a.txt", "alpha");
  plan.addDirectory("d");
  plan.addFile("d/b.txt", "beta");
  buildTo(dir / "i.qfs", plan);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> names; // the files listed
    std::string err;
  };
  // "d/" shows that a missing leading slash and an extra trailing one change nothing. An unknown
  // digest is a usage error with status 2, unlike a path that is not found, which gives 1.
  const std::vector<Case> cases{
      {{"/a.txt"}, 0, {"/a.txt"}, ""},
      {{"/d"}, 0, {"/d/b.txt"}, ""},
      {{"d/"}, 0, {"/d/b.txt"}, ""},
      {{"/nope"}, 1, {}, "tarnwick-cli: cannot find '/nope': no such entry\n"},
      {{"/", "-c", "crc32"},
       2,
       {},
       "tarnwick-cli: -c crc32: the digests are md5, sha1 and sha256\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"hash", dir / "i.qfs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // The path is what follows the last comma, which holds as long as no name in the plan contains
    // one.
    std::vector<std::string> names;
    for (const std::string &l : lines(run.out))
      if (l.rfind("%%%%", 0) != 0 && l.rfind("##", 0) != 0 && !l.empty())
        names.push_back(l.substr(l.rfind(',') + 1));
    EXPECT_EQ(names, c.names);
  }
}

// Finds the row for one entry and returns its address with the "@", so "/x (deleted) @12:3" gives
// "@12:3", ready to pass to get or info. It returns an empty string when no row matches, which
// callers assert against before using it.
std::string addressIn(const std::string &listing, const std::string &line) {
  for (const std::string &l : lines(listing))
    if (l.rfind(line + " @", 0) == 0)
      return l.substr(line.size() + 1);
  return "";
}

TEST(LsDeleted, ListsRemovedEntriesBesideTheLiveOnesMarkedWithTheirAddress) {
  TempDir dir;
  buildForensic(dir / "i.qfs");
  // Without -d the listing must not mention removed entries at all, so scripts reading plain
  // listings see no change.
  const CliRun plain = runCli({"ls", "-R", dir / "i.qfs"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("deleted"), std::string::npos);

  const CliRun run = runCli({"ls", "-d", "-R", dir / "i.qfs"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string &want :
       {std::string("/gone.txt (deleted-realloc)"), std::string("/fragmented (deleted)"),
        "/" + kLong + " (deleted)", std::string("/dir/gone-too (deleted)"),
        std::string("/$OrphanFiles/orphan-to-be-wit (deleted)")}) {
    SCOPED_TRACE(want);
    const std::string address = addressIn(run.out, want);
    ASSERT_FALSE(address.empty()) << run.out;
    // The first character that is neither "@" nor a digit has to be the colon; in "@12:3" both
    // searches give 3.
    EXPECT_EQ(address.find(':'), address.find_first_not_of("@0123456789"));
  }
  auto all = lines(run.out);
  // Whole lines are compared, so live entries must carry no mark or address. The orphans' folder
  // is listed like a directory, with a slash.
  for (const char *live : {"/kept.txt", "/later.txt", "/link", "/dir/", "/$OrphanFiles/"})
    EXPECT_NE(std::find(all.begin(), all.end(), live), all.end()) << live;

  // One folder alone, and the orphans' folder.
  const CliRun sub = runCli({"ls", "--deleted", dir / "i.qfs", "/dir"});
  ASSERT_EQ(sub.status, 0) << sub.err;
  // The folder's only entry was removed, so one row is the complete listing.
  ASSERT_EQ(lines(sub.out).size(), 1u) << sub.out;
  EXPECT_EQ(lines(sub.out)[0].rfind("/dir/gone-too (deleted) @", 0), 0u);
  const CliRun orphans = runCli({"ls", "-d", dir / "i.qfs", "/$OrphanFiles"});
  ASSERT_EQ(orphans.status, 0) << orphans.err;
  ASSERT_EQ(lines(orphans.out).size(), 1u) << orphans.out;

  const CliRun longForm = runCli({"ls", "-d", "-l", dir / "i.qfs", "/dir"});
  ASSERT_EQ(longForm.status, 0);
  // 1600000800 is 800 seconds after 12:26:40, hence 12:40:00. The mode, owner and size of 11 are
  // still read from the removed inode.
  EXPECT_EQ(longForm.out.rfind("-rw-r--r--   0     0     0         11 2020-09-13T12:40:00Z "
                               "/dir/gone-too (deleted) @",
                               0),
            0u)
      << longForm.out;
}

// Each case runs into its own empty folder and compares every file found there with the expected
// set, so a file too many fails as surely as one missing.
TEST(GetDeleted, CopiesWhatIsFreeAndRefusesWhatIsReused) {
  TempDir dir;
  buildForensic(dir / "i.qfs");
  const CliRun listing = runCli({"ls", "-d", dir / "i.qfs"});
  const std::string fragmented = addressIn(listing.out, "/fragmented (deleted)");
  ASSERT_FALSE(fragmented.empty()) << listing.out;
  struct Case {
    std::vector<std::string> args; // after get --deleted SOURCE
    int status;
    std::map<std::string, std::string> files; // written below out
    std::string err;
  };
  const std::string frag = qnx4img::patternBytes(30 * 512 + 7, 4);
  // Paths and addresses name the same entries. A single file lands under its last name, while -r
  // keeps the folders below the path given: "/" yields dir/gone-too, "/dir" just gone-too. With -r
  // the reused file is reported and the status is 1, but everything else is still copied.
  const std::vector<Case> cases{
      {{"/fragmented"}, 0, {{"fragmented", frag}}, ""},
      {{fragmented}, 0, {{"fragmented", frag}}, ""},
      {{"/dir/gone-too", "/" + kLong},
       0,
       {{"gone-too", "in a folder"}, {kLong, "named by a link"}},
       ""},
      {{"/$OrphanFiles/orphan-to-be-wit"}, 0, {{"orphan-to-be-wit", "no name reaches me"}}, ""},
      {{"/gone.txt"},
       1,
       {},
       "is (deleted-realloc): its blocks are in use again; not copied (--force-realloc copies "
       "it as .realloc)"},
      {{"--force-realloc", "/gone.txt"}, 0, {{"gone.txt.realloc", "reuses them\0\0"}}, ""},
      {{"/kept.txt"}, 1, {}, "'/kept.txt': no removed entry there"},
      {{"-r", "/"},
       1,
       {{"fragmented", frag},
        {"dir/gone-too", "in a folder"},
        {kLong, "named by a link"},
        {"$OrphanFiles/orphan-to-be-wit", "no name reaches me"}},
       "'/gone.txt' @"},
      {{"-r", "/dir"}, 0, {{"gone-too", "in a folder"}}, ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directories(out);
    std::vector<std::string> args{"get", "--deleted"};
    // Options have to stand before the source and paths after it, so the arguments of a case are
    // sorted into two lists, each keeping its order. An address starts with "@" and therefore
    // counts as a path.
    std::vector<std::string> options, paths;
    for (const std::string &a : c.args)
      (a.rfind("-", 0) == 0 ? options : paths).push_back(a);
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir / "i.qfs");
    args.insert(args.end(), paths.begin(), paths.end());
    args.push_back(out.string());
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.err.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Keys are paths relative to the output folder with forward slashes, so they compare equal on
    // every platform.
    std::map<std::string, std::string> got;
    for (const auto &e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file())
        got[fs::relative(e.path(), out).generic_string()] = readText(e.path());
    // The literal in the table ends at its first zero byte when it becomes a string, so it is
    // replaced by one of explicit length. The removed file was 13 bytes: 11 now come from
    // later.txt and two are the zeros after them.
    std::map<std::string, std::string> want = c.files;
    // The reused blocks hold the later file's bytes, then what followed them.
    if (want.count("gone.txt.realloc") != 0)
      want["gone.txt.realloc"] = std::string("reuses them\0\0", 13);
    EXPECT_EQ(got, want);
  }
}

TEST(GetDeleted, KeepsModeAndTimes) {
  TempDir dir;
  buildForensic(dir / "i.qfs");
  fs::create_directories(dir / "out");
  const CliRun run = runCli({"get", "--deleted", dir / "i.qfs", "/dir/gone-too", dir / "out/x"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readText(dir / "out/x"), "in a folder");
  platform::HostEntry host;
  // statHost gives back an error, so false means that the file was found and its fields are filled
  // in.
  ASSERT_FALSE(platform::statHost(dir / "out/x", host));
  // The time the plan gave to dir/gone-too, not the time of copying.
  EXPECT_EQ(host.modifyTime, 1600000800);
#ifndef _WIN32
  EXPECT_EQ(host.perm, 0644);
#endif
}

TEST(GetDeleted, RepeatedNamesInAFolderAreAddressedByTheirSlots) {
  TempDir dir;
  buildForensic(dir / "i.qfs", [](auto &image, auto &layout) {
    std::string error;
    // kept.txt is removed first and renamed second, which leaves two removed entries called
    // "fragmented" in the root. The layout still knows this one as kept.txt.
    ASSERT_TRUE(qnx4img::removal::removeFile(image, layout, "kept.txt", &error)) << error;
    patchName(image, layout, "kept.txt", "fragmented");
  });
  fs::create_directories(dir / "out");
  // The path alone cannot decide between the two, so nothing is copied and the message offers
  // their addresses.
  const CliRun both = runCli({"get", "--deleted", dir / "i.qfs", "/fragmented", dir / "out"});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.err.find("'/fragmented' names 2 removed entries; choose one by its address: @"),
            std::string::npos)
      << both.err;
  EXPECT_FALSE(fs::exists(dir / "out/fragmented"));
}

// A removed entry's name is the image's bytes: one that would be a path
// (a "/" in it is damage on QNX4) or a dot entry never reaches outside
// the target, alone or with -r; it is refused by name and the rest copied.
TEST(GetDeleted, ANameThatWouldLeaveTheTargetIsRefused) {
  struct Case {
    const char *stored;
    const char *reason; // in the message; null: the entry is not listed at all
  };
  // Names with a separator, in either direction of slash, are listed and refused with a reason.
  // The dot entries are taken for no file at all, so they give no message of their own.
  const Case cases[] = {
      {"../../escaped", "the name holds a \"/\""},
      {"../gone-too", "the name holds a \"/\""},
      {"sub/inner", "the name holds a \"/\""},
      {"/abs", "the name holds a \"/\""},
      {"..", nullptr},
      {".", nullptr},
      {"back\\slash", "the name holds a \"\\\""},
  };
  // The entry's address, which its name does not change.
  std::string address;
  {
    // Taken from an image without the changed name, where the entry can still be found by it. All
    // images here are built alike, so the address holds for them too; this folder is gone when the
    // block ends.
    TempDir dir;
    buildForensic(dir / "i.qfs");
    const CliRun listing = runCli({"ls", "-d", dir / "i.qfs", "/dir"});
    address = addressIn(listing.out, "/dir/gone-too (deleted)");
    ASSERT_FALSE(address.empty()) << listing.out;
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    buildForensic(dir / "i.qfs", [&](auto &image, auto &layout) {
      patchName(image, layout, "dir/gone-too", c.stored);
    });
    // The target lies two levels down, so that "../../escaped" would still land within the
    // temporary folder, where the snapshots can see it.
    const fs::path work = dir.path() / "w";
    const fs::path out = work / "out";
    fs::create_directories(out);
    const std::map<std::string, Node> before = snapshot(dir.path(), false);
    const CliRun all = runCli({"get", "--deleted", "-r", dir / "i.qfs", "/", out.string()});
    // The status is 1 even for the dot entries, because the reused gone.txt is refused in every
    // run.
    EXPECT_EQ(all.status, 1) << all.err;
    if (c.reason != nullptr) {
      EXPECT_NE(all.err.find(std::string("'/dir' holds a removed entry that cannot be copied (") +
                             c.reason),
                std::string::npos)
          << all.err;
    }
    // The rest is copied, and nothing written anywhere but below out.
    EXPECT_EQ(readText(out / "fragmented"), qnx4img::patternBytes(30 * 512 + 7, 4));
    std::map<std::string, Node> after = snapshot(dir.path(), false);
    // Drops what was written below the target, which is allowed, and leaves the rest to be
    // compared with the state before. Erasing returns the next position, so the loop must not
    // advance as well.
    for (auto it = after.begin(); it != after.end();)
      it = it->first.rfind("w/out/", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_EQ(after.size(), before.size()) << "written outside the target";
    for (const auto &[path, node] : after)
      EXPECT_EQ(before.count(path), 1u) << path << " was written outside the target";
    // Within the target too, no file name may hold "..", which also catches a name that was
    // altered and then written.
    for (const auto &e : fs::recursive_directory_iterator(out))
      EXPECT_EQ(e.path().filename().string().find(".."), std::string::npos) << e.path();

    // Asked for by its address, alone.
    if (c.reason == nullptr)
      continue;
    // Listed in the folder that holds it, whatever its name holds.
    const CliRun listed = runCli({"ls", "-d", dir / "i.qfs", "/dir"});
    EXPECT_NE(listed.out.find(std::string("/dir/") + c.stored + " (deleted) " + address),
              std::string::npos)
        << listed.out;
    const fs::path one = work / "one";
    fs::create_directories(one);
    // An address picks the entry without its name being parsed as a path, so the refusal has to
    // come from the check on the name the copy would get.
    const CliRun single = runCli({"get", "--deleted", dir / "i.qfs", address, one.string()});
    EXPECT_EQ(single.status, 1) << single.err;
    EXPECT_NE(single.err.find(std::string("cannot be copied under its name (") + c.reason),
              std::string::npos)
        << single.err;
    // The refusal must come before any file is created.
    EXPECT_TRUE(fs::is_empty(one));
  }
}

// Walks the map beside the data: each row says at which offset of the output a run of free blocks
// begins, and the runs must be gapless in the output, ordered on the volume and equal to the
// image's bytes.
TEST(GetUnallocated, EveryFreeBlockInOrderWithItsMap) {
  TempDir dir;
  std::vector<std::uint8_t> image;
  buildForensic(dir / "i.qfs");
  {
    std::ifstream in(dir / "i.qfs", std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  const CliRun run = runCli({"get", "--unallocated", dir / "i.qfs", dir / "free"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string data = readText(dir / "free");
  auto map = lines(readText(dir / "free.map"));
  ASSERT_GE(map.size(), 2u);
  EXPECT_EQ(map[0], "# output_offset block count (blocks of 512 bytes)");
  std::uint64_t expectOffset = 0, lastEnd = 0, blocks = 0;
  for (std::size_t i = 1; i < map.size(); ++i) {
    std::istringstream in(map[i]);
    std::uint64_t offset = 0, block = 0, count = 0;
    in >> offset >> block >> count;
    EXPECT_EQ(offset, expectOffset) << map[i];
    // lastEnd is the first block after the previous run. After block 10 with count 3 it is 13, so
    // the next run starts at 14 or later; one starting at 13 would be the same run cut in two.
    EXPECT_GT(block, lastEnd) << "in order, apart: " << map[i];
    // Checked before the bytes are read, so a row past the end stops the test. Blocks count from
    // 1: block 13 has bit 4 of byte 1 in the bitmap, and a clear bit means free.
    ASSERT_LE((block - 1 + count) * 512, image.size());
    // The bitmap says free, and the bytes are the image's own.
    for (std::uint64_t b = block; b < block + count; ++b)
      EXPECT_EQ(image[qnx4::blockOffset(qnx4::kBitmapFirstBlock) + (b - 1) / 8] &
                    (1u << ((b - 1) % 8)),
                0u)
          << b;
    EXPECT_EQ(data.substr(offset, count * 512),
              std::string(image.begin() + static_cast<std::ptrdiff_t>((block - 1) * 512),
                          image.begin() + static_cast<std::ptrdiff_t>((block - 1 + count) * 512)));
    expectOffset += count * 512;
    lastEnd = block + count;
    blocks += count;
  }
  // Every byte of the output has to be covered by some row of the map.
  EXPECT_EQ(data.size(), blocks * 512);
  // The removed file's blocks are among them.
  EXPECT_NE(data.find(qnx4img::patternBytes(30 * 512 + 7, 4).substr(0, 512)), std::string::npos);
}

TEST(InfoEntry, EveryFieldOfALiveOrRemovedEntryDecodedAndRaw) {
  TempDir dir;
  buildForensic(dir / "i.qfs", [](auto &image, auto &layout) {
    // The chain of a removed file with its second extent block broken.
    ASSERT_TRUE(qnx4img::damage::breakExtentSignature(image, layout, "fragmented", 1));
  });
  const CliRun listing = runCli({"ls", "-d", dir / "i.qfs"});
  const std::string gone = addressIn(listing.out, "/gone.txt (deleted-realloc)");
  ASSERT_FALSE(gone.empty()) << listing.out;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines; // each among the output's lines
    std::string err;
  };
  // Addresses are accepted with or without the "@" and printed without it, hence the substr. The
  // damaged chain turns the state into unrecoverable, yet the extent count of 31 is still read
  // from the inode and extents before the break are shown.
  const std::vector<Case> cases{
      {{"--entry", "/kept.txt"},
       0,
       {"path: /kept.txt", "state: live", "status: 0x01 (used)", "mode: 0100644 (-rw-r--r--)",
        "uid: 100", "gid: 200", "links: 1", "size: 10",
        "ftime: 1600000000 (no documented meaning; not a creation time)",
        "mtime: 1600000000 (2020-09-13T12:26:40Z)", "extents: 1", "extent block: 0 (none)"},
       ""},
      {{"--entry", "/gone.txt"},
       0,
       {"path: /gone.txt", "state: (deleted-realloc)", "status: 0x00 (none; removed)", "links: 0",
        "address: " + gone.substr(1)},
       ""},
      {{"--inode", gone}, 0, {"path: /gone.txt", "state: (deleted-realloc)"}, ""},
      {{"--inode", "2:0"}, 0, {"path: /", "state: live", "address: 2:0"}, ""},
      {{"--entry", "/fragmented"},
       0,
       {"state: (deleted, unrecoverable)", "extents: 31", "extent 2: block 13, 1 blocks"},
       ""},
      {{"--entry", "/nope"}, 1, {}, "tarnwick-cli: cannot find '/nope': no such entry\n"},
      {{"--inode", "@99999:3"},
       1,
       {},
       "tarnwick-cli: cannot find '@99999:3': no entry names that address\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args{"info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir / "i.qfs");
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    auto out = lines(run.out);
    // Each wanted line must match a whole line of the output; other lines may stand around them.
    for (const std::string &want : c.lines)
      EXPECT_NE(std::find(out.begin(), out.end(), want), out.end()) << want << "\n" << run.out;
  }
  // The broken block of the chain is named as such.
  const CliRun frag = runCli({"info", "--entry", "/fragmented", dir / "i.qfs"});
  // The intact first block of the chain and the broken second one have to be told apart in one
  // output.
  EXPECT_NE(frag.out.find("(broken: signature \"IamXblk\" missing)"), std::string::npos)
      << frag.out;
  EXPECT_NE(frag.out.find("(signature ok; next "), std::string::npos) << frag.out;
}

TEST(Json, EveryCommandsDocumentParsesAndSaysWhatTheTextSays) {
  TempDir dir;
  buildForensic(dir / "i.qfs");
  const std::string image = dir / "i.qfs";
  // For commands expected to succeed. Output that is not valid JSON makes the parser throw, which
  // fails the test.
  auto parse = [](const CliRun &run) {
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out);
  };
  {
    auto j = parse(runCli({"ls", "--json", "-d", "-R", image}));
    ASSERT_TRUE(j["entries"].is_array());
    std::map<std::string, nlohmann::json> by;
    // The state is part of the key, because a removed entry may share its path with a live one.
    for (const auto &e : j["entries"])
      by[e["path"].get<std::string>() + "|" + e["state"].get<std::string>()] = e;
    ASSERT_EQ(by.count("/kept.txt|live"), 1u) << j.dump();
    EXPECT_EQ(by["/kept.txt|live"]["size"], 10);
    EXPECT_EQ(by["/kept.txt|live"]["uid"], 100);
    EXPECT_EQ(by["/kept.txt|live"]["kind"], "file");
    EXPECT_EQ(by["/link|live"]["target"], "kept.txt");
    EXPECT_EQ(by["/dir|live"]["kind"], "directory");
    EXPECT_EQ(by.count("/gone.txt|deleted-realloc"), 1u);
    EXPECT_EQ(by.count("/fragmented|deleted"), 1u);
    EXPECT_EQ(by.count("/$OrphanFiles/orphan-to-be-wit|deleted"), 1u);
  }
  {
    auto j = parse(runCli({"ls", "--json", image, "/kept.txt"}));
    ASSERT_EQ(j["entries"].size(), 1u);
    EXPECT_EQ(j["entries"][0]["mtime"], 1600000000);
  }
  {
    auto j = parse(runCli({"info", "--json", image}));
    EXPECT_EQ(j["format"], "QNX4");
    EXPECT_EQ(j["block_size"], 512);
    // Used and free blocks must add up to the whole volume.
    EXPECT_EQ(j["blocks_used"].get<int>() + j["blocks_free"].get<int>(), j["blocks"].get<int>());
    EXPECT_EQ(j["root"]["kind"], "directory");
  }
  {
    auto j = parse(runCli({"info", "--json", "--entry", "/gone.txt", image}));
    EXPECT_EQ(j["state"], "deleted-realloc");
    std::map<std::string, nlohmann::json> fields;
    // The fields come as an array of objects, so they are keyed by name here. ftime is typed as a
    // number and not a time, since its meaning is undocumented.
    for (const auto &f : j["fields"])
      fields[f["name"]] = f;
    EXPECT_EQ(fields["status"]["raw"], 0);
    EXPECT_EQ(fields["mtime"]["type"], "time");
    EXPECT_EQ(fields["mtime"]["raw"], 1600000100);
    EXPECT_EQ(fields["ftime"]["type"], "number");
  }
  {
    fs::create_directories(dir / "copy");
    // Parsed without the helper, because the status is 1 on Windows, where the symbolic link in
    // the image cannot be made.
    const CliRun copied = runCli({"get", "-r", "--json", image, "/", dir / "copy"});
    auto j = nlohmann::json::parse(copied.out);
    EXPECT_EQ(j["files"], 2);  // kept.txt, later.txt
    EXPECT_EQ(j["bytes"], 21); // 10 + 11
    EXPECT_EQ(j["folders"], 1);
#ifdef _WIN32
    // No symbolic links are made there: the summary says so.
    EXPECT_EQ(copied.status, 1);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["links"], 0);
    ASSERT_EQ(j["failures"].size(), 1u);
    EXPECT_NE(j["failures"][0]["message"].get<std::string>().find("symbolic links are not made"),
              std::string::npos);
#else
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["links"], 1);
    EXPECT_TRUE(j["failures"].empty());
#endif
    fs::create_directories(dir / "none");
    // A failing command still prints a whole document, with the failure listed and nothing counted
    // as copied.
    const CliRun failed = runCli({"get", "--json", image, "/nope", dir / "none"});
    EXPECT_EQ(failed.status, 1);
    auto f = nlohmann::json::parse(failed.out);
    EXPECT_EQ(f["ok"], false);
    ASSERT_EQ(f["failures"].size(), 1u);
    EXPECT_EQ(f["failures"][0]["path"], "/nope");
    EXPECT_EQ(f["files"], 0);
  }
  {
    auto j = parse(runCli({"--drive", "0=" SAMPLE_DISK, "scan", "--json"}));
    // Two QNX4 partitions and a QNX6 one.
    ASSERT_EQ(j["partitions"].size(), 3u) << j.dump();
    EXPECT_EQ(j["partitions"][0]["source"], "0:0");
    EXPECT_EQ(j["partitions"][0]["holds"], "QNX4");
    EXPECT_EQ(j["partitions"][2]["holds"], "QNX6");
    // The deep search reads no partition table, yet it has to arrive at the same first sector as
    // the table gives.
    auto deep = parse(runCli({"scan", "--json", "--deep", SAMPLE_DISK}));
    ASSERT_EQ(deep["filesystems"].size(), 3u) << deep.dump();
    EXPECT_EQ(deep["filesystems"][0]["first_sector"], j["partitions"][0]["first_sector"]);
    EXPECT_EQ(deep["filesystems"][0]["confidence"], "sure");
  }
  {
    auto j = parse(runCli({"hash", "--json", "-c", "sha1", image, "/kept.txt"}));
    EXPECT_EQ(j["digests"], nlohmann::json::array({"sha1"}));
    ASSERT_EQ(j["files"].size(), 1u);
    // sha1sum's digest of "kept bytes".
    EXPECT_EQ(j["files"][0]["sha1"], "af8d8d04fd76ce89a67b9d7add92e509f0985c34");
    EXPECT_EQ(j["files"][0]["size"], 10);
  }
}

#ifndef _WIN32 // hashdeep runs here, not under Wine.
// Runs hashdeep's audit of the copied folder against the manifest. Both streams are joined so that
// the verdict and the complaints about unreadable files can be searched together.
std::string audit(const fs::path &manifest, const fs::path &out) {
  const CliRun run = runProgram(HASHDEEP, {"-a", "-k", manifest, "-r", out});
  return run.out + run.err;
}

TEST(GetManifest, HashdeepAuditsTheCopyAgainstIt) {
  TempDir dir;
  struct Case {
    const char *name;
    std::string image;
    std::vector<std::string> args; // between get and DEST
    int status;
    std::vector<std::string> exceptions; // reasons expected in the exceptions file
  };
  // One link that stays inside the copy, one that leaves it, one to nothing, and a file whose
  // extent chain is broken: the last three each belong in the exceptions file.
  ImagePlan links;
  links.addFile("data.bin", qnx4img::patternBytes(5000, 2));
  links.addSymlink("inside", "data.bin");
  links.addSymlink("outside", "/etc/hostname");
  links.addSymlink("dangling", "nothing-here");
  links.addFile("broken", qnx4img::patternBytes(4000, 3));
  qnx4img::Layout layout;
  auto bytes = testsupport::buildImage(links, layoutOptions(1, 2, 0), &layout);
  ASSERT_TRUE(qnx4img::damage::breakExtentSignature(bytes, layout, "broken"));
  writeImage(dir / "links.qfs", bytes);
  ImagePlan many;
  char name[32];
  // A hundred folders of a hundred files. Sizes run from 0 bytes for d00/f00 to 99 * 37 + 99 =
  // 3762 for d99/f99, and each file has its own pattern number.
  for (int d = 0; d < 100; ++d) {
    std::snprintf(name, sizeof name, "d%02d", d);
    many.addDirectory(name);
    for (int f = 0; f < 100; ++f) {
      std::snprintf(name, sizeof name, "d%02d/f%02d", d, f);
      many.addFile(name, qnx4img::patternBytes(static_cast<std::size_t>(d * 37 + f), d * 100 + f));
    }
  }
  buildTo(dir / "many.qfs", many);
  const std::vector<Case> cases{
      {"the sample", SAMPLE_IMAGE, {"-r", SAMPLE_IMAGE, "/"}, 0, {}},
      {"10,000 files", dir / "many.qfs", {"-r", dir / "many.qfs", "/"}, 0, {}},
      {"links and a damaged file",
       dir / "links.qfs",
       {"-r", dir / "links.qfs", "/"},
       1,
       {"a symbolic link that leaves the output folder", "a symbolic link to nothing",
        "cannot copy '/broken'"}},
      {"one file", SAMPLE_IMAGE, {SAMPLE_IMAGE, "/etc/motd"}, 0, {}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / ("out" + std::to_string(n));
    // The manifest lies beside the output folder and not in it, or the audit would meet it as an
    // unknown file. The counter moves on here, after both names have used it.
    const fs::path manifest = dir / ("m" + std::to_string(n++));
    fs::create_directories(out);
    std::vector<std::string> args{"get", "--manifest", manifest};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out.string());
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string list = readText(manifest);
    const std::string exceptions = readText(manifest.string() + ".exceptions");
    // hashdeep follows links and cannot pass a folder whose links dangle or
    // leave it: it names those and nothing else, all of them exceptions.
    const std::string audited = audit(manifest, out);
    if (c.exceptions.empty()) {
      EXPECT_NE(audited.find("hashdeep: Audit passed"), std::string::npos) << audited;
    } else {
      for (const std::string &l : lines(audited)) {
        if (l != "hashdeep: Audit failed" && !l.empty()) {
          // hashdeep writes the path, a colon and its complaint, so the text before the first
          // colon must appear among the exceptions.
          EXPECT_NE(exceptions.find(l.substr(0, l.find(':'))), std::string::npos) << l;
        }
      }
    }
    EXPECT_EQ(list.rfind("%%%% HASHDEEP-1.0\n%%%% size,md5,sha256,filename\n", 0), 0u);
    // Absolute paths, as hashdeep writes them.
    for (const std::string &l : lines(list)) {
      if (l.rfind("%%%%", 0) != 0 && l.rfind("##", 0) != 0) {
        EXPECT_NE(l.find(",/"), std::string::npos) << l;
      }
    }
    // The exceptions file has one header line and then one line per exception, so it exists with a
    // single line even when all went well.
    EXPECT_EQ(lines(exceptions).size(), 1 + c.exceptions.size()) << exceptions;
    for (const std::string &reason : c.exceptions)
      EXPECT_NE(exceptions.find(reason), std::string::npos) << exceptions;
  }
}
#endif

} // namespace
} // namespace clitest
