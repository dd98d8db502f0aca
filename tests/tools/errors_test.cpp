// What QNX4 cannot hold is refused with a reason, never built.
#include "support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each case makes one change to a small valid plan or to its options, and the build must fail with
// an error that contains the given text. The Errors suite runs the same body for every case: it
// sets up the plan, applies make, calls qnx4img::buildImage and searches the message for reason. A
// separate test shows the other side, that unusual bytes in a name are accepted and read back
// unchanged.
struct Refused {
  const char *what;
  std::function<void(qnx4img::ImagePlan &, qnx4img::BuildOptions &)> make;
  const char *reason; // part of the error text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refused. Without it a failing case would be printed as raw bytes.
void PrintTo(const Refused &c, std::ostream *os) { *os << c.what; }

class Errors : public testing::TestWithParam<Refused> {};

TEST_P(Errors, AreRefused) {
  qnx4img::ImagePlan plan;
  // Cases rely on these two entries: "twice" adds d/f again, "file as parent" puts an entry below
  // d/f, and "link to a directory" aims at d.
  plan.addDirectory("d").addFile("d/f", "x");
  qnx4img::BuildOptions options;
  GetParam().make(plan, options);
  std::vector<std::uint8_t> image;
  std::string error;
  // The builder is called directly, not through testsupport::buildImage, because the test needs
  // the false result and the error text.
  EXPECT_FALSE(qnx4img::buildImage(plan, options, image, nullptr, &error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

using S = qnx4img::ImagePlan;
using O = qnx4img::BuildOptions;

INSTANTIATE_TEST_SUITE_P(
    Cases, Errors,
    testing::Values(
        Refused{"name of 506 bytes", [](S &s, O &) { s.addFile("d/" + std::string(506, 'n'), ""); },
                "longer than 505"},
        Refused{"long-name file", [](S &s, O &) { s.addFile(".longfilenames", ""); }, "reserved"},
        Refused{"empty path", [](S &s, O &) { s.addFile("", ""); }, "empty path"},
        Refused{"empty component", [](S &s, O &) { s.addFile("d//f", ""); }, "parent"},
        Refused{"leading slash", [](S &s, O &) { s.addFile("/f", ""); }, "empty name"},
        Refused{"trailing slash", [](S &s, O &) { s.addDirectory("d/e/"); }, "empty name"},
        Refused{"NUL in a name", [](S &s, O &) { s.addFile(std::string("a\0b", 3), ""); }, "NUL"},
        Refused{"dot", [](S &s, O &) { s.addFile("d/.", ""); }, "reserved"},
        Refused{"dot dot", [](S &s, O &) { s.addDirectory(".."); }, "reserved"},
        Refused{"root system name", [](S &s, O &) { s.addFile(".inodes", ""); }, "reserved"},
        Refused{"missing parent", [](S &s, O &) { s.addFile("x/f", ""); }, "parent"},
        Refused{"file as parent", [](S &s, O &) { s.addFile("d/f/g", ""); }, "not a directory"},
        Refused{"twice", [](S &s, O &) { s.addFile("d/f", "y"); }, "twice"},
        Refused{"link to nothing", [](S &s, O &) { s.addHardLink("d/h", "d/none"); }, "hard link"},
        Refused{"link to a directory", [](S &s, O &) { s.addHardLink("h", "d"); }, "directory"},
        Refused{"no extents per block", [](S &, O &o) { o.extentsPerBlock = 0; }, "1..60"},
        Refused{"61 extents per block", [](S &, O &o) { o.extentsPerBlock = 61; }, "1..60"},
        Refused{"run length for nothing", [](S &, O &o) { o.runBlocks["d/g"] = 1; }, "not in the"},
        Refused{"more than 2^31 blocks", [](S &, O &o) { o.spareBlocks = 0xFFFFFFFF; }, "2^31"},
        Refused{"more than 65535 extents",
                [](S &s, O &o) {
                  // 65536 blocks in runs of one block need 65536 extents, one more than the 65535
                  // allowed.
                  s.addFile("d/g", std::string(65536 * 512, 'g'));
                  o.maxRunBlocks = 1;
                },
                "65535"}),
    testsupport::CaseName());

TEST(Names, EveryOtherByteIsKept) {
  // Control and high bytes are the reader's problem, not the builder's.
  qnx4img::ImagePlan plan;
  // The literal is split because a hex escape takes every hex digit that follows: "\x7fb" would be
  // read as one escape, not as the byte 0x7f and a "b".
  plan.addFile("a\x7f"
               "b\x80"
               "c",
               "1")
      .addFile(std::string(48, 'z'), "2");
  auto bytes = testsupport::buildImage(plan);
  buildertest::Image img(bytes);
  EXPECT_EQ(img.data(img.find("a\x7f"
                              "b\x80"
                              "c")
                         .inode),
            "1");
  EXPECT_EQ(img.data(img.find(std::string(48, 'z')).inode), "2");
}

} // namespace
