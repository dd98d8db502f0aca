/*
 * Builds a QNX6 image in memory that holds two snapshots: the filesystem as formatted, under
 * superblock 1, and the plan's tree, under superblock 2. Plan entries are checked when built, not
 * when added, and must come after their parent folder and, for hard links, after their target.
 * Builder turns them into nodes, repeats the block layout until the block count is large enough,
 * and then writes from the state that the last round left. Block numbers come from one rising
 * counter, so the order of allocations fixes the layout.
 */
#include "tools/qnx6img/image_builder.h"

#include "qnx6/checks.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace qnx6img {

// The zeros are ids and times, which owner() and times() fill in afterwards. Returning the plan
// allows calls to be chained.
ImagePlan &ImagePlan::addDirectory(const std::string &path, std::uint16_t perm) {
  entries.push_back(Entry{Entry::Kind::Directory, path, {}, perm, 0, 0, 0, 0});
  return *this;
}
ImagePlan &ImagePlan::addFile(const std::string &path, std::string data, std::uint16_t perm) {
  entries.push_back(Entry{Entry::Kind::File, path, std::move(data), perm, 0, 0, 0, 0});
  return *this;
}
ImagePlan &ImagePlan::addSymlink(const std::string &path, std::string target) {
  entries.push_back(Entry{Entry::Kind::Symlink, path, std::move(target), 0777, 0, 0, 0, 0});
  return *this;
}
// data holds the path of the existing file. Mode and ids stay 0, because the name will share that
// file's inode.
ImagePlan &ImagePlan::addHardLink(const std::string &path, const std::string &existing) {
  entries.push_back(Entry{Entry::Kind::HardLink, path, existing, 0, 0, 0, 0, 0});
  return *this;
}
ImagePlan &ImagePlan::addFifo(const std::string &path, std::uint16_t perm) {
  entries.push_back(Entry{Entry::Kind::Fifo, path, {}, perm, 0, 0, 0, 0});
  return *this;
}
// Applies to the entry added last, or to the root while there are none. Once an entry exists, the
// root has to be set through its own field.
ImagePlan &ImagePlan::owner(std::uint32_t uid, std::uint32_t gid) {
  Entry &e = entries.empty() ? root : entries.back();
  e.uid = uid;
  e.gid = gid;
  return *this;
}
// An atime of 0 counts as not given: the inode then takes mtime for it.
ImagePlan &ImagePlan::times(std::uint32_t mtime, std::uint32_t atime) {
  Entry &e = entries.empty() ? root : entries.back();
  e.mtime = mtime;
  e.atime = atime;
  return *this;
}

namespace {

using qnx6::ByteOrder;

constexpr std::uint32_t kUnused = qnx6::kUnusedPointer;

// One inode of the tree to be written.
struct Node {
  const Entry *entry = nullptr; // null for .boot
  std::string path;
  std::string name;
  std::uint16_t mode = 0;
  std::uint16_t links = 0;
  std::uint8_t status = qnx6::kStatusUsed | qnx6::kStatusModified;
  // Least depth of the pointer tree, taken from the options; larger data may need more.
  std::uint8_t minLevels = 0;
  std::string data;                    // a file's bytes or a link's target
  std::vector<std::size_t> children;   // node indexes, directories only
  // Parallel to children. A hard link's name here differs from the name of the node it leads to.
  std::vector<std::string> childNames; // as their slots hold them
  // The root is its own parent, so its ".." names the root again.
  std::size_t parent = 0;
};

// pointers and levels go into an inode or a root node. indirect lists the tree's own blocks so
// that the bitmap can mark them; their contents are kept in m_indirect.
struct Tree {
  std::array<std::uint32_t, qnx6::kPointers> pointers{};
  std::uint8_t levels = 0;
  std::vector<std::uint32_t> indirect;
};

// Meant for a single build: makeNodes appends to m_nodes and never clears it. Plan and options are
// held by reference and must outlive the builder unchanged, as nodes point to plan entries.
class Builder {
public:
  Builder(const ImagePlan &plan, const BuildOptions &options, std::string *error)
      : m_plan(plan), m_options(options), m_error(error),
        m_order(options.bigEndian ? ByteOrder::Big : ByteOrder::Little), m_bs(options.blockSize) {}

  bool build(std::vector<std::uint8_t> &image, Layout *layout) {
    // Real disks seen use 1024; the other sizes are built as documented,
    // every position following the block size.
    if (m_bs < qnx6::kMinBlockSize || m_bs > qnx6::kMaxBlockSize || (m_bs & (m_bs - 1)) != 0)
      return fail("block size must be 512, 1024, 2048 or 4096");
    if (!makeNodes())
      return false;
    // The inode count is at least 64 and at least one above the nodes, rounded up to fill whole
    // blocks. With 128-byte inodes and 1024-byte blocks, 8 fit in a block, so 67 would become 72.
    const std::uint32_t perBlock = m_bs / qnx6::kInodeSize;
    std::uint64_t inodes = std::max<std::uint64_t>(m_options.inodes, 64);
    inodes = std::max<std::uint64_t>(inodes, m_nodes.size() + 1);
    inodes = (inodes + perBlock - 1) / perBlock * perBlock;
    if (inodes > 0xFFFFFF)
      return fail("too many inodes");
    m_numInodes = static_cast<std::uint32_t>(inodes);
    // The bitmap's size follows the block count, which follows the bitmap's
    // size: grow until the layout fits.
    std::uint64_t blocks = 0;
    // The first round lays out for 0 blocks to learn the minimum. Say that it needs 1000 with
    // 1024-byte blocks: the next round adds one bitmap block per half and needs 1002, which rounds
    // to 1008 and then fits. The limit of 64 rounds guards against a layout that never settles.
    for (int round = 0; round < 64; ++round) {
      blocks = roundBlocks(blocks);
      if (blocks > 0xFFFFFFF0u)
        return fail("the tree is too large for a QNX6 filesystem");
      std::uint64_t needed = 0;
      if (!lay(static_cast<std::uint32_t>(blocks), needed))
        return false;
      // write reads the members that lay has just set, so it must follow the successful round
      // directly. Blocks between needed and blocks stay free.
      if (needed <= blocks) {
        write(image, layout);
        return true;
      }
      blocks = needed;
    }
    return fail("the layout does not settle");
  }

private:
  bool fail(std::string why) {
    if (m_error)
      *m_error = std::move(why);
    return false;
  }

  // Blocks fill whole 4 KiB (so superblock #2 lies on a 4 KiB boundary, as
  // the end of a partition does) and whole bitmap bytes.
  std::uint64_t roundBlocks(std::uint64_t blocks) const {
    // For the allowed block sizes the step comes out as 8, so 1002 becomes 1008. The bitmap size
    // can then be numBlocks / 8 without a remainder.
    const std::uint64_t step = std::max<std::uint64_t>(8, 4096 / m_bs);
    return (blocks + step - 1) / step * step;
  }

  // Fills m_nodes and m_byPath and checks the plan. Nodes 0 and 1 are fixed as the root and .boot,
  // and the layout code relies on these indexes. A plan that adds ".boot" itself fails as a
  // duplicate.
  bool makeNodes() {
    Node root;
    root.entry = &m_plan.root;
    root.mode = static_cast<std::uint16_t>(qnx6::kTypeDirectory | (m_plan.root.perm & 07777));
    root.status = qnx6::kStatusUsed; // made with the filesystem
    m_nodes.push_back(root);
    Node boot;
    boot.path = boot.name = ".boot";
    boot.mode = qnx6::kTypeDirectory | 0700;
    boot.status = qnx6::kStatusUsed;
    boot.parent = 0;
    m_nodes.push_back(boot);
    m_nodes[0].children.push_back(1);
    m_nodes[0].childNames.push_back(".boot");
    m_byPath[""] = 0;
    m_byPath[".boot"] = 1;
    for (const Entry &e : m_plan.entries) {
      // "a/b/c" splits into parent "a/b" and name "c". A path without a slash belongs to the root,
      // whose key is "".
      const std::size_t slash = e.path.rfind('/');
      const std::string parentPath = slash == std::string::npos ? "" : e.path.substr(0, slash);
      const std::string name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
      // checkName gives a true value for a bad name. "." and ".." are refused because
      // directoryBytes writes those slots itself.
      if (qnx6::checkName(name) || name == "." || name == "..")
        return fail("bad name: " + e.path);
      // A long name is stored in one block with 2 further bytes, so 512-byte blocks allow at most
      // 510 bytes of name.
      if (name.size() > qnx6::kLongNameMax || name.size() + 2 > m_bs)
        return fail("name longer than the filesystem allows: " + e.path);
      // Parents are looked up among the earlier entries, so a folder has to be added before its
      // contents.
      auto parent = m_byPath.find(parentPath);
      if (parent == m_byPath.end() || !isDirectory(m_nodes[parent->second]))
        return fail("no parent folder for " + e.path);
      if (m_byPath.count(e.path) != 0)
        return fail("added twice: " + e.path);
      std::size_t index = m_nodes.size();
      // No hard links were seen on real disks; as documented, a second
      // name is a slot naming the same inode, whose link count counts it.
      if (e.kind == Entry::Kind::HardLink) {
        auto target = m_byPath.find(e.data);
        if (target == m_byPath.end() || isDirectory(m_nodes[target->second]))
          return fail("hard link to no file: " + e.path + " -> " + e.data);
        // No new node: the path maps to the target's index, so linking to another hard link ends
        // at the same inode.
        index = target->second;
      } else {
        Node n;
        n.entry = &e;
        n.path = e.path;
        n.name = name;
        n.parent = parent->second;
        // Keeps the permission, set-id and sticky bits. The type bits come from the entry's kind
        // alone.
        const std::uint16_t perm = e.perm & 07777;
        switch (e.kind) {
        case Entry::Kind::Directory:
          n.mode = static_cast<std::uint16_t>(qnx6::kTypeDirectory | perm);
          break;
        case Entry::Kind::File:
          n.mode = static_cast<std::uint16_t>(qnx6::kTypeRegular | perm);
          n.data = e.data;
          break;
        case Entry::Kind::Symlink:
          if (e.data.empty() || e.data.size() > qnx6::kMaxLinkTarget)
            return fail("symbolic link target empty or longer than 512 bytes: " + e.path);
          n.mode = qnx6::kTypeSymlink | 0777;
          n.data = e.data;
          break;
        case Entry::Kind::Fifo:
          n.mode = static_cast<std::uint16_t>(qnx6::kTypeFifo | perm);
          break;
        case Entry::Kind::HardLink:
          break;
        }
        auto levels = m_options.levels.find(e.path);
        // A forced depth is looked up by the path that created the node; a hard link's path is not
        // consulted.
        if (levels != m_options.levels.end()) {
          if (levels->second > qnx6::kMaxFileLevels)
            return fail("more than 3 levels for " + e.path);
          n.minLevels = levels->second;
        }
        m_nodes.push_back(std::move(n));
      }
      // For a hard link this adds a further path and child name for an existing node, which is how
      // its link count comes to exceed 1.
      m_byPath[e.path] = index;
      m_nodes[parent->second].children.push_back(index);
      m_nodes[parent->second].childNames.push_back(name);
    }
    // Link counts: a directory has its "." and its children's "..".
    for (Node &n : m_nodes)
      n.links = isDirectory(n) ? 2 : 0;
    // A folder with two subfolders and a file ends at 2 + 2 = 4 links, and a file has one link per
    // name. The starting values must be set for all nodes beforehand, since this loop raises
    // counts of nodes other than i.
    for (std::size_t i = 0; i < m_nodes.size(); ++i)
      for (std::size_t child : m_nodes[i].children) {
        if (isDirectory(m_nodes[child]))
          ++m_nodes[i].links;
        else
          ++m_nodes[child].links;
      }
    return true;
  }

  static bool isDirectory(const Node &n) {
    return (n.mode & qnx6::kTypeMask) == qnx6::kTypeDirectory;
  }

  // Inode numbers start at 1: the root is 1 and .boot is 2.
  std::uint32_t inodeOf(std::size_t node) const { return static_cast<std::uint32_t>(node + 1); }

  // The slots of a directory, each long name given its record.
  std::string directoryBytes(std::size_t index) {
    const Node &n = m_nodes[index];
    // The two extra slots are "." and "..". With 32-byte slots and 1024-byte blocks, 5 children
    // take 7 slots or 224 bytes, padded with zeros to 1024.
    const std::size_t slots = 2 + n.children.size();
    std::string bytes(roundUp(slots * qnx6::kDirEntrySize), '\0');
    // Besides writing the slot, this appends long names to m_longNames and notes where each path's
    // slot lies. An empty path, used for "." and "..", leaves no note.
    auto put = [&](std::size_t slot, std::uint32_t inode, const std::string &name,
                   const std::string &path) {
      qnx6::DirEntry e;
      e.inode = inode;
      if (name.size() <= qnx6::kShortNameMax) {
        e.length = static_cast<std::uint8_t>(name.size());
        e.name = name;
      } else {
        e.length = qnx6::kLongNameMark;
        // The index is the name's position in m_longNames and so also its block in the long-name
        // file. It depends on the folders being processed in a fixed order.
        e.longIndex = static_cast<std::uint32_t>(m_longNames.size());
        e.longChecksum = qnx6::longNameChecksum(name);
        m_longNames.push_back(name);
        if (!path.empty())
          m_longIndexOf[path] = e.longIndex;
      }
      e.encode(reinterpret_cast<std::uint8_t *>(&bytes[slot * qnx6::kDirEntrySize]), m_order);
      if (!path.empty())
        m_slotOf[path] = {index, slot};
    };
    put(0, inodeOf(index), ".", "");
    put(1, inodeOf(n.parent), "..", "");
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      const std::size_t child = n.children[i];
      // Built from the folder's path and the slot's name, not the child's path, so each name of a
      // hard-linked file gets its own record.
      const std::string path = index == 0 ? n.childNames[i] : n.path + "/" + n.childNames[i];
      put(2 + i, inodeOf(child), n.childNames[i], path);
    }
    return bytes;
  }

  std::uint64_t roundUp(std::uint64_t bytes) const { return (bytes + m_bs - 1) / m_bs * m_bs; }
  // 0 bytes take 0 blocks; at 1024-byte blocks, 1 byte takes 1 and 1025 bytes take 2.
  std::uint64_t blocksFor(std::uint64_t bytes) const { return (bytes + m_bs - 1) / m_bs; }

  // Finds the smallest depth, from atLeast up, that can address the blocks. With 16 root pointers
  // and 1024-byte blocks, depth 0 reaches 16 blocks and depth 1 reaches 16 * 256 = 4096, so 17
  // blocks need depth 1. A capacity without a value ends the loop as if unlimited, so callers must
  // check the result against their own maximum.
  std::uint8_t levelsFor(std::uint64_t blocks, std::uint8_t atLeast) const {
    std::uint8_t levels = atLeast;
    while (blocks > qnx6::treeCapacity(levels, m_bs).value_or(UINT64_MAX))
      ++levels;
    return levels;
  }

  // The counter may run past m_numBlocks in a round that is too small. That does no harm, as
  // nothing is written during layout, and it is how lay learns the real need.
  std::uint32_t allocate() { return m_next++; }

  // The pointer tree over data blocks, its indirect blocks taken from the
  // free blocks. Trees past level 0 were not seen on real disks: they are
  // built as documented, bs/4 pointers a block, the unused ones ~0.
  Tree makeTree(const std::vector<std::uint32_t> &data, std::uint8_t levels) {
    Tree t;
    t.levels = levels;
    t.pointers.fill(kUnused);
    // Data blocks reached through one root pointer: 1 at level 0 and, with 1024-byte blocks, 256
    // at level 1.
    const std::uint64_t span = qnx6::treeCapacity(levels, m_bs).value_or(0) / qnx6::kPointers;
    // The loop ends with the data, so the remaining pointers stay unused and empty data gets no
    // indirect block at any depth.
    for (std::size_t i = 0; i < qnx6::kPointers && i * span < data.size(); ++i)
      t.pointers[i] = levels == 0 ? data[i] : makeIndirect(data, i * span, span, levels, t);
    return t;
  }

  std::uint32_t makeIndirect(const std::vector<std::uint32_t> &data, std::uint64_t first,
                             std::uint64_t span, std::uint8_t level, Tree &t) {
    // Taken before the blocks below it, so a parent has a lower number than its children and
    // precedes them in t.indirect.
    const std::uint32_t block = allocate();
    t.indirect.push_back(block);
    // The recursion below inserts into the same map while this reference is in use. That works
    // because std::map does not move its elements.
    std::vector<std::uint32_t> &pointers = m_indirect[block];
    pointers.assign(qnx6::pointersPerBlock(m_bs), kUnused);
    // Data blocks under one pointer of this block. With 256 pointers a block, a level 2 block
    // spanning 65536 gives 256, and a level 1 block spanning 256 gives 1.
    const std::uint64_t sub = span / qnx6::pointersPerBlock(m_bs);
    for (std::size_t i = 0; i < pointers.size() && first + i * sub < data.size(); ++i)
      pointers[i] = level == 1 ? data[first + i]
                               : makeIndirect(data, first + i * sub, sub,
                                              static_cast<std::uint8_t>(level - 1), t);
    return block;
  }

  // With apart set, one number is skipped after each block, giving for example 40, 42, 44. The
  // skipped blocks belong to no tree, so the bitmap shows them as free, yet they count towards the
  // size needed.
  std::vector<std::uint32_t> allocateData(std::uint64_t blocks, bool apart) {
    std::vector<std::uint32_t> out;
    for (std::uint64_t i = 0; i < blocks; ++i) {
      out.push_back(allocate());
      if (apart)
        allocate();
    }
    return out;
  }

  // Every block of the layout for numBlocks; needed says how many it takes.
  bool lay(std::uint32_t numBlocks, std::uint64_t &needed) {
    // Each round starts over for its own block count, so the results of the former round are
    // cleared here or reassigned below. The nodes stay as they are.
    m_numBlocks = numBlocks;
    m_indirect.clear();
    m_longNames.clear();
    m_longIndexOf.clear();
    m_slotOf.clear();
    m_bitmapSize = numBlocks / 8;
    m_bitmapBlocks = static_cast<std::uint32_t>(blocksFor(m_bitmapSize));
    m_inodeBlocks = static_cast<std::uint32_t>(m_numInodes * qnx6::kInodeSize / m_bs);
    // The system area has two equal halves, each a bitmap followed by an inode file. With 1 bitmap
    // block and 8 inode blocks, half is 9, the upper half starts at block 9 and the first
    // allocated block is 18.
    const std::uint32_t half = m_bitmapBlocks + m_inodeBlocks;
    m_system = 2 * half;
    m_next = m_system;

    // The previous snapshot: the filesystem as formatted, the root holding
    // ".", ".." and ".boot".
    m_oldRootBlock = allocate();
    // The bitmap and inode file have fixed places in the halves, so their block numbers are
    // computed and not allocated. Only indirect blocks of their trees come from the counter.
    std::vector<std::uint32_t> lowBitmap, lowInodes, highBitmap;
    for (std::uint32_t i = 0; i < m_bitmapBlocks; ++i) {
      lowBitmap.push_back(i);
      highBitmap.push_back(half + i);
    }
    for (std::uint32_t i = 0; i < m_inodeBlocks; ++i)
      lowInodes.push_back(m_bitmapBlocks + i);
    m_oldInodeTree = makeTree(lowInodes, levelsFor(lowInodes.size(), 0));
    m_oldBitmapTree = makeTree(lowBitmap, levelsFor(lowBitmap.size(), 0));

    // The active tree: every directory's slots, then the long names they
    // gave, then each inode's data.
    m_dirBytes.assign(m_nodes.size(), {});
    // .boot stays as formatted: a directory of no bytes.
    for (std::size_t i = 0; i < m_nodes.size(); ++i)
      if (isDirectory(m_nodes[i]) && i != 1)
        m_dirBytes[i] = directoryBytes(i);
    // One block per long name, in index order. The count is known only after all folders have been
    // encoded.
    m_longNameData = allocateData(m_longNames.size(), false);
    m_longNameTree = makeTree(m_longNameData, levelsFor(m_longNameData.size(), 0));
    m_data.assign(m_nodes.size(), {});
    m_trees.assign(m_nodes.size(), {});
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
      // .boot has no bytes in m_dirBytes, so it gets no blocks and a tree of unused pointers.
      const std::string &bytes = isDirectory(m_nodes[i]) ? m_dirBytes[i] : m_nodes[i].data;
      if (bytes.size() > 0xFFFFFFFFull * m_bs)
        return fail("file too large: " + m_nodes[i].path);
      const std::uint64_t blocks = blocksFor(bytes.size());
      const std::uint8_t levels = levelsFor(blocks, m_nodes[i].minLevels);
      if (levels > qnx6::kMaxFileLevels)
        return fail("file too large: " + m_nodes[i].path);
      // The fragment option spreads the data of files and links; folders stay contiguous.
      m_data[i] = allocateData(blocks, m_options.fragment && !isDirectory(m_nodes[i]));
      m_trees[i] = makeTree(m_data[i], levels);
    }

    // The inode file as formatted and as it is now; the blocks that
    // differ are written anew in the upper half, the rest shared.
    m_oldInodes = inodeFile(true);
    // Inode records copy sizes and pointers, so this has to follow the loop that made the nodes'
    // trees.
    m_newInodes = inodeFile(false);
    std::vector<std::uint32_t> newInodeBlocks;
    for (std::uint32_t i = 0; i < m_inodeBlocks; ++i) {
      const bool same = std::memcmp(&m_oldInodes[i * m_bs], &m_newInodes[i * m_bs], m_bs) == 0;
      // With half at 9 and one bitmap block, inode block 0 is block 1 if both snapshots agree on
      // it and block 10 if not.
      newInodeBlocks.push_back(same ? m_bitmapBlocks + i : half + m_bitmapBlocks + i);
    }
    m_newInodeBlocks = newInodeBlocks;
    m_newInodeTree = makeTree(newInodeBlocks, levelsFor(newInodeBlocks.size(), 0));
    m_newBitmapTree = makeTree(highBitmap, levelsFor(highBitmap.size(), 0));
    // levelsFor sets no upper bound itself, so the trees that hang from a superblock are checked
    // against the root limit here.
    for (const Tree *t :
         {&m_oldInodeTree, &m_oldBitmapTree, &m_newInodeTree, &m_newBitmapTree, &m_longNameTree})
      if (t->levels > qnx6::kMaxRootLevels)
        return fail("the filesystem is too large");
    // Blocks count from 0, so the next free number equals the number of blocks taken so far.
    needed = std::uint64_t{m_next} + m_options.spareBlocks;
    return true;
  }

  qnx6::Inode inodeRecord(std::size_t index, bool formatted) const {
    const Node &n = m_nodes[index];
    const Entry *e = n.entry;
    qnx6::Inode r;
    r.mode = n.mode;
    r.status = n.status;
    // .boot has no plan entry and takes the format time in both snapshots, as does the root in the
    // formatted one.
    const std::uint32_t t = formatted || e == nullptr ? m_formatTime : e->mtime;
    r.ftime = r.mtime = r.ctime = t;
    r.atime = formatted || e == nullptr ? m_formatTime : (e->atime != 0 ? e->atime : e->mtime);
    if (e != nullptr) {
      r.uid = e->uid;
      r.gid = e->gid;
    }
    // The formatted root counts 3 links: its ".", its own ".." and the ".." of .boot. It owns the
    // single block that write fills with those three slots.
    if (formatted && index == 0) {
      r.links = 3;
      r.size = m_bs;
      r.pointers.fill(kUnused);
      r.pointers[0] = m_oldRootBlock;
      return r;
    }
    r.links = n.links;
    const Tree &tree = m_trees[index];
    r.size = isDirectory(n) ? m_dirBytes[index].size() : n.data.size();
    r.pointers = tree.pointers;
    r.levels = tree.levels;
    return r;
  }

  std::vector<std::uint8_t> inodeFile(bool formatted) const {
    std::vector<std::uint8_t> bytes(std::size_t{m_numInodes} * qnx6::kInodeSize, 0);
    // As formatted, just the root and .boot exist. The remaining records stay zero.
    const std::size_t count = formatted ? 2 : m_nodes.size();
    for (std::size_t i = 0; i < count; ++i)
      inodeRecord(i, formatted).encode(&bytes[i * qnx6::kInodeSize], m_order);
    return bytes;
  }

  void markTree(std::vector<std::uint8_t> &bits, const std::vector<std::uint32_t> &data,
                const Tree &tree) const {
    for (std::uint32_t b : data)
      qnx6::bitmapMark(bits.data(), b);
    for (std::uint32_t b : tree.indirect)
      qnx6::bitmapMark(bits.data(), b);
  }

  // The bitmap file's bytes: the system area and every block the
  // snapshot's trees reach; past its size, its last block is all ones.
  std::vector<std::uint8_t> bitmapFile(bool formatted, std::uint32_t &freeBlocks) const {
    // Starting from ones and clearing m_bitmapSize bytes leaves the tail set. With a size of 126
    // and 1024-byte blocks, bytes 126 to 1023 stay 0xFF.
    std::vector<std::uint8_t> bits(std::size_t{m_bitmapBlocks} * m_bs, 0xFF);
    std::fill(bits.begin(), bits.begin() + m_bitmapSize, 0);
    // Both halves count as used in either snapshot, since each must keep the other's bitmap and
    // inode file from being handed out.
    for (std::uint32_t b = 0; b < m_system; ++b)
      qnx6::bitmapMark(bits.data(), b);
    if (formatted) {
      qnx6::bitmapMark(bits.data(), m_oldRootBlock);
      // The inode file and the bitmap lie in the system area marked above, so just their indirect
      // blocks are left to mark.
      for (const Tree *t : {&m_oldInodeTree, &m_oldBitmapTree})
        markTree(bits, {}, *t);
    } else {
      for (std::size_t i = 0; i < m_nodes.size(); ++i)
        markTree(bits, m_data[i], m_trees[i]);
      markTree(bits, m_longNameData, m_longNameTree);
      for (const Tree *t : {&m_newInodeTree, &m_newBitmapTree})
        markTree(bits, {}, *t);
    }
    std::uint32_t used = 0;
    for (std::uint32_t b = 0; b < m_numBlocks; ++b)
      used += qnx6::bitmapInUse(bits.data(), b) ? 1 : 0;
    // Counted per snapshot: blocks that belong only to the active tree are free from the formatted
    // snapshot's view.
    freeBlocks = m_numBlocks - used;
    return bits;
  }

  qnx6::RootNode rootOf(const Tree &t, std::uint64_t size) const {
    qnx6::RootNode r = qnx6::RootNode::empty();
    r.size = size;
    r.pointers = t.pointers;
    r.levels = t.levels;
    return r;
  }

  std::uint8_t *blockAt(std::vector<std::uint8_t> &image, std::uint32_t block) const {
    return &image[qnx6::blockOffset(block, m_bs)];
  }

  // A short last block is copied as far as the data goes; the rest keeps the image's zeros. blocks
  // must not hold more than size calls for, as size - at would wrap around.
  void putBytes(std::vector<std::uint8_t> &image, const std::vector<std::uint32_t> &blocks,
                const std::uint8_t *bytes, std::size_t size) const {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::size_t at = i * m_bs;
      std::memcpy(blockAt(image, blocks[i]), bytes + at, std::min<std::size_t>(m_bs, size - at));
    }
  }

  void write(std::vector<std::uint8_t> &image, Layout *layout) {
    // Zeroing the full size up front lets the steps below write just what they have. The image is
    // not resized afterwards, so the addresses from blockAt stay valid.
    image.assign(qnx6::partitionSize(m_numBlocks, m_bs), 0);
    const std::uint64_t sb2 = qnx6::superblock2Offset(m_numBlocks, m_bs);

    // Boot area: the header (positions in units of 1024 here; other systems
    // write 512) and a stand-in for the loader. Real loaders hold the
    // superblock magic at 0x207, so a reader that scans for it goes wrong
    // on these images as on real ones.
    qnx6::BootHeader boot;
    boot.superblock1 = static_cast<std::uint32_t>(qnx6::kSuperblock1Offset / 1024);
    boot.superblock2 = static_cast<std::uint32_t>(sb2 / 1024);
    boot.encode(image.data());
    const char text[] = "QNX6 boot area written by qnx6img";
    std::memcpy(&image[0x20], text, sizeof text);
    qnx6::put32(&image[0x207], qnx6::kMagic, ByteOrder::Little);

    // Covers the indirect blocks of both snapshots, as makeIndirect gathers them all in one map.
    for (const auto &[block, pointers] : m_indirect)
      for (std::size_t i = 0; i < pointers.size(); ++i)
        qnx6::putIndirectPointer(blockAt(image, block), i, pointers[i], m_order);

    // Previous snapshot: its root block, inode file and bitmap in the lower half.
    {
      std::string root(m_bs, '\0');
      auto put = [&](std::size_t slot, std::uint32_t inode, const char *name) {
        qnx6::DirEntry e;
        e.inode = inode;
        e.name = name;
        e.length = static_cast<std::uint8_t>(e.name.size());
        e.encode(reinterpret_cast<std::uint8_t *>(&root[slot * qnx6::kDirEntrySize]), m_order);
      };
      // Inode 1 is the root, which is also its own parent, and inode 2 is .boot.
      put(0, 1, ".");
      put(1, 1, "..");
      put(2, 2, ".boot");
      std::memcpy(blockAt(image, m_oldRootBlock), root.data(), m_bs);
    }
    // Repeats the block numbers that lay computed for the two halves; the two places must be
    // changed together.
    std::vector<std::uint32_t> lowInodes, lowBitmap, highBitmap;
    const std::uint32_t half = m_system / 2;
    for (std::uint32_t i = 0; i < m_inodeBlocks; ++i)
      lowInodes.push_back(m_bitmapBlocks + i);
    for (std::uint32_t i = 0; i < m_bitmapBlocks; ++i) {
      lowBitmap.push_back(i);
      highBitmap.push_back(half + i);
    }
    // Inode blocks shared by the snapshots are written again with the active tree, but with equal
    // bytes, so this copy stays intact.
    putBytes(image, lowInodes, m_oldInodes.data(), m_oldInodes.size());
    std::uint32_t oldFree = 0, newFree = 0;
    const std::vector<std::uint8_t> oldBits = bitmapFile(true, oldFree);
    putBytes(image, lowBitmap, oldBits.data(), oldBits.size());

    // The active tree.
    putBytes(image, m_newInodeBlocks, m_newInodes.data(), m_newInodes.size());
    const std::vector<std::uint8_t> newBits = bitmapFile(false, newFree);
    putBytes(image, highBitmap, newBits.data(), newBits.size());
    // Name i goes into block i of the long-name file, matching the index stored in its slot.
    for (std::size_t i = 0; i < m_longNames.size(); ++i)
      qnx6::LongName::encode(blockAt(image, m_longNameData[i]), m_bs, m_longNames[i], m_order);
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
      const std::string &bytes = isDirectory(m_nodes[i]) ? m_dirBytes[i] : m_nodes[i].data;
      putBytes(image, m_data[i], reinterpret_cast<const std::uint8_t *>(bytes.data()),
               bytes.size());
    }

    qnx6::Superblock sb;
    sb.order = m_order;
    // The two superblocks differ in serial, and QNX6 takes the valid one with the higher serial as
    // current, so the plan's tree is what a reader sees.
    sb.serial = 1;
    sb.formatTime = sb.writeTime = m_formatTime;
    sb.flags = qnx6::kFlagLongNameChecksums;
    sb.version = 4;
    sb.reservedBlocks = 3;
    // A plain generator in wrapping 32-bit arithmetic: the same seed gives the same volume id,
    // which keeps images repeatable.
    std::uint32_t seed = m_options.volumeIdSeed * 2654435761u + 12345u;
    for (std::uint8_t &b : sb.volumeId) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(seed >> 16);
    }
    sb.blockSize = m_bs;
    sb.numInodes = m_numInodes;
    sb.freeInodes = m_numInodes - 2;
    sb.numBlocks = m_numBlocks;
    sb.freeBlocks = oldFree;
    sb.allocGroups = 1;
    sb.inodes = rootOf(m_oldInodeTree, m_oldInodes.size());
    sb.bitmap = rootOf(m_oldBitmapTree, m_bitmapSize);
    sb.longNames = qnx6::RootNode::empty();
    sb.claim = qnx6::RootNode::empty();
    sb.extra = qnx6::RootNode{}; // all zero on real disks, its pointers 0 and not ~0
    sb.encode(&image[qnx6::kSuperblock1Offset]);

    // The same record is reused, so order, format time, volume id and geometry agree in both
    // superblocks. Each field that depends on the snapshot is set anew.
    sb.serial = 2;
    sb.freeInodes = m_numInodes - static_cast<std::uint32_t>(m_nodes.size());
    sb.freeBlocks = newFree;
    sb.inodes = rootOf(m_newInodeTree, m_newInodes.size());
    sb.bitmap = rootOf(m_newBitmapTree, m_bitmapSize);
    // Without long names there is no tree to point to, so the root node is the empty one, as in
    // the first superblock.
    sb.longNames = m_longNames.empty()
                       ? qnx6::RootNode::empty()
                       : rootOf(m_longNameTree, std::uint64_t{m_bs} * m_longNames.size());
    sb.encode(&image[sb2]);

    if (layout == nullptr)
      return;
    *layout = Layout{};
    layout->blockSize = m_bs;
    layout->order = m_order;
    layout->numBlocks = m_numBlocks;
    layout->numInodes = m_numInodes;
    layout->systemBlocks = m_system;
    layout->superblockOffset[1] = sb2;
    layout->longNameBlocks = m_longNameData;
    layout->previousRootBlock = m_oldRootBlock;
    // m_byPath also holds "" for the root, .boot and hard links, so each of these gets an entry.
    // Names of one file share inode and blocks but have their own slots.
    for (const auto &[path, index] : m_byPath) {
      Placement p;
      p.inode = inodeOf(index);
      // With 128-byte inodes and 1024-byte blocks, inode 10 starts at byte 1152 of the inode file:
      // index 1 of m_newInodeBlocks, 128 bytes in. The offset leads to the record that the active
      // snapshot uses.
      const std::uint64_t at = std::uint64_t{p.inode - 1} * qnx6::kInodeSize;
      p.inodeOffset = qnx6::blockOffset(m_newInodeBlocks[at / m_bs], m_bs) + at % m_bs;
      auto slot = m_slotOf.find(path);
      // The root is named by no parent, so it has no slot and slotOffset keeps its default.
      if (slot != m_slotOf.end()) {
        const std::size_t dir = slot->second.first;
        const std::size_t byte = slot->second.second * qnx6::kDirEntrySize;
        p.slotOffset = qnx6::blockOffset(m_data[dir][byte / m_bs], m_bs) + byte % m_bs;
      }
      p.blocks = m_data[index];
      p.indirectBlocks = m_trees[index].indirect;
      auto longIndex = m_longIndexOf.find(path);
      if (longIndex != m_longIndexOf.end())
        p.longIndex = longIndex->second;
      layout->entries[path] = std::move(p);
    }
  }

  const ImagePlan &m_plan;
  const BuildOptions &m_options;
  std::string *m_error;
  ByteOrder m_order;
  std::uint32_t m_bs;
  std::uint32_t m_formatTime = 0;

  // The position fixes the inode number, so nodes must not be reordered or removed.
  std::vector<Node> m_nodes;
  std::map<std::string, std::size_t> m_byPath;
  std::uint32_t m_numInodes = 0;
  std::uint32_t m_numBlocks = 0;
  std::uint64_t m_bitmapSize = 0;
  std::uint32_t m_bitmapBlocks = 0;
  std::uint32_t m_inodeBlocks = 0;
  std::uint32_t m_system = 0;
  std::uint32_t m_next = 0;
  std::uint32_t m_oldRootBlock = 0;
  Tree m_oldInodeTree, m_oldBitmapTree, m_newInodeTree, m_newBitmapTree, m_longNameTree;
  // Block number to the pointers it will hold, for the trees of both snapshots.
  std::map<std::uint32_t, std::vector<std::uint32_t>> m_indirect;
  std::vector<std::string> m_dirBytes;
  std::vector<std::string> m_longNames;
  std::vector<std::uint32_t> m_longNameData;
  std::map<std::string, std::uint32_t> m_longIndexOf;
  // Path to the folder's node index and the slot number in it.
  std::map<std::string, std::pair<std::size_t, std::size_t>> m_slotOf;
  std::vector<std::vector<std::uint32_t>> m_data;
  std::vector<Tree> m_trees;
  std::vector<std::uint8_t> m_oldInodes, m_newInodes;
  std::vector<std::uint32_t> m_newInodeBlocks;

public:
  // Call before build: the times go into the inode records during layout.
  void setFormatTime(std::uint32_t t) { m_formatTime = t; }
};

} // namespace

bool buildImage(const ImagePlan &plan, const BuildOptions &options,
                std::vector<std::uint8_t> &image, Layout *layout, std::string *error) {
  Builder builder(plan, options, error);
  std::uint32_t time = options.formatTime;
  // 0 asks for a derived time, the latest mtime in the plan: a root at 100 with entries at 250 and
  // 180 gives 250. The result thus depends on the plan and not on the clock.
  if (time == 0) {
    time = plan.root.mtime;
    for (const Entry &e : plan.entries)
      time = std::max(time, e.mtime);
  }
  builder.setFormatTime(time);
  return builder.build(image, layout);
}

bool writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes,
               std::string *error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches errors that appear only then. A
  // failed open shows up there too, since writes to a failed stream do nothing.
  out.close();
  if (out)
    return true;
  if (error)
    *error = "cannot write " + path;
  return false;
}

bool readFile(const std::string &path, std::vector<std::uint8_t> &bytes, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error)
      *error = "cannot read " + path;
    return false;
  }
  // Replaces what bytes held. An empty file gives an empty vector and true.
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

} // namespace qnx6img
