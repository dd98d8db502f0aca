// Paths found through the volume layer as the commands walk them: under a
// walk's claims, with the listings on the way kept, links followed inside.
#include "volume/lookup.h"

#include "tests/support/test_support.h"
#include "tools/qnx4img/image_builder.h"
#include "volume/names.h"
#include "volume/open_volume.h"

#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;
using volume::Miss;

struct Opened {
  std::unique_ptr<volume::RawSource> source;
  std::unique_ptr<volume::Volume> volume;
};

Opened openBuilt(const TempDir &dir, const qnx4img::ImagePlan &plan) {
  testsupport::writeImage(dir / "image", testsupport::buildImage(plan));
  auto source = volume::RawSource::open(dir / "image");
  EXPECT_TRUE(source);
  auto opened = volume::openVolume(**source, 0);
  EXPECT_TRUE(opened) << opened.failure().detail;
  return {std::move(*source), std::move(*opened)};
}

qnx4img::ImagePlan tree() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("d").addFile("d/f", "data").addDirectory("d/e");
  plan.addSymlink("d/up", "..").addSymlink("abs", "/d/f").addSymlink("rel", "d/e");
  plan.addSymlink("loop", "loop");
  return plan;
}

TEST(Lookup, PathsFindTheirEntriesOrSayWhyNot) {
  struct Case {
    const char *path;
    bool followLast;
    const char *found; // null: not found
    Miss miss;
    const char *at;
  };
  const Case cases[] = {
      {"/", false, "/", Miss::None, ""},
      {"d/./f", false, "/d/f", Miss::None, ""},
      // The root and d passed twice: their kept listings serve again where
      // a second read would meet the walk's own claims.
      {"/d/../d/f", false, "/d/f", Miss::None, ""},
      {"/d/up/d/up/d/e", false, "/d/e", Miss::None, ""},
      {"/..", false, "/", Miss::None, ""},
      {"/abs", true, "/d/f", Miss::None, ""},
      {"/abs", false, "/abs", Miss::None, ""},
      {"/rel/", false, "/d/e", Miss::None, ""},
      {"/abs/", false, nullptr, Miss::NotADirectoryAtEnd, "/d/f"},
      {"/d/f/x", false, nullptr, Miss::NotADirectory, "/d/f"},
      {"/d/nope", false, nullptr, Miss::NoSuchEntry, "/d/nope"},
      {"/loop", true, nullptr, Miss::TooManyLinks, "/loop"},
      {"/loop", false, "/loop", Miss::None, ""},
  };
  TempDir dir;
  Opened opened = openBuilt(dir, tree());
  ASSERT_TRUE(opened.volume);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // As a command does: one walk, its listings kept from its first step.
    volume::Listings listings(*opened.volume);
    opened.volume->beginWalk();
    const volume::Found found = volume::lookup(listings, c.path, c.followLast);
    opened.volume->endWalk();
    EXPECT_EQ(found.miss, c.miss) << (found.failure ? found.failure->detail : "");
    if (c.found == nullptr) {
      EXPECT_FALSE(found.entry);
      EXPECT_EQ(found.at, c.at);
      continue;
    }
    ASSERT_TRUE(found.entry);
    EXPECT_EQ(found.path, c.found);
    EXPECT_EQ(found.isRoot, std::string(c.found) == "/");
  }
}

TEST(Lookup, AKeptListingIsNotReadAgainAndAForgottenOneIsUnderTheClaims) {
  TempDir dir;
  Opened opened = openBuilt(dir, tree());
  ASSERT_TRUE(opened.volume);
  volume::Volume &v = *opened.volume;
  volume::Listings listings(v);
  v.beginWalk();
  auto first = listings.of(v.root(), "/");
  ASSERT_TRUE(first) << first.failure().detail;
  auto kept = listings.of(v.root(), "/");
  ASSERT_TRUE(kept) << kept.failure().detail;
  EXPECT_EQ(kept->entries.size(), first->entries.size());
  // Read a second time in the same walk, the root's blocks are claimed.
  listings.forget(v.root());
  auto again = listings.of(v.root(), "/");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.failure().kind, volume::FailureKind::Refused);
  EXPECT_EQ(again.failure().path, "/");
  v.endWalk();
  // Outside a walk nothing is claimed.
  EXPECT_TRUE(listings.of(v.root(), "/"));
}

} // namespace

namespace {

// Names that come to one text, in directory order: the later ones get a
// suffix that no name of the directory holds already; a copy's name keeps
// the stored name's own text.
TEST(Names, DisplayNamesAreUniqueInTheirDirectory) {
  struct Case {
    const char *stored;
    const char *shown;
    const char *host;
  };
  const Case cases[] = {
      {"a", "a", "a"},
      {"a", "a~3", "a~3"}, // "a~2" is a name of its own below
      {"a~2", "a~2", "a~2"},
      {"\xE9", "\xC3\xA9", "\xC3\xA9"}, // ISO 8859-1, shown as U+00E9
      {"\xC3\xA9", "\xC3\xA9~2", "\xC3\xA9~2"},
      {"b\x01", "b?", "b\x01"},
      {".", ".", "."},
      {".", ".", "."},
  };
  std::vector<volume::Entry> entries;
  for (const Case &c : cases) {
    entries.emplace_back();
    entries.back().storedName = c.stored;
  }
  volume::assignDisplayNames(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].displayName, cases[i].shown);
    EXPECT_EQ(volume::hostName(entries[i]), cases[i].host);
  }
}

} // namespace
