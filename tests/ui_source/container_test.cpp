// The dialog over disk image containers: a drive mapped to an EWF set, and
// containers chosen with Open QFS..., as the programs serve them.
#include "tests/support/dialog_harness.h"

#include "platform/host_files.h"
#include "platform/served_files.h"
#include "sources/container.h"
#include "ui/ids.h"

#include <algorithm>
#include <cstdlib>

namespace uitest {
namespace {

// Noise of the second slot of the EWF disk: it does not compress, so the
// set spans several 1 MiB segment files, and a copy of it reads across them.
constexpr std::size_t kNoiseBytes = 3u << 20;

std::vector<std::uint8_t> namedPartition(const std::string &tag, std::size_t noise = 0) {
  qnx4img::ImagePlan plan;
  plan.addDirectory(tag + "-a");
  plan.addDirectory(tag + "-b");
  plan.addFile(tag + ".txt", "in " + tag + "\n");
  if (noise > 0)
    plan.addFile(tag + ".bin", qnx4img::patternBytes(noise));
  return buildImage(plan).bytes;
}

qnx4img::PartitionPlan slot(std::vector<std::uint8_t> image) {
  qnx4img::PartitionPlan s;
  s.image = std::move(image);
  return s;
}

const char *const kRetry = "As you can see in message bar, operation was unsuccessful.\r\n I will "
                           "retry to get back to previous disk/partition.";

#ifndef _WIN32
void run(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
#endif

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
  std::vector<std::string> roots(const std::string &tag) {
    return {"/" + tag + "-a", "/" + tag + "-b"};
  }
  // Whatever order the builder put the entries in.
  bool listed(const std::string &name) const {
    const std::vector<std::string> names = listNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // The containers are written by the tools of the field. The Windows test
  // program cannot run them: there write_containers.cmake has written them
  // before, from the same plans, into the folder this variable names (read
  // wide, for its non-ASCII name).
#ifdef _WIN32
  fs::path prepared(const std::string &name) {
    const wchar_t *dir = _wgetenv(L"TARNWICK_TEST_CONTAINERS");
    if (dir == nullptr) {
      ADD_FAILURE() << "no TARNWICK_TEST_CONTAINERS";
      return {};
    }
    const fs::path path = fs::path(dir) / name;
    EXPECT_TRUE(fs::exists(path)) << platform::utf8Path(path);
    return path;
  }
  // A disk of slots "first" and "second" (with noise) as a compressed EWF
  // set in 1 MiB segments.
  fs::path ewfDisk() { return prepared("disk.E01"); }
  // A partition "format" in a container of that format.
  fs::path qemuPartition(const std::string &format) { return prepared("part." + format); }
  // Noise in an EWF set of 1 MiB segments, its second file removed.
  fs::path ewfWithoutSecondSegment() {
    const fs::path e01 = prepared("noise.E01");
    EXPECT_FALSE(fs::exists(fs::path(e01).replace_extension(".E02")));
    return e01;
  }
#else
  fs::path ewfOf(const fs::path &raw, const std::string &name, const std::string &options) {
    run(std::string(EWFACQUIRESTREAM) + " -q " + options + " -t '" + (m_dir / name).string() +
        "' < '" + raw.string() + "' > /dev/null");
    return m_dir / (name + ".E01");
  }
  fs::path ewfDisk() {
    writeBytes(m_dir / "disk.raw",
               qnx4img::buildDisk(
                   {slot(namedPartition("first")), slot(namedPartition("second", kNoiseBytes))}));
    const fs::path e01 = ewfOf(m_dir / "disk.raw", "disk", "-c deflate:best -S 1MiB");
    EXPECT_TRUE(fs::exists(m_dir / "disk.E02"));
    return e01;
  }
  fs::path qemuPartition(const std::string &format) {
    writeBytes(m_dir / "part.raw", namedPartition(format));
    const fs::path out = m_dir / ("image." + format);
    run(std::string(QEMU_IMG) + " convert -f raw -O " + format + " '" +
        (m_dir / "part.raw").string() + "' '" + out.string() + "'");
    return out;
  }
  fs::path ewfWithoutSecondSegment() {
    const std::string noise = qnx4img::patternBytes(kNoiseBytes, 4);
    writeBytes(m_dir / "noise.raw", std::vector<std::uint8_t>(noise.begin(), noise.end()));
    const fs::path e01 = ewfOf(m_dir / "noise.raw", "noise", "-S 1MiB");
    fs::remove(m_dir / "noise.E02");
    return e01;
  }
#endif
};

TEST_F(ContainerTest, ADriveMappedToAnEwfSetShowsItsPartitions) {
  mapDrive(0, ewfDisk());
  open();
  EXPECT_EQ(treeItems(), roots("first"));
  choose(IDC_PARTITION, 1);
  click(IDC_GO);
  EXPECT_EQ(treeItems(), roots("second"));
  ASSERT_TRUE(selectDir("/"));
  EXPECT_TRUE(listed("second.txt"));
  // Its chunks read from every segment file, in order.
  const fs::path out = m_dir / "out";
  fs::create_directory(out);
  m_dlg->m_nCopyMode = 0;
  m_dlg->UpdateData(false);
  selectRows({"second.bin"});
  wxTEST_DIALOG(click(IDC_COPY), wxExpectModal<wxDirDialog>(platform::utf8Path(out)));
  const std::string copied = readWhole(out / "second.bin");
  EXPECT_TRUE(copied == qnx4img::patternBytes(kNoiseBytes)) << copied.size() << " bytes";
}

TEST_F(ContainerTest, OpenQfsTakesAContainerOfOnePartition) {
  writeBytes(m_dir / "disk.raw", qnx4img::buildDisk({slot(namedPartition("disk"))}));
  mapDrive(0, m_dir / "disk.raw");
  open();
  // A tree of its own in each, so that each open shows it was that file.
  for (const std::string format : {"qcow2", "vmdk", "vhdx"}) {
    SCOPED_TRACE(format);
    const fs::path image = qemuPartition(format);
    wxTEST_DIALOG(click(IDC_OPEN_QFS),
                  ExpectFileDialog("Open File...", "", "", platform::utf8Path(image)));
    EXPECT_EQ(treeItems(), roots(format));
    ASSERT_TRUE(selectDir("/"));
    EXPECT_TRUE(listed(format + ".txt"));
  }
}

// The message bar says which file of the set is missing, by the name the
// library was given: absolute, in the system's separators.
TEST_F(ContainerTest, AnEwfSetWithoutASegmentSaysWhichFile) {
  writeBytes(m_dir / "disk.raw", qnx4img::buildDisk({slot(namedPartition("disk"))}));
  mapDrive(0, m_dir / "disk.raw");
  open();
  const fs::path e01 = ewfWithoutSecondSegment();
  const fs::path e02 = fs::absolute(fs::path(e01).replace_extension(".E02")).make_preferred();
  wxTEST_DIALOG(click(IDC_OPEN_QFS),
                ExpectFileDialog("Open File...", "", "", platform::utf8Path(e01)),
                ExpectMessage(kRetry, wxOK, wxOK));
  const std::string status = m_dlg->m_strStatus.utf8_string();
  EXPECT_NE(status.find("segment file '" + platform::utf8Path(e02) + "' is missing"),
            std::string::npos)
      << status;
  EXPECT_EQ(treeItems(), roots("disk"));
}

} // namespace
} // namespace uitest
