// Drive names and partition windows on a hand-made whole-disk image.
#include "platform_test_support.h"

#include <cerrno>

using namespace platform_test;

namespace {

constexpr std::uint32_t kSectors = 12; // the image; slot 3 reaches past its end

// Maps drive 1 to a small marked image, so that a test can tell from the bytes it reads which
// sector of the drive a partition offset reached. The other drive numbers stay unmapped unless a
// test maps them.
class DeviceNames : public PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Sector s holds the byte s throughout, so a read shows where it landed.
    std::vector<std::uint8_t> disk(kSectors * 512);
    for (std::size_t i = 0; i < disk.size(); ++i)
      disk[i] = static_cast<std::uint8_t>(i / 512);
    // Each entry is type, first sector and sector count. Partition1 covers sectors 1 to 4 and
    // Partition3 claims 10 to 15; the second entry has no type and the fourth no sectors, so
    // neither is a partition.
    std::vector<std::uint8_t> mbr =
        makeMbr({{0x4D, 1, 4}, {0x00, 5, 2}, {0x4F, 10, 6}, {0x4E, 7, 0}});
    // The table replaces the markers at the front of the image, so the tests look for markers in
    // later sectors.
    std::copy(mbr.begin(), mbr.end(), disk.begin());
    image_ = writeFile("disk.img", disk);
    platform::mapDrive(1, image_);
  }

  Ntdll nt_;
  std::string image_;
};

TEST_F(DeviceNames, PartitionIsTheWindowOfItsSlot) {
  HANDLE part = INVALID_HANDLE_VALUE;
  ASSERT_EQ(nt_.openName("\\Device\\Harddisk1\\Partition1", part), 0);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(part, &size));
  EXPECT_EQ(size.QuadPart, 4 * 512);

  // The 0xEE fill tells bytes that a read left alone from bytes it delivered.
  std::vector<std::uint8_t> buffer(4 * 512, 0xEE);
  ULONG_PTR got = 0;
  // The offset counts from the window's start: byte 512 of a partition that begins at sector 1 is
  // sector 2 of the drive.
  ASSERT_EQ(nt_.readAt(part, buffer.data(), 512, 512, got), 0);
  EXPECT_EQ(got, 512u);
  EXPECT_EQ(buffer[0], 2) << "block 2 of the partition is sector 2 of the drive";
  EXPECT_EQ(buffer[511], 2);

  // Crossing the window's end comes back short; past it, empty.
  ASSERT_EQ(nt_.readAt(part, buffer.data(), 1024, 3 * 512, got), 0);
  // The read asks for 1024 bytes at offset 1536 of a 2048-byte window, so 512 are left, and they
  // come from sector 1 + 3 = 4.
  EXPECT_EQ(got, 512u);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[512], 0xEE) << "nothing of sector 5 may leak in";
#ifdef _WIN32
  // As from a file on Windows: past the end, the end-of-file status.
  const NTSTATUS pastTheEnd = static_cast<NTSTATUS>(0xC0000011u);
#else
  // The POSIX layer reports success here, so a caller sees the end only from the count of 0.
  const NTSTATUS pastTheEnd = 0;
#endif
  ASSERT_EQ(nt_.readAt(part, buffer.data(), 512, 4 * 512, got), pastTheEnd);
  EXPECT_EQ(got, 0u);
  // An offset of 1 TiB must not wrap back into the window when the partition's base is added or
  // the offset is narrowed.
  ASSERT_EQ(nt_.readAt(part, buffer.data(), 512, 1LL << 40, got), pastTheEnd);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(CloseHandle(part));
}

TEST_F(DeviceNames, WindowPastTheDriveEndReadsShort) {
  HANDLE part = INVALID_HANDLE_VALUE;
  ASSERT_EQ(nt_.openName("\\device\\HARDDISK1\\partition3", part), 0) << "names ignore case";
  std::vector<std::uint8_t> buffer(1024);
  ULONG_PTR got = 0;
  // Offset 512 of a window starting at sector 10 is sector 11, the last of the image. The table
  // promises more sectors, but the file has just 512 bytes left.
  ASSERT_EQ(nt_.readAt(part, buffer.data(), 1024, 512, got), 0);
  EXPECT_EQ(got, 512u);
  EXPECT_EQ(buffer[0], 11);
  CloseHandle(part);
}

TEST_F(DeviceNames, NamesWithoutAPartitionFailAsNotFound) {
  const char *names[] = {
      "\\Device\\Harddisk1\\Partition2", // type 0
      "\\Device\\Harddisk1\\Partition4", // sector count 0
      "\\Device\\Harddisk1\\Partition0",
      "\\Device\\Harddisk1\\Partition5",
      "\\Device\\Harddisk0\\Partition1", // drive not mapped
      "\\Device\\Harddisk1\\Partition1x",
      "\\Device\\Harddisk\\Partition1",
      "\\Device\\Harddisk1",
      "\\Device\\Floppy0",
      "\\\\.\\PHYSICALDRIVE0",
      "\\\\.\\C:",
  };
  for (const char *name : names) {
    // Starts as null so that the check for INVALID_HANDLE_VALUE below shows the failed open
    // setting it.
    HANDLE handle = nullptr;
    NTSTATUS status = nt_.openName(name, handle);
    // An NTSTATUS error has its top bit set, which makes it negative as a signed number.
    EXPECT_LT(status, 0) << name;
    EXPECT_EQ(nt_.toDos(status), ERROR_FILE_NOT_FOUND) << name;
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE) << name;
  }
}

TEST_F(DeviceNames, DriveWithoutSignatureHasNoPartitions) {
  std::vector<std::uint8_t> mbr = makeMbr({{0x4D, 1, 1}});
  // The signature is 0x55 at byte 510 and 0xAA at 511. Here the two are swapped, so the entry must
  // be ignored although it is otherwise valid.
  mbr[510] = 0xAA;
  mbr[511] = 0x55;
  // A second sector gives the entry's sector 1 a place in the image, leaving the signature as the
  // one reason for the refusal.
  mbr.resize(1024);
  platform::mapDrive(2, writeFile("swapped.img", mbr));
  HANDLE handle = nullptr;
  EXPECT_EQ(nt_.toDos(nt_.openName("\\Device\\Harddisk2\\Partition1", handle)),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceNames, PhysicalDriveOpensTheWholeImage) {
  HANDLE drive = CreateFileA("\\\\.\\PHYSICALDRIVE1", GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  ASSERT_NE(drive, INVALID_HANDLE_VALUE);
  std::uint8_t sector[512];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(drive, sector, 512, &got, nullptr));
  EXPECT_EQ(got, 512u);
  // The signature's first byte shows that the read came from sector 0, with no partition offset
  // added.
  EXPECT_EQ(sector[510], 0x55);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(drive, &size));
  EXPECT_EQ(size.QuadPart, kSectors * 512);
  CloseHandle(drive);

  HANDLE native = INVALID_HANDLE_VALUE;
  // The native open takes the drive name as well, again without regard to case.
  EXPECT_EQ(nt_.openName("\\\\.\\physicaldrive1", native), 0);
  CloseHandle(native);
}

TEST_F(DeviceNames, UnmappedDrivesAreAbsentOnceAnyIsMapped) {
  for (const char *name :
       {"\\\\.\\PHYSICALDRIVE0", "\\\\.\\PHYSICALDRIVE2", "\\\\.\\PHYSICALDRIVE"}) {
    // Cleared in each round so that the code checked below cannot be left over from the name
    // before.
    SetLastError(0);
    EXPECT_EQ(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
  }
  // The partition name is for the native layer only, as on Windows.
  EXPECT_EQ(CreateFileA("\\Device\\Harddisk1\\Partition1", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                        0, nullptr),
            INVALID_HANDLE_VALUE);
  // A drive is never created or cut through its name.
  EXPECT_EQ(
      CreateFileA("\\\\.\\PHYSICALDRIVE1", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
      INVALID_HANDLE_VALUE);
  // The refused CREATE_ALWAYS must not have truncated the image on its way to failing: it still
  // holds 12 * 512 = 6144 bytes.
  EXPECT_EQ(readAll(image_).size(), kSectors * 512);
}

TEST_F(DeviceNames, MappedDeviceNodeReportsItsSize) {
  POSIX_ONLY("/dev/null stands in for a device node, which Windows does not have");
  // /dev/null stands in for a device: a drive that is there but empty.
  platform::mapDrive(3, "/dev/null");
  HANDLE drive = CreateFileA("\\\\.\\PHYSICALDRIVE3", GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(drive, INVALID_HANDLE_VALUE);
  std::uint8_t sector[512];
  // Starts at 1 so that the 0 below must have been stored by the read.
  DWORD got = 1;
  EXPECT_TRUE(ReadFile(drive, sector, 512, &got, nullptr));
  EXPECT_EQ(got, 0u);
  CloseHandle(drive);
  HANDLE handle = nullptr;
  // The drive yields no first sector, hence no table, and the partition is reported as not found.
  EXPECT_EQ(nt_.toDos(nt_.openName("\\Device\\Harddisk3\\Partition1", handle)),
            ERROR_FILE_NOT_FOUND);
}

TEST(DriveOption, ParsesDriveNumberAndPath) {
  struct Case {
    const char *text;
    bool ok;
    int drive;
    const char *path;
  };
  // The number is one or two digits with no sign or blank, so 0 to 99, and the path must not be
  // empty. The text splits at the first equals sign: 99=a=b is drive 99 with the path a=b.
  const Case cases[] = {
      {"0=/dev/sdb", true, 0, "/dev/sdb"},
      {"3=disk.img", true, 3, "disk.img"},
      {"99=a=b", true, 99, "a=b"},
      {"07=x", true, 7, "x"},
      {"100=x", false, 0, ""},
      {"-1=x", false, 0, ""},
      {"+1=x", false, 0, ""},
      {" 1=x", false, 0, ""},
      {"1 =x", false, 0, ""},
      {"1=", false, 0, ""},
      {"=x", false, 0, ""},
      {"1", false, 0, ""},
      {"x=1", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case &c : cases) {
    // These two values must survive a failed parse, which leaves both outputs untouched.
    int drive = -5;
    std::string path = "unchanged";
    EXPECT_EQ(platform::parseDriveOption(c.text, drive, path), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(drive, c.drive) << c.text;
      EXPECT_EQ(path, c.path) << c.text;
    } else {
      EXPECT_EQ(drive, -5) << c.text;
      EXPECT_EQ(path, "unchanged") << c.text;
    }
  }
}

TEST_F(PlatformTest, SystemDisksSkipVirtualNodesAndSortByName) {
  POSIX_ONLY("/sys/block; Windows numbers its drives itself");
  std::filesystem::path block = dir_ / "block";
  for (const char *name :
       {"sdb", "loop0", "nvme0n1", "ram1", "zram0", "sr0", "fd0", "md127", "dm-0", "sda", "vda"})
    std::filesystem::create_directories(block / name);
  // Of the eleven names the loop, ram, zram, sr, fd, md and dm ones drop out, and the other four
  // come back sorted whatever order the directory gives them in.
  EXPECT_EQ(platform::wholeDiskNames(block.string()),
            (std::vector<std::string>{"nvme0n1", "sda", "sdb", "vda"}));
  // A missing directory gives an empty list, not an exception.
  EXPECT_TRUE(platform::wholeDiskNames((dir_ / "absent").string()).empty());
}

} // namespace
