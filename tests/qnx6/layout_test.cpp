// The builder's images checked against the layout of disks written by real
// QNX 6 systems, decoded with the records alone: where the superblocks, the
// system area and the two snapshots' trees lie, and what the unused roots,
// free counts and bitmap tail hold.
#include "qnx6/records.h"
#include "tools/qnx6img/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using qnx6::ByteOrder;

struct Decoded {
  std::vector<std::uint8_t> image;
  qnx6img::Layout layout;
  qnx6::Superblock sb[2];
};

Decoded buildAndDecode(const qnx6img::ImagePlan &plan, const qnx6img::BuildOptions &options) {
  Decoded d;
  std::string error;
  EXPECT_TRUE(qnx6img::buildImage(plan, options, d.image, &d.layout, &error)) << error;
  for (int i = 0; i < 2; ++i) {
    auto sb = qnx6::Superblock::decode(&d.image[d.layout.superblockOffset[i]]);
    EXPECT_TRUE(sb);
    if (sb)
      d.sb[i] = *sb;
  }
  return d;
}

qnx6img::ImagePlan smallTree() {
  qnx6img::ImagePlan plan;
  plan.addDirectory("directory");
  plan.addFile("directory/another.txt", "text");
  plan.addFile(std::string(72, 'n'), "a long name");
  plan.addSymlink("link", "directory/another.txt");
  return plan;
}

// The shape of the real 1024-byte images with 64 inodes: the bitmap in
// block 0 and the inode file in 1..8 for the formatted tree; the newer
// tree's bitmap and changed inode blocks in the upper half 9..17, the
// unchanged ones shared; the formatted root in block 18.
TEST(Qnx6Layout, TwoSnapshotsShareTheUnchangedSystemBlocks) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(order == ByteOrder::Little ? "little" : "big");
    qnx6img::BuildOptions options;
    options.bigEndian = order == ByteOrder::Big;
    Decoded d = buildAndDecode(smallTree(), options);
    const qnx6::Superblock &old = d.sb[0], &now = d.sb[1];
    EXPECT_EQ(old.order, order);
    EXPECT_EQ(d.layout.superblockOffset[1], qnx6::kFirstBlockOffset + old.numBlocks * 1024ull);
    EXPECT_EQ(d.image.size(), d.layout.superblockOffset[1] + 0x1000);
    EXPECT_EQ(old.serial, 1u);
    EXPECT_EQ(now.serial, 2u);
    EXPECT_EQ(old.volumeId, now.volumeId);
    EXPECT_EQ(old.numInodes, 64u);
    EXPECT_EQ(old.version, 4);
    EXPECT_EQ(old.reservedBlocks, 3);
    EXPECT_EQ(old.flags, qnx6::kFlagLongNameChecksums);
    EXPECT_EQ(old.allocGroups, 1u);
    EXPECT_EQ(old.inodes.size, 64u * 128);
    EXPECT_EQ(old.bitmap.size, old.numBlocks / 8u);

    EXPECT_EQ(old.bitmap.pointers[0], 0u) << "block 0 is the first bitmap";
    for (std::uint32_t i = 0; i < 8; ++i)
      EXPECT_EQ(old.inodes.pointers[i], 1 + i);
    EXPECT_EQ(now.bitmap.pointers[0], 9u);
    EXPECT_EQ(now.inodes.pointers[0], 10u) << "the changed inode block, in the upper half";
    for (std::uint32_t i = 1; i < 8; ++i)
      EXPECT_EQ(now.inodes.pointers[i], 1 + i) << "unchanged, shared";
    for (std::uint32_t i = 8; i < 16; ++i)
      EXPECT_EQ(now.inodes.pointers[i], qnx6::kUnusedPointer);
    EXPECT_EQ(d.layout.systemBlocks, 18u);
    EXPECT_EQ(d.layout.previousRootBlock, 18u);

    // Unused roots: long names empty in the formatted tree, the 4th root
    // empty, the 5th all zero.
    EXPECT_EQ(old.longNames.size, 0u);
    EXPECT_EQ(old.longNames.pointers[0], qnx6::kUnusedPointer);
    EXPECT_EQ(now.longNames.size, 1024u);
    EXPECT_EQ(now.claim.size, 0u);
    EXPECT_EQ(now.claim.pointers[15], qnx6::kUnusedPointer);
    EXPECT_EQ(now.claim.flags, 1);
    EXPECT_EQ(now.extra.pointers[0], 0u);
    EXPECT_EQ(now.extra.flags, 0);

    // Root inode records: the formatted one at 0x3400 names block 18 and
    // holds ".", ".." and ".boot"; the new one sits in block 10.
    const qnx6::Inode oldRoot = qnx6::Inode::decode(&d.image[0x3400], order);
    EXPECT_EQ(oldRoot.pointers[0], 18u);
    EXPECT_EQ(oldRoot.mode & qnx6::kTypeMask, qnx6::kTypeDirectory);
    EXPECT_EQ(oldRoot.status, qnx6::kStatusUsed);
    const std::uint8_t *slots = &d.image[qnx6::blockOffset(18, 1024)];
    EXPECT_EQ(qnx6::DirEntry::decode(slots + 64, order).name, ".boot");
    EXPECT_EQ(qnx6::DirEntry::decode(slots + 96, order).inode, 0u);
    const qnx6::Inode newRoot = qnx6::Inode::decode(&d.image[qnx6::blockOffset(10, 1024)], order);
    EXPECT_EQ(newRoot.links, 4u) << "2, .boot and directory";
    const qnx6::Inode boot =
        qnx6::Inode::decode(&d.image[qnx6::blockOffset(10, 1024) + 128], order);
    EXPECT_EQ(boot.mode, 040700);
    EXPECT_EQ(boot.status, qnx6::kStatusUsed);
    const qnx6::Inode made =
        qnx6::Inode::decode(&d.image[d.layout.entries.at("directory").inodeOffset], order);
    EXPECT_EQ(made.status, qnx6::kStatusUsed | qnx6::kStatusModified);

    // Free counts in both snapshots; the bitmap's tail past its size is ones.
    for (int s = 0; s < 2; ++s) {
      const std::uint8_t *bits = &d.image[qnx6::blockOffset(d.sb[s].bitmap.pointers[0], 1024)];
      std::uint32_t used = 0;
      for (std::uint32_t b = 0; b < d.sb[s].numBlocks; ++b)
        used += qnx6::bitmapInUse(bits, b);
      EXPECT_EQ(d.sb[s].freeBlocks, d.sb[s].numBlocks - used) << "snapshot " << s;
      for (std::size_t i = d.sb[s].bitmap.size; i < 1024; ++i)
        ASSERT_EQ(bits[i], 0xFF) << "byte " << i;
    }
    EXPECT_EQ(old.freeInodes, 62u);
    EXPECT_EQ(now.freeInodes, 64u - 6);

    // The long name: its slot's checksum, its record's length.
    const qnx6img::Placement &longOne = d.layout.entries.at(std::string(72, 'n'));
    const qnx6::DirEntry slot = qnx6::DirEntry::decode(&d.image[longOne.slotOffset], order);
    EXPECT_TRUE(slot.isLong());
    EXPECT_EQ(slot.longIndex, 0u);
    EXPECT_EQ(slot.longChecksum, qnx6::longNameChecksum(std::string(72, 'n')));
    EXPECT_EQ(qnx6::get16(&d.image[qnx6::blockOffset(now.longNames.pointers[0], 1024)], order), 72);
  }
}

// Every block size: the positions follow bs, superblock #2 on a 4 KiB
// boundary, the boot header's positions in units of 1024.
TEST(Qnx6Layout, PositionsAtEveryBlockSize) {
  for (std::uint32_t bs : {512u, 1024u, 2048u, 4096u}) {
    SCOPED_TRACE(bs);
    qnx6img::BuildOptions options;
    options.blockSize = bs;
    Decoded d = buildAndDecode(smallTree(), options);
    EXPECT_EQ(d.sb[0].blockSize, bs);
    EXPECT_EQ(d.layout.superblockOffset[1] % 4096, 0u);
    const qnx6::BootHeader boot = qnx6::BootHeader::decode(d.image.data());
    EXPECT_EQ(d.image[0], 0xEB);
    EXPECT_EQ(boot.superblock1 * 1024ull, qnx6::kSuperblock1Offset);
    EXPECT_EQ(boot.superblock2 * 1024ull, d.layout.superblockOffset[1]);
    const std::uint32_t inodeBlocks = d.sb[0].numInodes * 128 / bs;
    const std::uint32_t bitmapBlocks = (d.sb[0].bitmap.size + bs - 1) / bs;
    EXPECT_EQ(d.layout.systemBlocks, 2 * (inodeBlocks + bitmapBlocks));
  }
}

// Past 16 blocks a tree takes an indirect block of bs/4 pointers, the
// unused ones ~0.
TEST(Qnx6Layout, IndirectBlocksHoldBsOverFourPointers) {
  qnx6img::ImagePlan plan;
  plan.addFile("seventeen", std::string(17 * 512, 'x'));
  qnx6img::BuildOptions options;
  options.blockSize = 512;
  Decoded d = buildAndDecode(plan, options);
  const qnx6img::Placement &p = d.layout.entries.at("seventeen");
  const qnx6::Inode n = qnx6::Inode::decode(&d.image[p.inodeOffset], ByteOrder::Little);
  EXPECT_EQ(n.levels, 1);
  ASSERT_EQ(p.indirectBlocks.size(), 1u);
  EXPECT_EQ(n.pointers[0], p.indirectBlocks[0]);
  EXPECT_EQ(n.pointers[1], qnx6::kUnusedPointer);
  const std::uint8_t *block = &d.image[qnx6::blockOffset(p.indirectBlocks[0], 512)];
  for (std::size_t i = 0; i < 17; ++i)
    EXPECT_EQ(qnx6::indirectPointer(block, i, ByteOrder::Little), p.blocks[i]);
  for (std::size_t i = 17; i < 128; ++i)
    EXPECT_EQ(qnx6::indirectPointer(block, i, ByteOrder::Little), qnx6::kUnusedPointer);
}

} // namespace

namespace {

// Removal as a sync of a real system: the older superblock replaced by the
// next serial's, nothing the tree before it reads touched, the freed slots
// keeping their names with inode 0, the inode records all zero and the
// blocks free in the new bitmap alone.
TEST(Qnx6Layout, RemovalIsOneMoreSyncThatLeavesThePreviousTreeWhole) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(order == ByteOrder::Little ? "little" : "big");
    qnx6img::ImagePlan plan = smallTree();
    plan.addFile("gone", std::string(1500, 'g'));
    qnx6img::BuildOptions options;
    options.bigEndian = order == ByteOrder::Big;
    Decoded d = buildAndDecode(plan, options);
    const std::vector<std::uint8_t> before = d.image;
    const qnx6img::Placement gone = d.layout.entries.at("gone");
    const std::string longName(72, 'n');
    const qnx6img::Placement longOne = d.layout.entries.at(longName);
    std::string error;
    ASSERT_TRUE(qnx6img::removeEntries(d.image, d.layout, {"gone", longName}, 1800000000, &error))
        << error;
    ASSERT_EQ(d.image.size(), before.size());
    const auto now = qnx6::Superblock::decode(&d.image[d.layout.superblockOffset[0]]);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->serial, 3u);
    EXPECT_EQ(now->writeTime, 1800000000u);
    // The tree before: its superblock and every block it reads unchanged.
    const qnx6::Superblock &was = d.sb[1];
    const std::uint64_t sb2 = d.layout.superblockOffset[1];
    EXPECT_TRUE(
        std::equal(before.begin() + sb2, before.begin() + sb2 + 512, d.image.begin() + sb2));
    const std::uint8_t *oldBits = &before[qnx6::blockOffset(was.bitmap.pointers[0], 1024)];
    std::vector<std::uint32_t> read;
    for (const qnx6::RootNode *root : {&was.inodes, &was.bitmap, &was.longNames})
      for (std::uint32_t p : root->pointers)
        if (p != qnx6::kUnusedPointer)
          read.push_back(p);
    for (std::uint32_t b = d.layout.systemBlocks; b < was.numBlocks; ++b)
      if (qnx6::bitmapInUse(oldBits, b))
        read.push_back(b);
    for (std::uint32_t b : read) {
      const std::uint64_t at = qnx6::blockOffset(b, 1024);
      EXPECT_TRUE(std::equal(before.begin() + at, before.begin() + at + 1024, d.image.begin() + at))
          << "block " << b << " of the previous tree changed";
    }
    // The new tree: the root's slots, read through its own inode file.
    const std::uint8_t *inodes = &d.image[qnx6::blockOffset(now->inodes.pointers[0], 1024)];
    const qnx6::Inode root = qnx6::Inode::decode(inodes, order);
    const std::uint8_t *dir = &d.image[qnx6::blockOffset(root.pointers[0], 1024)];
    std::map<std::string, qnx6::DirEntry> slots;
    for (std::size_t at = 0; at < root.size; at += qnx6::kDirEntrySize) {
      const qnx6::DirEntry e = qnx6::DirEntry::decode(dir + at, order);
      if (e.length != 0)
        slots[e.isLong() ? "#" + std::to_string(e.longIndex) : e.name] = e;
    }
    ASSERT_EQ(slots.count("gone"), 1u);
    EXPECT_EQ(slots["gone"].inode, 0u);
    EXPECT_EQ(slots["gone"].length, 4u);
    const std::string longKey = "#" + std::to_string(longOne.longIndex);
    ASSERT_EQ(slots.count(longKey), 1u);
    EXPECT_EQ(slots[longKey].inode, 0u);
    EXPECT_EQ(slots[longKey].longChecksum, qnx6::longNameChecksum(longName));
    EXPECT_NE(slots["link"].inode, 0u) << "the others stay";
    for (std::uint32_t number : {gone.inode, longOne.inode}) {
      const std::uint8_t *record = inodes + std::size_t{number - 1} * qnx6::kInodeSize;
      EXPECT_TRUE(qnx6::Inode::isBlank(record)) << "inode " << number;
    }
    const std::uint8_t *newBits = &d.image[qnx6::blockOffset(now->bitmap.pointers[0], 1024)];
    for (std::uint32_t b : gone.blocks) {
      EXPECT_TRUE(qnx6::bitmapInUse(oldBits, b));
      EXPECT_FALSE(qnx6::bitmapInUse(newBits, b)) << "block " << b;
    }
    std::uint32_t free = 0;
    for (std::uint32_t b = 0; b < now->numBlocks; ++b)
      free += qnx6::bitmapInUse(newBits, b) ? 0 : 1;
    EXPECT_EQ(now->freeBlocks, free);
    EXPECT_EQ(now->freeInodes, was.freeInodes + 2);
  }
}

} // namespace
