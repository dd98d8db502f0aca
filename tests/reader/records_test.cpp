// Decoding the on-disk records from labelled bytes.
#include "qnx4/dir_node.h"
#include "qnx4/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Slot = std::array<std::uint8_t, 64>;
using Block = std::array<std::uint8_t, 512>;

// Stores the low byte first by shifting, so the bytes are the same on a host of either byte order:
// 0x0405 becomes 05 04.
void put16(std::uint8_t *at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t *at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An inode entry with a distinct value in every field.
Slot labelledInode() {
  // Bytes not set below stay zero. Because the values differ, a field read from the wrong offset
  // or with its bytes swapped fails its own check.
  Slot s{};
  std::memcpy(s.data() + 0, "exactly16chars__", 16); // fileName, no NUL
  put32(s.data() + 16, 0x11223344);                  // size
  put32(s.data() + 20, 0x00000101);                  // firstExtent.firstBlock
  put32(s.data() + 24, 0x00000202);                  // firstExtent.blockCount
  put32(s.data() + 28, 0x00000303);                  // extentBlock
  put32(s.data() + 32, 0xA0A0A0A1);                  // fileTime
  put32(s.data() + 36, 0xA0A0A0A2);                  // modifyTime
  put32(s.data() + 40, 0xA0A0A0A3);                  // accessTime
  put32(s.data() + 44, 0xA0A0A0A4);                  // statusTime
  put16(s.data() + 48, 0x0405);                      // extentCount
  put16(s.data() + 50, 0x81ED);                      // mode: regular, 0755
  put16(s.data() + 52, 0x0607);                      // uid
  put16(s.data() + 54, 0x0809);                      // gid
  put16(s.data() + 56, 0x0A0B);                      // linkCount
  // Only the first and last of the four reserved bytes are set, which pins both ends of the field;
  // 59 and 60 stay zero.
  s[58] = 0xC1;                                      // reserved
  s[61] = 0xC4;
  s[62] = 0xD1; // file type
  s[63] = 0x01; // status: used, inode form
  return s;
}

TEST(Records, InodeEntryDecodesEveryFieldLittleEndian) {
  Slot s = labelledInode();
  qnx4::InodeEntry e = qnx4::decodeInodeEntry(s.data());
  // The length is given because the name fills its field and has no NUL to stop at.
  EXPECT_EQ(std::string(e.fileName, 16), "exactly16chars__");
  EXPECT_EQ(e.size, 0x11223344u);
  EXPECT_EQ(e.firstExtent.firstBlock, 0x101u);
  EXPECT_EQ(e.firstExtent.blockCount, 0x202u);
  EXPECT_EQ(e.extentBlock, 0x303u);
  EXPECT_EQ(e.fileTime, 0xA0A0A0A1u);
  EXPECT_EQ(e.modifyTime, 0xA0A0A0A2u);
  EXPECT_EQ(e.accessTime, 0xA0A0A0A3u);
  EXPECT_EQ(e.statusTime, 0xA0A0A0A4u);
  EXPECT_EQ(e.extentCount, 0x0405u);
  EXPECT_EQ(e.mode, 0x81EDu);
  EXPECT_EQ(e.uid, 0x0607u);
  EXPECT_EQ(e.gid, 0x0809u);
  EXPECT_EQ(e.linkCount, 0x0A0Bu);
  EXPECT_EQ(e.reserved[0], 0xC1u);
  EXPECT_EQ(e.reserved[3], 0xC4u);
  EXPECT_EQ(e.fileType, 0xD1u);
  EXPECT_EQ(e.status, 0x01u);
  EXPECT_FALSE(qnx4::isLinkSlot(s.data()));
  EXPECT_FALSE(qnx4::isEmptySlot(s.data()));
}

TEST(Records, LinkEntryDecodesItsFortyEightByteName) {
  Slot s{};
  const std::string name(48, 'L');
  std::memcpy(s.data(), name.data(), 48); // no NUL: the name ends with the field
  put32(s.data() + 48, 0x01020304);       // inodeBlock
  s[52] = 5;                              // inodeIndex
  // The spare bytes run from 53 to 62, so byte 62 is read back below as spare[9].
  s[53] = 0xEE;                           // spare
  s[62] = 0xEF;
  s[63] = 0x08; // status: link form
  qnx4::LinkEntry l = qnx4::decodeLinkEntry(s.data());
  EXPECT_EQ(std::string(l.linkName, 48), name);
  EXPECT_EQ(l.inodeBlock, 0x01020304u);
  EXPECT_EQ(l.inodeIndex, 5u);
  EXPECT_EQ(l.spare[0], 0xEEu);
  EXPECT_EQ(l.spare[9], 0xEFu);
  EXPECT_EQ(l.status, 0x08u);
  EXPECT_TRUE(qnx4::isLinkSlot(s.data()));
}

TEST(Records, EmptySlotIsTheFirstByteOnly) {
  Slot s = labelledInode();
  // The rest of the slot, its status included, is still that of a used entry, yet a zero first
  // byte alone makes it empty. A space, 0x20, does not.
  s[0] = 0;
  EXPECT_TRUE(qnx4::isEmptySlot(s.data()));
  s[0] = 0x20;
  EXPECT_FALSE(qnx4::isEmptySlot(s.data()));
  // Only bit 0x08 of the status tells the link form.
  s[63] = 0xF7;
  // 0xF7 has every bit set except 0x08, and 0x09 below has that bit along with 0x01, so neither
  // answer can come from comparing the whole byte.
  EXPECT_FALSE(qnx4::isLinkSlot(s.data()));
  s[63] = 0x09;
  EXPECT_TRUE(qnx4::isLinkSlot(s.data()));
}

// The extents start at byte 16 and take 8 bytes each, so the last one, number 59, fills bytes 488
// to 495 and the signature follows directly at 496.
Block labelledExtentBlock() {
  Block b{};
  put32(b.data() + 0, 0x00000777); // nextBlock
  put32(b.data() + 4, 0x00000666); // prev
  b[8] = 60;                       // count
  put32(b.data() + 12, 0x1234);    // blocks covered
  for (std::uint32_t i = 0; i < 60; ++i) {
    put32(b.data() + 16 + i * 8, 1000 + i);
    put32(b.data() + 20 + i * 8, 1 + i);
  }
  // Eight bytes are copied for seven letters: the literal's own NUL lands on byte 503 and is part
  // of the signature.
  std::memcpy(b.data() + 496, "IamXblk", 8);
  put32(b.data() + 504, 0x55);
  put32(b.data() + 508, 0x66);
  return b;
}

TEST(Records, ExtentBlockDecodesAllSixtyExtents) {
  Block b = labelledExtentBlock();
  qnx4::ExtentBlock x = qnx4::decodeExtentBlock(b.data());
  EXPECT_EQ(x.nextBlock, 0x777u);
  EXPECT_EQ(x.prevBlock, 0x666u);
  EXPECT_EQ(x.count, 60u);
  EXPECT_EQ(x.blocksCovered, 0x1234u);
  EXPECT_EQ(x.extents[0].firstBlock, 1000u);
  EXPECT_EQ(x.extents[0].blockCount, 1u);
  EXPECT_EQ(x.extents[59].firstBlock, 1059u);
  EXPECT_EQ(x.extents[59].blockCount, 60u);
  EXPECT_EQ(x.firstExtent.firstBlock, 0x55u);
  EXPECT_EQ(x.firstExtent.blockCount, 0x66u);
  EXPECT_TRUE(qnx4::hasValidSignature(x));
}

// Each case changes one byte of a freshly built block, so a refusal can only come from that byte.
// Byte 504 already belongs to the first extent stored after the signature.
TEST(Records, SignatureNeedsTheSevenLettersAndTheirNul) {
  struct {
    const char *what;
    std::size_t at;
    std::uint8_t value;
    bool valid;
  } cases[] = {
      {"as built", 496, 'I', true},        {"byte 503 not NUL", 503, 'X', false},
      {"first letter", 496, 'i', false},   {"last letter", 502, 'K', false},
      {"letter cut short", 502, 0, false}, {"bytes after 503 play no part", 504, 0xFF, true},
  };
  for (const auto &c : cases) {
    Block b = labelledExtentBlock();
    b[c.at] = c.value;
    EXPECT_EQ(qnx4::hasValidSignature(qnx4::decodeExtentBlock(b.data())), c.valid) << c.what;
  }
}

// Encoding is decoding backwards: every byte of a record, spare and unknown
// ones too, comes back where it was.
TEST(Records, EachRecordEncodesBackToItsBytes) {
  Slot inode = labelledInode();
  Slot link{};
  std::memcpy(link.data(), std::string(48, 'L').data(), 48);
  put32(link.data() + 48, 0x01020304);
  link[52] = 5;
  // The sum wraps in a byte: 0xE0 + 53 gives 0x15 and 0xE0 + 62 gives 0x1E. The ten spare bytes
  // are therefore all different and none is zero, so a lost or moved one shows.
  for (std::size_t i = 53; i < 63; ++i)
    link[i] = static_cast<std::uint8_t>(0xE0 + i);
  link[63] = 0x08;
  Block extents = labelledExtentBlock();
  extents[9] = 0x91; // spare
  extents[11] = 0x93;

  Slot out{};
  qnx4::encodeInodeEntry(qnx4::decodeInodeEntry(inode.data()), out.data());
  EXPECT_EQ(out, inode);
  // The buffer is filled with a value that the expected record does not contain, so any byte the
  // encoder fails to write breaks the comparison. The extent block below is treated the same way.
  out.fill(0xAA);
  qnx4::encodeLinkEntry(qnx4::decodeLinkEntry(link.data()), out.data());
  EXPECT_EQ(out, link);
  Block block;
  block.fill(0xAA);
  qnx4::encodeExtentBlock(qnx4::decodeExtentBlock(extents.data()), block.data());
  EXPECT_EQ(block, extents);

  // The root block's four entries, slots 4..7 left alone.
  Block root;
  root.fill(0x5A);
  for (std::size_t slot = 0; slot < 4; ++slot) {
    Slot s = labelledInode();
    // The first letter of the name tells the four entries apart, '0' to '3', so altboot starting
    // with '3' shows that it is read from the fourth slot.
    s[0] = static_cast<std::uint8_t>('0' + slot);
    std::memcpy(root.data() + slot * 64, s.data(), 64);
  }
  Block written;
  // Starts with the same fill as root, so the comparison of whole blocks also fails if the encoder
  // touches bytes 256 to 511.
  written.fill(0x5A);
  qnx4::encodeRootBlock(qnx4::decodeRootBlock(root.data()), written.data());
  EXPECT_EQ(written, root);
  EXPECT_EQ(qnx4::decodeRootBlock(root.data()).altboot.fileName[0], '3');
}

TEST(Records, ALinkCarriesItsLongNameBlockInBytes53To56) {
  // The block number is stored low byte first in the first four spare bytes, 0D at 53 up to 0A at
  // 56. Byte 57 is the next spare one and must keep its zero.
  qnx4::LinkEntry link{};
  qnx4::setLongNameBlock(link, 0x0A0B0C0D);
  EXPECT_EQ(qnx4::longNameBlockOf(link), 0x0A0B0C0Du);
  Slot s{};
  qnx4::encodeLinkEntry(link, s.data());
  EXPECT_EQ(s[53], 0x0D);
  EXPECT_EQ(s[56], 0x0A);
  EXPECT_EQ(s[57], 0);
}

TEST(Records, LongNameRecordsHoldOneToFiveHundredFiveBytes) {
  // Six bytes come before the name and a NUL after it, so 505 is the longest that fits: 6 + 505 +
  // 1 = 512. With 506 there is no room for the NUL.
  const struct {
    std::size_t length;
    bool encodes;
  } cases[] = {{0, false}, {1, true}, {49, true}, {505, true}, {506, false}};
  for (const auto &c : cases) {
    const std::string name(c.length, 'n');
    Block b;
    b.fill(0xAA);
    EXPECT_EQ(qnx4::encodeLongNameRecord(name, b.data()), c.encodes) << c.length;
    if (!c.encodes) {
      EXPECT_EQ(b[0], 0xAA) << "nothing written for " << c.length;
      continue;
    }
    // As the records a real system wrote: 5, then 4 and 1, the name from byte 6.
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(b[1] | b[2] | b[3], 0);
    EXPECT_EQ(b[4], 4);
    EXPECT_EQ(b[5], 1);
    // The block was filled with 0xAA, so the encoder must write this NUL itself. For 505 bytes it
    // is byte 511, the last of the block.
    EXPECT_EQ(b[6 + c.length], 0);
    std::string back;
    EXPECT_TRUE(qnx4::decodeLongNameRecord(b.data(), back));
    EXPECT_EQ(back, name);
  }
}

TEST(Records, BitmapBitOfBlockNIsBitNMinusOne) {
  // Blocks count from 1, so block n uses byte (n - 1) / 8 and bit (n - 1) % 8. Block 9 gives byte
  // 1, mask 0x01; block 4096 gives byte 511, mask 0x80.
  const struct {
    std::uint64_t block;
    std::size_t byte;
    std::uint8_t mask;
  } cases[] = {{1, 0, 0x01}, {8, 0, 0x80}, {9, 1, 0x01}, {4096, 511, 0x80}};
  for (const auto &c : cases) {
    std::uint8_t bitmap[512] = {};
    qnx4::markInUse(bitmap, c.block);
    EXPECT_EQ(bitmap[c.byte], c.mask) << c.block;
    EXPECT_TRUE(qnx4::isMarkedInUse(bitmap, sizeof bitmap, c.block));
    // A length of c.byte ends just before the byte that holds the bit, and for blocks 1 and 8 it
    // is zero. The block then counts as not in use, although its bit is set.
    EXPECT_FALSE(qnx4::isMarkedInUse(bitmap, c.byte, c.block)) << "past a shorter bitmap";
    qnx4::markInUse(bitmap, c.block, false);
    EXPECT_EQ(bitmap[c.byte], 0) << c.block;
  }
}

TEST(Records, ANameFieldEndsWithItsNulOrItsLength) {
  // The field must end where the name does: a further letter in the field, or a name one longer
  // than a full field, makes them unequal.
  const struct {
    const char *field; // 16 bytes
    const char *name;
    bool equal;
  } cases[] = {
      {".inodes\0\0\0\0\0\0\0\0\0", ".inodes", true},
      {".inodesX\0\0\0\0\0\0\0\0", ".inodes", false},
      {".inode\0\0\0\0\0\0\0\0\0\0", ".inodes", false},
      {"IamTHE.inodeFILE", "IamTHE.inodeFILE", true},
      {"IamTHE.inodeFILE", "IamTHE.inodeFILE!", false},
      {"/\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", "/", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(qnx4::fieldNameIs(c.field, 16, c.name), c.equal) << c.name;
}

} // namespace

TEST(Records, AnEntrysKindIsItsWholeTypeField) {
  struct Case {
    std::uint16_t mode;
    qnx4::FileKind kind;
    bool data;
    bool dialogDirectory; // the dialog and the reader go by the one bit
  };
  // The kind comes from the top four bits together, while isDirectory looks at 0x4000 alone. So
  // 0x61A4 is a block device by its kind and still a directory to isDirectory, as are the other
  // rows with that bit.
  const Case cases[] = {
      {0x81A4, qnx4::FileKind::File, true, false},
      {0x41ED, qnx4::FileKind::Directory, false, true},
      {0xA1FF, qnx4::FileKind::Symlink, true, false},
      {0x11A4, qnx4::FileKind::Fifo, false, false},
      {0x21A4, qnx4::FileKind::CharDevice, false, false},
      {0x61A4, qnx4::FileKind::BlockDevice, false, true},
      {0xC1A4, qnx4::FileKind::Socket, false, true},
      {0x0000, qnx4::FileKind::Other, false, false},
      {0xE1A4, qnx4::FileKind::Other, false, true},
      {0x91A4, qnx4::FileKind::Other, false, false},
  };
  for (const Case &c : cases) {
    // The trace shows the mode in decimal, so 0x81A4 appears as 33188.
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(qnx4::kindOf(c.mode), c.kind);
    EXPECT_EQ(qnx4::hasData(c.mode), c.data);
    qnx4::DirNode node;
    node.entry.mode = c.mode;
    EXPECT_EQ(node.isDirectory(), c.dialogDirectory);
  }
}
