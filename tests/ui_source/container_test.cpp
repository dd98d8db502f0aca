// The dialog over disk image containers: a drive mapped to an EWF set, and
// containers chosen with Open QFS..., as the programs serve them.
#include "tests/support/dialog_harness.h"

#include "platform/served_files.h"
#include "sources/container.h"
#include "ui/ids.h"

#include <cstdlib>

namespace uitest {
namespace {

const char *const kRetry = "As you can see in message bar, operation was unsuccessful.\r\n I will "
                           "retry to get back to previous disk/partition.";

std::vector<std::uint8_t> namedPartition(const std::string &tag) {
  qnx4img::ImagePlan plan;
  plan.addDirectory(tag + "-a");
  plan.addDirectory(tag + "-b");
  plan.addFile(tag + ".txt", "in " + tag + "\n");
  return buildImage(plan).bytes;
}

qnx4img::PartitionPlan slot(std::vector<std::uint8_t> image) {
  qnx4img::PartitionPlan s;
  s.image = std::move(image);
  return s;
}

void run(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class ContainerTest : public DialogTest {
protected:
  void SetUp() override {
    sources::serveContainers();
    DialogTest::SetUp();
  }
  void TearDown() override {
    DialogTest::TearDown();
    platform::installFileServer({});
  }
  fs::path ewfOf(const fs::path &raw, const std::string &name, const std::string &options) {
    run(std::string(EWFACQUIRESTREAM) + " -q " + options + " -t '" + (m_dir / name).string() +
        "' < '" + raw.string() + "' > /dev/null");
    return m_dir / (name + ".E01");
  }
  fs::path qemuOf(const fs::path &raw, const std::string &format) {
    const fs::path out = m_dir / ("image." + format);
    run(std::string(QEMU_IMG) + " convert -f raw -O " + format + " '" + raw.string() + "' '" +
        out.string() + "'");
    return out;
  }
  std::vector<std::string> roots(const std::string &tag) {
    return {"/" + tag + "-a", "/" + tag + "-b"};
  }
};

TEST_F(ContainerTest, ADriveMappedToAnEwfSetShowsItsPartitions) {
  writeBytes(m_dir / "disk.raw",
             qnx4img::buildDisk({slot(namedPartition("first")), slot(namedPartition("second"))}));
  mapDrive(0, ewfOf(m_dir / "disk.raw", "disk", "-c deflate:best"));
  open();
  EXPECT_EQ(treeItems(), roots("first"));
  choose(IDC_PARTITION, 1);
  click(IDC_GO);
  EXPECT_EQ(treeItems(), roots("second"));
  ASSERT_TRUE(selectDir("/"));
  EXPECT_EQ(listNames().back(), "second.txt");
}

TEST_F(ContainerTest, OpenQfsTakesAContainerOfOnePartition) {
  writeBytes(m_dir / "disk.raw", qnx4img::buildDisk({slot(namedPartition("disk"))}));
  mapDrive(0, m_dir / "disk.raw");
  open();
  // A tree of its own in each, so that each open shows it was that file.
  for (const std::string format : {"qcow2", "vmdk", "vhdx"}) {
    SCOPED_TRACE(format);
    writeBytes(m_dir / "part.raw", namedPartition(format));
    const fs::path image = qemuOf(m_dir / "part.raw", format);
    wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", image.string()));
    EXPECT_EQ(treeItems(), roots(format));
    ASSERT_TRUE(selectDir("/"));
    EXPECT_EQ(listNames().back(), format + ".txt");
  }
}

// The message bar says which file of the set is missing.
TEST_F(ContainerTest, AnEwfSetWithoutASegmentSaysWhichFile) {
  writeBytes(m_dir / "disk.raw", qnx4img::buildDisk({slot(namedPartition("disk"))}));
  mapDrive(0, m_dir / "disk.raw");
  open();
  // Noise does not compress: the set spans several segment files.
  const std::string noise = qnx4img::patternBytes(3u << 20, 4);
  writeBytes(m_dir / "noise.raw", std::vector<std::uint8_t>(noise.begin(), noise.end()));
  const fs::path e01 = ewfOf(m_dir / "noise.raw", "noise", "-S 1MiB");
  fs::remove(m_dir / "noise.E02");
  wxTEST_DIALOG(click(IDC_OPEN_QFS), ExpectFileDialog("Open File...", "", "", e01.string()),
                ExpectMessage(kRetry, wxOK, wxOK));
  const std::string status = m_dlg->m_strStatus.utf8_string();
  EXPECT_NE(status.find("segment file '" + (m_dir / "noise.E02").string() + "' is missing"),
            std::string::npos)
      << status;
  EXPECT_EQ(treeItems(), roots("disk"));
}

} // namespace
} // namespace uitest
