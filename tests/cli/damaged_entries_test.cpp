// Entries that stand for nothing, and directories refused before they are
// read: ls shows and names them, get skips them by name, and everything
// else is listed and copied.
#include "support.h"

#include <gtest/gtest.h>

#include <functional>

namespace clitest {
namespace {

using qnx4img::ImagePlan;
using qnx4img::Layout;
namespace damage = qnx4img::damage;

// Plants one kind of damage at a time in a fresh copy of a small image, then runs ls -R, ls -l and
// get -r over it and compares status, messages and results. The layout recorded by the builder
// supplies both the slots to damage and the numbers in the expected messages, so the two stay in
// step if the builder moves things.
const std::string kLong = std::string(60, 'l') + ".txt";

// The files "a" and "z" are never damaged and must survive every case, while "again" and the
// 64-character name supply the link entries that get bent.
ImagePlan plan() {
  ImagePlan p;
  p.addDirectory("d");
  p.addFile("d/inner", "inner");
  p.addFile("a", "a");
  p.addFile("twice", "twice");
  p.addHardLink("again", "twice");
  p.addFile(kLong, "long");
  p.addFile("z", "z");
  return p;
}

struct Case {
  const char *label;
  std::function<bool(std::vector<std::uint8_t> &, const Layout &)> plant;
  std::string lost;    // the path named, as ls shows it
  std::string warning; // what ls and get say of it (after "'PATH' ")
};

std::string slotText(std::uint32_t block, std::uint32_t slot) {
  return "(block " + std::to_string(block) + " slot " + std::to_string(slot) + ")";
}

TEST(DamagedEntries, AreShownNamedAndSkippedWhileTheRestGoesOn) {
  TempDir dir;
  Layout layout;
  const auto clean = buildTo("", plan(), {}, &layout);
  const auto &again = layout.entries.at("again");
  const auto &lng = layout.entries.at(kLong);
  const std::string dangling = " holds no live inode";
  const Case cases[] = {
      {"a link to an entry of no links",
       [](auto &image, const Layout &l) { return damage::setLinkCount(image, l, kLong, 0); },
       "/" + kLong,
       "is a link entry whose inode slot " + slotText(lng.entryBlock, lng.entrySlot) + dangling},
      {"a link to itself",
       [](auto &image, const Layout &l) {
         // Writing the entry's own block and slot into its link makes the lookup land on a link
         // entry instead of an inode, so the message names that same slot.
         const auto &p = l.entries.at("again");
         return damage::setLinkIndex(image, l, "again", static_cast<std::uint8_t>(p.linkSlot)) &&
                damage::setLinkBlock(image, l, "again", p.linkBlock);
       },
       "/again",
       "is a link entry whose inode slot " + slotText(again.linkBlock, again.linkSlot) + dangling},
      {"a link to another link",
       [](auto &image, const Layout &l) {
         // Only "again" is bent here; the long name's own link stays whole, which is why just one
         // path is reported as lost.
         const auto &p = l.entries.at(kLong);
         return damage::setLinkIndex(image, l, "again", static_cast<std::uint8_t>(p.linkSlot)) &&
                damage::setLinkBlock(image, l, "again", p.linkBlock);
       },
       "/again",
       "is a link entry whose inode slot " + slotText(lng.linkBlock, lng.linkSlot) + dangling},
      {"a directory on blocks free in the bitmap",
       [](auto &image, const Layout &l) {
         return damage::setBitmapBit(image, l, l.entries.at("d").runs.at(0).first, false);
       },
       "/d/", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    auto image = clean;
    ASSERT_TRUE(c.plant(image, layout));
    const std::string img = dir / "bad.qfs";
    writeImage(img, image);
    // An empty warning marks the directory case, whose message has another form and gets no ";
    // skipped" from get.
    const bool isDir = c.warning.empty();
    const std::string said =
        isDir ? "tarnwick-cli: cannot read directory '/d': the bitmap marks blocks of it free "
                "(damaged); not entered\n"
              : "tarnwick-cli: '" + c.lost + "' " + c.warning + "\n";

    const CliRun ls = runCli({"ls", "-R", img});
    EXPECT_EQ(ls.status, 1) << ls.err;
    EXPECT_EQ(ls.err, said);
    const std::vector<std::string> shown = lines(ls.out);
    for (const std::string &path : {std::string("/a"), std::string("/z"), c.lost})
      EXPECT_NE(std::find(shown.begin(), shown.end(), path), shown.end()) << path << "\n" << ls.out;

    // Without -R only the root is listed, so the refused directory is never entered and the status
    // stays 0, whereas a link without an inode is met in the root itself.
    const CliRun lsLong = runCli({"ls", "-l", img});
    // The directory is named only when it is entered.
    EXPECT_EQ(lsLong.status, isDir ? 0 : 1) << lsLong.err;
    if (!isDir) {
      EXPECT_EQ(lsLong.err, said);
      EXPECT_NE(lsLong.out.find("?--------- "), std::string::npos) << lsLong.out;
    }

    // The case's index, 0 to 3, comes from its address in the array, so the loop variable must
    // stay a reference.
    const fs::path out = dir.path() / ("out-" + std::to_string(&c - cases));
    fs::create_directory(out);
    const CliRun get = runCli({"get", "-r", img, "/", out.string()});
    EXPECT_EQ(get.status, 1) << get.err;
    EXPECT_EQ(get.err,
              isDir ? said : "tarnwick-cli: '" + c.lost + "' " + c.warning + "; skipped\n");
    EXPECT_EQ(readText(out / "a"), "a");
    EXPECT_EQ(readText(out / "z"), "z");
    EXPECT_EQ(fs::exists(out / "d"), !isDir) << "a directory refused unread is not made";
  }
}

} // namespace
} // namespace clitest
