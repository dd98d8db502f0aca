// The claimed-runs set: overlaps refused in any order of claims.
#include "reader/run_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

TEST(RunSet, RefusesEveryOverlapWhateverOrderTheRunsCameIn) {
  using Claims = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    const char *name;
    Claims before; // all accepted
    std::uint64_t first, count;
    bool accepted;
  };
  // A run covers first up to, but not including, first + count. With 30 to 34 claimed, 15 for 15
  // ends at 29 and fits, while 15 for 16 reaches 30 and is refused. The last row is refused with
  // nothing claimed before it, as its end would wrap round to 2.
  const Case cases[] = {
      {"rising, with gaps", {{10, 5}, {20, 5}}, 30, 5, true},
      {"rising, touching", {{10, 5}, {15, 5}}, 20, 5, true},
      {"falling, with gaps", {{30, 5}, {20, 5}}, 10, 5, true},
      {"into the gap between rising runs", {{10, 5}, {30, 5}}, 15, 15, true},
      {"repeating the last", {{10, 5}, {20, 5}}, 20, 5, false},
      {"ending inside the last", {{10, 5}, {20, 5}}, 17, 4, false},
      {"reaching into the next", {{10, 5}, {30, 5}}, 15, 16, false},
      {"inside a run claimed out of order", {{30, 5}, {10, 5}}, 31, 1, false},
      {"over a run claimed out of order", {{30, 5}, {10, 5}, {40, 5}}, 28, 10, false},
      {"starting in an out-of-order run", {{30, 5}, {10, 5}, {40, 5}}, 34, 3, false},
      {"past every run", {{30, 5}, {10, 5}, {40, 5}}, 45, 3, true},
      {"wrapping past 2^64", {}, ~std::uint64_t{0} - 1, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunSet runs;
    for (auto [first, count] : c.before)
      ASSERT_TRUE(runs.claim(first, count)) << first;
    const std::size_t held = runs.size();
    EXPECT_EQ(runs.claim(c.first, c.count), c.accepted);
    // The size is compared only after a refusal, since an accepted claim may merge or add an
    // entry.
    if (!c.accepted) {
      EXPECT_EQ(runs.size(), held) << "a refused claim holds nothing";
    }
  }
}

TEST(RunSet, TouchingRunsInFileOrderCostOneEntry) {
  RunSet runs;
  // The runs join up to cover 100 to 3099, so 2000 is taken and 3100 is the first free block.
  for (std::uint64_t i = 0; i < 1000; ++i)
    ASSERT_TRUE(runs.claim(100 + 3 * i, 3));
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs.claim(2000, 1));
  EXPECT_TRUE(runs.claim(3100, 1));
}

// One directory's claims kept apart from a mount's: refused where they meet
// the mount's, entered whole or not at all.
TEST(RunSet, ClaimsAgainstSettledRunsAreEnteredWholeOrNotAtAll) {
  RunSet mount;
  ASSERT_TRUE(mount.claim(100, 10));
  // Claims on dir are checked against mount but stay out of it until claimAll, so mount must
  // outlive dir.
  RunSet dir(&mount);
  EXPECT_FALSE(dir.claim(105, 1)) << "a run the mount holds";
  EXPECT_TRUE(dir.claim(110, 5));
  EXPECT_TRUE(dir.claim(50, 5));
  EXPECT_FALSE(dir.claim(112, 1)) << "a run of its own";
  EXPECT_TRUE(mount.claimAll(dir));
  EXPECT_EQ(mount.size(), 2u) << "110 touches the mount's run and merges";
  EXPECT_FALSE(mount.claim(52, 1));

  RunSet meets;
  ASSERT_TRUE(meets.claim(200, 5));
  // This set knows nothing of mount, so 113 is accepted here and meets mount's 100 to 114 only in
  // claimAll. Had 200 been entered before that refusal, the last claim would fail.
  ASSERT_TRUE(meets.claim(113, 1));
  const std::size_t held = mount.size();
  EXPECT_FALSE(mount.claimAll(meets));
  EXPECT_EQ(mount.size(), held);
  EXPECT_TRUE(mount.claim(200, 5)) << "a refused set claims nothing";
}

} // namespace
