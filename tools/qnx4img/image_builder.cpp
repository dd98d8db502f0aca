/*
 * Turns a list of directories, files and links into the bytes of a QNX4 filesystem. The plan's
 * methods only append entries; Builder then works in fixed stages. It resolves paths into nodes
 * (names) and objects (inodes), sizes each object, assigns block numbers, and only then writes
 * inodes, links, data and the bitmap. Block numbers start out relative, because the bitmap ahead
 * of them can be sized only once everything else is placed. Writing also notes where each name's
 * entry landed, which becomes the optional Layout.
 */
#include "tools/qnx4img/image_builder.h"

#include "qnx4/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace qnx4img {

ImagePlan &ImagePlan::addDirectory(const std::string &path, std::uint16_t perm) {
  entries.push_back({Entry::Kind::Directory, path, {}, perm, 0, 0, 0});
  return *this;
}

ImagePlan &ImagePlan::addFile(const std::string &path, std::string data, std::uint16_t perm) {
  entries.push_back({Entry::Kind::File, path, std::move(data), perm, 0, 0, 0});
  return *this;
}

ImagePlan &ImagePlan::addSymlink(const std::string &path, std::string target) {
  entries.push_back({Entry::Kind::Symlink, path, std::move(target), 0777, 0, 0, 0});
  return *this;
}

// The new name shares the existing path's inode, so perm, owner() and mtime() on a hard link's
// entry have no effect on the image.
ImagePlan &ImagePlan::addHardLink(const std::string &path, const std::string &existing) {
  entries.push_back({Entry::Kind::HardLink, path, existing, 0, 0, 0, 0});
  return *this;
}

ImagePlan &ImagePlan::owner(std::uint16_t uid, std::uint16_t gid) {
  // Before the first add there is nothing to change, and the call is ignored; the root's owner is
  // set through root.
  if (!entries.empty()) {
    entries.back().uid = uid;
    entries.back().gid = gid;
  }
  return *this;
}

ImagePlan &ImagePlan::mtime(std::uint32_t seconds) {
  if (!entries.empty())
    entries.back().mtime = seconds;
  return *this;
}

namespace {

constexpr std::uint32_t kBlock = qnx4::kBlockSize;
constexpr std::uint32_t kSlots = qnx4::kSlotsPerBlock;
constexpr std::uint16_t kModeSystemFile = qnx4::kModeRegular | 0444;
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 31;
constexpr std::uint32_t kBitsPerBlock = kBlock * 8;
// Slots of the root directory before the user's entries: ".", "..",
// ".bitmap", ".inodes", ".boot", ".altboot".
constexpr std::uint32_t kRootSystemSlots = 6;
// Names longer than a link's 48 bytes, up to 505, go through /.longfilenames.
constexpr std::size_t kMaxLongName = qnx4::kLongNameLength;
// A long name's link holds its first 34 bytes, "~", the record's block in
// eight hex digits, and as much of its extension as fits.
constexpr std::size_t kShortHead = 34;

// The head, "~" and eight digits take 34 + 1 + 8 = 43 bytes, which leaves 5 of the link's 48 for
// the extension. For record 0x1f and a name ending in ".config", the result is the first 34 bytes,
// then "~0000001f.conf". A dot at the very start of the name doesn't begin an extension.
std::string shortForm(std::string_view name, std::uint32_t record) {
  std::string out(name.substr(0, kShortHead));
  char digits[16];
  std::snprintf(digits, sizeof digits, "~%08x", static_cast<unsigned>(record));
  out += digits;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0)
    out += name.substr(dot, qnx4::kLinkNameLength - out.size());
  return out;
}

using Run = std::pair<std::uint32_t, std::uint32_t>;

// Adds no NUL: a name that fills the field ends at its edge, and a longer one is cut. Callers pass
// fields of a freshly initialized struct, so the rest of the field keeps its initial bytes.
void putName(char *field, std::string_view name, std::size_t length) {
  std::memcpy(field, name.data(), std::min(name.size(), length));
}

// A file, directory or symbolic link: one inode however many names it has.
struct Object {
  const Entry *entry = nullptr; // null for the system files
  Entry::Kind kind = Entry::Kind::Directory;
  std::vector<int> names;    // nodes naming it, first one first
  std::uint32_t subdirs = 0; // directories only
  std::uint32_t slots = 0;   // directories only: slots used
  // Data blocks only; the gaps between runs and the extent blocks are not counted.
  std::uint32_t blocks = 0;
  // Most blocks in one run; 0 means no limit.
  std::uint32_t runLimit = 0;
  bool inInodesFile = false;
  // Slot number counted through the whole /.inodes file, from 1; it means something only when
  // inInodesFile is set.
  std::uint32_t inodesSlot = 0;
  // Pairs of first block and count, in logical order. First blocks are relative until allocate()
  // shifts them.
  std::vector<Run> runs;
  std::vector<std::uint32_t> extentBlocks;
  // System files have no entry, but they keep the default kind Directory, so entry isn't
  // dereferenced for them. A directory's real size comes from blocks instead.
  std::uint64_t size() const { return kind == Entry::Kind::Directory ? 0 : entry->data.size(); }
};

// One name in the tree. Hard links are separate nodes with the same object index.
struct Node {
  std::string path;
  // An offset and not a stored view, because nodes_ reallocates as it grows and moving a short
  // string would leave a view dangling.
  std::size_t nameAt = 0; // the name is the path from here on
  int parent = -1;
  int object = 0;
  std::vector<int> children;
  std::uint32_t longIndex = 0; // 1-based record in /.longfilenames; 0 for a short name
  std::string_view name() const { return std::string_view(path).substr(nameAt); }
};

// Keeps references to the plan and options, and its objects point into the plan's entries, so both
// must outlive it unchanged. Nothing is reset between builds: one Builder serves one build() call.
class Builder {
public:
  Builder(const ImagePlan &plan, const BuildOptions &options) : spec_(plan), options_(options) {}

  // Every rejection happens before write(), so a refused plan leaves image and layout as they
  // were.
  bool build(std::vector<std::uint8_t> &image, Layout *layout, std::string *error) {
    if (!collect() || !measure() || !allocate())
      return fail(error);
    write(image);
    if (layout)
      record(*layout);
    return true;
  }

private:
  bool fail(std::string *error) {
    if (error)
      *error = error_;
    return false;
  }

  bool reject(std::string why) {
    error_ = std::move(why);
    return false;
  }

  bool collect() {
    if (options_.extentsPerBlock < 1 || options_.extentsPerBlock > qnx4::kMaxExtentsPerBlock)
      return reject("extents per block must be 1..60");
    objects_.reserve(spec_.entries.size() + 1);
    // The root is node 0 and object 0 under the empty path, so the parent lookup for a name
    // without a slash finds it like any other directory.
    nodes_.push_back({"", 0, -1, 0, {}});
    objects_.push_back({});
    objects_[0].entry = &spec_.root;
    objects_[0].names.push_back(0);
    byPath_.reserve(spec_.entries.size() + 1);
    byPath_.emplace("", 0);
    for (const Entry &e : spec_.entries)
      if (!add(e))
        return false;
    // A mistyped path would otherwise leave its run limit silently unused. The empty path is
    // accepted and means the root.
    for (const auto &[path, blocks] : options_.runBlocks)
      if (!byPath_.count(path))
        return reject("run length given for a path not in the image: " + path);
    return true;
  }

  bool add(const Entry &e) {
    const std::string &path = e.path;
    if (path.empty())
      return reject("an entry has an empty path");
    if (path.find('\0') != std::string::npos)
      return reject("NUL in path: " + path);
    // For "a/b.txt" the parent is "a" and the name "b.txt"; for "b.txt" the parent is the empty
    // path, the root.
    std::size_t cut = path.rfind('/');
    std::string parentPath = cut == std::string::npos ? "" : path.substr(0, cut);
    std::string_view name = std::string_view(path).substr(cut == std::string::npos ? 0 : cut + 1);
    // Catches a trailing slash ("a/") and a leading one ("/a"). A doubled slash as in "a//b" gives
    // the parent "a/", which the parent lookup below refuses.
    if (name.empty() || (cut != std::string::npos && parentPath.empty()))
      return reject("empty name in path: " + path);
    if (name == "." || name == "..")
      return reject("reserved name in path: " + path);
    if (name.size() > kMaxLongName)
      return reject("name longer than 505 bytes: " + path);
    // These names belong to the system files, but only at the top level: "sub/.boot" is an
    // ordinary file.
    if (parentPath.empty() && (name == ".bitmap" || name == ".inodes" || name == ".boot" ||
                               name == ".altboot" || name == ".longfilenames"))
      return reject("name reserved in the root directory: " + path);
    auto parent = byPath_.find(parentPath);
    if (parent == byPath_.end())
      return reject("parent directory not added before: " + path);
    if (objects_[nodes_[parent->second].object].kind != Entry::Kind::Directory)
      return reject("parent is not a directory: " + path);
    if (byPath_.count(path))
      return reject("path added twice: " + path);

    int object;
    if (e.kind == Entry::Kind::HardLink) {
      auto target = byPath_.find(e.data);
      if (target == byPath_.end())
        return reject("hard link to a path not added before: " + path + " -> " + e.data);
      // Taking the target's object, not its node, makes a link to a link just one more name of the
      // same inode.
      object = nodes_[target->second].object;
      if (objects_[object].kind == Entry::Kind::Directory)
        return reject("hard link to a directory: " + path);
      // The inode's link count has 16 bits, so an object can have at most 65535 names.
      if (objects_[object].names.size() >= 0xFFFF)
        return reject("too many links: " + e.data);
    } else {
      if (e.data.size() > std::numeric_limits<std::uint32_t>::max())
        return reject("file larger than 4 GiB - 1: " + path);
      object = static_cast<int>(objects_.size());
      objects_.push_back({});
      objects_.back().entry = &e;
      objects_.back().kind = e.kind;
    }
    int index = static_cast<int>(nodes_.size());
    nodes_.push_back({path, path.size() - name.size(), parent->second, object, {}});
    // Records are numbered in the order long names are added; the total later gives the size of
    // /.longfilenames.
    if (name.size() > qnx4::kLinkNameLength)
      nodes_.back().longIndex = ++longNames_;
    nodes_[parent->second].children.push_back(index);
    objects_[object].names.push_back(index);
    byPath_.emplace(path, index);
    if (e.kind == Entry::Kind::Directory) {
      Object &p = objects_[nodes_[parent->second].object];
      // A directory's link count is 2 plus its subdirectories and must fit 16 bits, so 65533
      // subdirectories is the limit.
      if (++p.subdirs > 0xFFFF - 2)
        return reject("too many subdirectories in: " + parentPath);
    }
    return true;
  }

  // An override of 0 counts as given: it asks for a single run even when the general option splits
  // files or directories.
  std::uint32_t limitFor(const std::string &path, std::uint32_t fallback) const {
    auto it = options_.runBlocks.find(path);
    return it == options_.runBlocks.end() ? fallback : it->second;
  }

  // Needs the complete tree from collect(): directory sizes depend on all children, and the choice
  // of inode location on all names of an object.
  bool measure() {
    for (Object &o : objects_) {
      const Node &node = nodes_[o.names.front()];
      if (o.kind == Entry::Kind::Directory) {
        // Slots besides the children: "." and ".." in an ordinary directory, the system entries in
        // the root. A subdirectory with 7 children needs 9 slots, which at 8 to a block makes 2
        // blocks.
        std::uint64_t own = &o == &objects_[0] ? kRootSystemSlots + (longNames_ > 0 ? 1 : 0) : 2;
        std::uint64_t slots = own + node.children.size();
        std::uint64_t blocks = std::max<std::uint64_t>((slots + kSlots - 1) / kSlots,
                                                       std::max(options_.minDirBlocks, 1u));
        // The directory's size in bytes goes into a 32-bit inode field.
        if (blocks * kBlock > std::numeric_limits<std::uint32_t>::max())
          return reject("directory too large: " + node.path);
        o.slots = static_cast<std::uint32_t>(slots);
        o.blocks = static_cast<std::uint32_t>(blocks);
        o.runLimit = limitFor(node.path, options_.dirRunBlocks);
      } else {
        o.blocks = static_cast<std::uint32_t>((o.size() + kBlock - 1) / kBlock);
        o.runLimit = limitFor(node.path, options_.maxRunBlocks);
      }
      // The extent count is a 16-bit field. A limit of 1 block allows a file of 65535 blocks and
      // refuses one of 65536; the 64-bit sum keeps a huge limit from wrapping around.
      if (o.runLimit != 0 && o.blocks != 0 &&
          (o.blocks + std::uint64_t{o.runLimit} - 1) / o.runLimit > 0xFFFF)
        return reject("more than 65535 extents: " + node.path);
    }
    for (std::size_t i = 1; i < objects_.size(); ++i) {
      Object &o = objects_[i];
      if (o.kind == Entry::Kind::Directory)
        continue;
      // An inode stored in a directory slot carries the file's name itself, so it serves one short
      // name only. Anything with more names or a longer one moves to /.inodes and is reached
      // through links.
      if (o.names.size() > 1 || nodes_[o.names.front()].name().size() > qnx4::kFileNameLength) {
        o.inInodesFile = true;
        // Counting before use starts the slots at 1; slot 0 is kept for the marker entry that
        // write() puts there.
        o.inodesSlot = ++inodesUsed_;
      }
    }
    return true;
  }

  // Lays out an object's runs from cursor (relative block numbers for now).
  bool place(Object &o, std::uint64_t &cursor) {
    std::uint32_t left = o.blocks;
    while (left > 0) {
      // Ten blocks with a limit of 4, starting at cursor 0, become the runs (0,4), (5,4) and
      // (10,2), leaving the cursor at 12. An empty object gets no run at all.
      std::uint32_t n = o.runLimit == 0 ? left : std::min(left, o.runLimit);
      o.runs.push_back({static_cast<std::uint32_t>(cursor), n});
      cursor += n;
      left -= n;
      if (left > 0)
        ++cursor; // a free block keeps the runs from merging
    }
    // The first run is held in the inode, so only the others need extent blocks, which follow the
    // data. In the example above, 2 further runs fit one extent block, at 12.
    if (o.runs.size() > 1) {
      std::size_t more = o.runs.size() - 1;
      std::size_t count = (more + options_.extentsPerBlock - 1) / options_.extentsPerBlock;
      for (std::size_t i = 0; i < count; ++i)
        o.extentBlocks.push_back(static_cast<std::uint32_t>(cursor++));
    }
    if (cursor > kMaxBlocks)
      return reject("image would exceed 2^31 blocks");
    return true;
  }

  // Relative order is root directory, /.inodes, long names, other directories, then file data.
  // Each call to place() advances the shared cursor past what it laid out.
  bool allocate() {
    std::uint64_t cursor = 0;
    if (!place(objects_[0], cursor))
      return false;
    // The extra slot is the marker entry, so /.inodes has at least one block even when no file
    // uses it. write() relies on that first run.
    inodes_.blocks = (inodesUsed_ + 1 + kSlots - 1) / kSlots;
    if (!place(inodes_, cursor))
      return false;
    longNameFile_.blocks = longNames_;
    if (!place(longNameFile_, cursor))
      return false;
    for (std::size_t i = 1; i < objects_.size(); ++i)
      if (objects_[i].kind == Entry::Kind::Directory && !place(objects_[i], cursor))
        return false;
    for (std::size_t i = 1; i < objects_.size(); ++i)
      if (objects_[i].kind != Entry::Kind::Directory && !place(objects_[i], cursor))
        return false;
    cursor += options_.spareBlocks;
    // The bitmap's own size depends on the total it describes.
    std::uint64_t bitmap = 1, total = 0;
    for (;;) {
      // The 2 stands for the blocks before the bitmap. With 512-byte blocks, one bitmap block
      // covers 4096 blocks: a cursor of 4093 gives a total of 4096 and fits, while 4094 gives
      // 4097, so a second bitmap block is added and the total becomes 4098.
      total = 2 + bitmap + cursor;
      std::uint64_t need = (total + kBitsPerBlock - 1) / kBitsPerBlock;
      if (need <= bitmap)
        break;
      bitmap = need;
    }
    // /.bitmap holds whole bytes and readers count its bits as the blocks of
    // the filesystem, so the image holds every block counted: the last few
    // free and zero.
    total = (total + 7) / 8 * 8;
    if (total > kMaxBlocks)
      return reject("image would exceed 2^31 blocks");
    total_ = static_cast<std::uint32_t>(total);
    bitmapBlocks_ = static_cast<std::uint32_t>(bitmap);
    // Block numbers count from 1 and the bitmap starts at 3, so with one bitmap block relative
    // block 0 becomes block 4. Every placed object must be shifted exactly once, its extent blocks
    // included; bitmap_ is given its final number directly.
    std::uint32_t base = 3 + bitmapBlocks_;
    auto shift = [base](Object &o) {
      for (Run &r : o.runs)
        r.first += base;
      for (std::uint32_t &b : o.extentBlocks)
        b += base;
    };
    for (Object &o : objects_)
      shift(o);
    shift(inodes_);
    shift(longNameFile_);
    bitmap_.runs.push_back({3, bitmapBlocks_});
    return true;
  }

  // Usable only once write() has sized the image and set image_. The pointer goes straight into
  // that buffer, so the buffer mustn't be resized while one is held.
  std::uint8_t *block(std::uint32_t n) { return image_->data() + qnx4::blockOffset(n); }

  // Physical block holding logical block k of an object.
  static std::uint32_t blockOf(const Object &o, std::uint32_t k) {
    for (const Run &r : o.runs) {
      if (k < r.second)
        return r.first + k;
      k -= r.second;
    }
    return 0;
  }

  std::uint16_t modeOf(const Object &o) const {
    switch (o.kind) {
    case Entry::Kind::Directory:
      // The mask keeps high bits in perm from altering the file type bits.
      return static_cast<std::uint16_t>(qnx4::kModeDirectory |
                                        (o.entry ? o.entry->perm & 07777 : 0755));
    case Entry::Kind::Symlink:
      return qnx4::kModeSymlink | 0777;
    default:
      return static_cast<std::uint16_t>(qnx4::kModeRegular | (o.entry->perm & 07777));
    }
  }

  qnx4::InodeEntry inodeOf(std::string_view name, const Object &o, std::uint32_t size,
                           std::uint16_t mode, std::uint16_t links) const {
    qnx4::InodeEntry e{};
    putName(e.fileName, name, qnx4::kFileNameLength);
    e.size = size;
    // An object without blocks keeps the initial first extent and gets an extent count of 0.
    if (!o.runs.empty())
      e.firstExtent = {o.runs[0].first, o.runs[0].second};
    e.extentBlock = o.extentBlocks.empty() ? 0 : o.extentBlocks[0];
    // The filesystem's own files date from the root, as mkfs leaves them.
    const Entry &owner = o.entry ? *o.entry : spec_.root;
    e.fileTime = e.modifyTime = e.accessTime = e.statusTime = owner.mtime;
    // Counts every run, including the one held in the inode itself.
    e.extentCount = static_cast<std::uint16_t>(o.runs.size());
    e.mode = mode;
    e.uid = owner.uid;
    e.gid = owner.gid;
    e.linkCount = links;
    e.status = qnx4::kStatusUsed;
    return e;
  }

  void putInode(std::uint8_t *slot, std::string_view name, const Object &o, std::uint32_t size,
                std::uint16_t mode, std::uint16_t links) {
    qnx4::encodeInodeEntry(inodeOf(name, o, size, mode, links), slot);
  }

  qnx4::InodeEntry objectInodeOf(std::string_view name, const Object &o) const {
    bool dir = o.kind == Entry::Kind::Directory;
    // A directory's size covers its whole blocks, unused slots included; a file's is its exact
    // byte count.
    std::uint32_t size = dir ? o.blocks * kBlock : static_cast<std::uint32_t>(o.size());
    // A directory is counted for its own two links and once for the ".." of each subdirectory, so
    // three subdirectories give 5. A file is counted once per name.
    auto links = static_cast<std::uint16_t>(dir ? 2 + o.subdirs : o.names.size());
    return inodeOf(name, o, size, modeOf(o), links);
  }

  void putObjectInode(std::uint8_t *slot, std::string_view name, const Object &o) {
    qnx4::encodeInodeEntry(objectInodeOf(name, o), slot);
  }

  static qnx4::LinkEntry linkOf(std::string_view name, std::uint32_t block, std::uint32_t index) {
    qnx4::LinkEntry l{};
    putName(l.linkName, name, qnx4::kLinkNameLength);
    l.inodeBlock = block;
    l.inodeIndex = static_cast<std::uint8_t>(index);
    l.status = qnx4::kStatusLink;
    return l;
  }

  static void putLink(std::uint8_t *slot, std::string_view name, std::uint32_t block,
                      std::uint32_t index) {
    qnx4::encodeLinkEntry(linkOf(name, block, index), slot);
  }

  // The link of a child: a long name gets its record and its short form.
  void putChildLink(std::uint8_t *slot, const Node &child, std::uint32_t block, std::uint32_t index,
                    Placement &p) {
    if (child.longIndex == 0) {
      putLink(slot, child.name(), block, index);
      return;
    }
    // Each record fills one block, so the 1-based index less one is the logical block. The short
    // form contains the physical number, which is why links can be made only after allocation.
    const std::uint32_t record = blockOf(longNameFile_, child.longIndex - 1);
    qnx4::LinkEntry link = linkOf(shortForm(child.name(), record), block, index);
    qnx4::setLongNameBlock(link, record);
    qnx4::encodeLinkEntry(link, slot);
    // collect() let no name past a record's room through.
    qnx4::encodeLongNameRecord(child.name(), this->block(record));
    p.longNameBlock = record;
  }

  // Splits the runs after the first among the chained extent blocks. With 2 per block, six runs
  // give blocks holding runs 1-2, 3-4 and 5. A 0 in nextBlock or prevBlock marks that end of the
  // chain.
  void writeExtentBlocks(const Object &o) {
    const std::uint32_t per = options_.extentsPerBlock;
    for (std::size_t j = 0; j < o.extentBlocks.size(); ++j) {
      qnx4::ExtentBlock x{};
      x.nextBlock = j + 1 < o.extentBlocks.size() ? o.extentBlocks[j + 1] : 0;
      x.prevBlock = j > 0 ? o.extentBlocks[j - 1] : 0;
      std::size_t from = 1 + j * per;
      std::size_t to = std::min(o.runs.size(), from + per);
      x.count = static_cast<std::uint8_t>(to - from);
      for (std::size_t k = from; k < to; ++k) {
        x.extents[k - from] = {o.runs[k].first, o.runs[k].second};
        // Leaves out the run held in the inode, though firstExtent below repeats that run in every
        // extent block.
        x.blocksCovered += o.runs[k].second;
      }
      qnx4::setValidSignature(x);
      x.firstExtent = {o.runs[0].first, o.runs[0].second};
      qnx4::encodeExtentBlock(x, block(o.extentBlocks[j]));
    }
  }

  void markUsed(std::uint32_t first, std::uint32_t count) {
    // The bitmap is a single run, so any block's bit can be reached from the start of its first
    // block.
    std::uint8_t *bits = block(qnx4::kBitmapFirstBlock);
    for (std::uint32_t n = first; n < first + count; ++n)
      qnx4::markInUse(bits, n);
  }

  void markUsed(const Object &o) {
    for (const Run &r : o.runs)
      markUsed(r.first, r.second);
    for (std::uint32_t b : o.extentBlocks)
      markUsed(b, 1);
  }

  // Where the directory dir puts its k-th slot.
  std::pair<std::uint32_t, std::uint32_t> slotOf(const Object &dir, std::uint32_t k) const {
    return {blockOf(dir, k / kSlots), k % kSlots};
  }

  void writeDirectory(int n) {
    const Node &node = nodes_[n];
    const Object &dir = objects_[node.object];
    // Runs are walked in step with the slots so a large directory costs one pass.
    std::size_t run = 0;
    std::uint32_t inRun = 0;
    // Hands out the directory's slots in order and leaves the block and slot number in placeOf_.
    // Callers must read placeOf_ before asking for the next slot. measure() counted every slot
    // used here, so the runs can't be exhausted early.
    auto next = [&]() {
      std::uint32_t b = dir.runs[run].first + inRun / kSlots;
      std::uint8_t *slot = qnx4::slotAt(block(b), inRun % kSlots);
      placeOf_ = {b, inRun % kSlots};
      if (++inRun == dir.runs[run].second * kSlots) {
        ++run;
        inRun = 0;
      }
      return slot;
    };
    // The root's inode lives in the root block, so its "." is a plain link; in other directories
    // "." is the inode itself. The number of entries written here must agree with
    // kRootSystemSlots, or the root could be sized too small.
    if (n == 0) {
      putLink(next(), ".", qnx4::kRootBlock, qnx4::kRootSlot);
      putLink(next(), "..", qnx4::kRootBlock, qnx4::kRootSlot);
      putInode(next(), ".bitmap", bitmap_, (total_ + 7) / 8, kModeSystemFile, 1);
      bitmapSlot_ = placeOf_;
      putLink(next(), ".inodes", qnx4::kRootBlock, qnx4::kInodesSlot);
      putLink(next(), ".boot", qnx4::kRootBlock, qnx4::kBootSlot);
      putLink(next(), ".altboot", qnx4::kRootBlock, qnx4::kAltbootSlot);
      if (longNames_ > 0) {
        putInode(next(), ".longfilenames", longNameFile_, longNameFile_.blocks * kBlock,
                 kModeSystemFile, 1);
        longNameSlot_ = placeOf_;
      }
    } else {
      putObjectInode(next(), ".", dir);
      // ".." names the slot holding the parent's inode: in the root block for the root, otherwise
      // the "." in the parent's first block.
      const Node &parent = nodes_[node.parent];
      std::uint32_t up =
          parent.object == 0 ? qnx4::kRootBlock : objects_[parent.object].runs[0].first;
      putLink(next(), "..", up, qnx4::kDotSlot);
    }
    for (int c : node.children) {
      const Node &child = nodes_[c];
      const Object &o = objects_[child.object];
      std::uint8_t *slot = next();
      Placement &p = placements_[c];
      // A subdirectory's slot is a link to its own "." entry. The link's place and the inode's
      // place are recorded separately, since they lie in different blocks.
      if (o.kind == Entry::Kind::Directory) {
        putChildLink(slot, child, o.runs[0].first, qnx4::kDotSlot, p);
        p.viaLink = true;
        p.linkBlock = placeOf_.first;
        p.linkSlot = placeOf_.second;
        p.entryBlock = o.runs[0].first;
        p.entrySlot = 0;
      } else if (o.inInodesFile) {
        auto [b, s] = slotOf(inodes_, o.inodesSlot);
        putChildLink(slot, child, b, s, p);
        p.viaLink = true;
        p.linkBlock = placeOf_.first;
        p.linkSlot = placeOf_.second;
        p.entryBlock = b;
        p.entrySlot = s;
      } else {
        // Only a file with a single short name gets here, so the inode takes the directory slot
        // directly and viaLink stays false.
        putObjectInode(slot, child.name(), o);
        p.entryBlock = placeOf_.first;
        p.entrySlot = placeOf_.second;
      }
      // Each hard link gets its own copy of the shared object's runs.
      p.runs = o.runs;
      p.extentBlocks = o.extentBlocks;
    }
    writeExtentBlocks(dir);
  }

  void writeData(const Object &o) {
    const std::string &data = o.entry->data;
    std::size_t at = 0;
    for (const Run &r : o.runs) {
      // The last run may be only partly filled: 700 bytes in two 512-byte blocks leave 324 zero
      // bytes at the end.
      std::size_t n = std::min<std::size_t>(data.size() - at, std::size_t{r.second} * kBlock);
      std::memcpy(block(r.first), data.data() + at, n);
      at += n;
    }
    writeExtentBlocks(o);
  }

  void write(std::vector<std::uint8_t> &image) {
    // Zeroing comes first because unused slots, the tails of files, free blocks and unset bitmap
    // bits are never written afterwards.
    image.assign(std::size_t{total_} * kBlock, 0);
    image_ = &image;
    placements_.assign(nodes_.size(), {});

    // Four inodes go into the root block. Those of /.bitmap and /.longfilenames are written as
    // entries of the root directory instead.
    qnx4::encodeRootBlock({objectInodeOf("/", objects_[0]),
                           inodeOf(".inodes", inodes_, inodes_.blocks * kBlock, kModeSystemFile, 1),
                           inodeOf(".boot", noData_, 0, kModeSystemFile, 1),
                           inodeOf(".altboot", noData_, 0, kModeSystemFile, 1)},
                          block(qnx4::kRootBlock));

    // The marker for slot 0 of /.inodes; only its name is set.
    qnx4::InodeEntry reserved{};
    putName(reserved.fileName, qnx4::kInodesFileMark, qnx4::kFileNameLength);
    qnx4::encodeInodeEntry(reserved, block(inodes_.runs[0].first));
    for (std::size_t i = 1; i < objects_.size(); ++i) {
      const Object &o = objects_[i];
      if (!o.inInodesFile)
        continue;
      auto [b, s] = slotOf(inodes_, o.inodesSlot);
      // The inode carries the first name added, cut to its name field if longer. The links hold
      // the names that count.
      putObjectInode(qnx4::slotAt(block(b), s), nodes_[o.names.front()].name(), o);
    }

    for (std::size_t n = 0; n < nodes_.size(); ++n)
      if (objects_[nodes_[n].object].kind == Entry::Kind::Directory)
        writeDirectory(static_cast<int>(n));
    for (std::size_t i = 1; i < objects_.size(); ++i)
      if (objects_[i].kind != Entry::Kind::Directory)
        writeData(objects_[i]);

    // Covers blocks 1 and 2 and the bitmap, so blocks 1 to 3 when the bitmap has one block. Gaps
    // between runs, spare blocks and the rounding at the end stay marked free.
    markUsed(1, 2 + bitmapBlocks_);
    markUsed(inodes_);
    markUsed(longNameFile_);
    for (const Object &o : objects_)
      markUsed(o);
  }

  // Must follow write(), which fills placements_ and the system files' slots. It moves the
  // placements out, so they can't be read again.
  void record(Layout &layout) {
    layout.totalBlocks = total_;
    layout.bitmapBlocks = bitmapBlocks_;
    layout.extentsPerBlock = options_.extentsPerBlock;
    layout.entries.clear();
    // Placements are filled while a parent directory is written. The root has no parent, so its
    // own is completed here.
    Placement &root = placements_[0];
    root.entryBlock = qnx4::kRootBlock;
    root.entrySlot = qnx4::kRootSlot;
    root.runs = objects_[0].runs;
    root.extentBlocks = objects_[0].extentBlocks;
    for (std::size_t n = 0; n < nodes_.size(); ++n)
      layout.entries.emplace(nodes_[n].path, std::move(placements_[n]));
    Placement bitmap;
    bitmap.entryBlock = bitmapSlot_.first;
    bitmap.entrySlot = bitmapSlot_.second;
    bitmap.runs = bitmap_.runs;
    // Can't clash with a user's path, because add() refuses the system names in the root.
    layout.entries.emplace(".bitmap", std::move(bitmap));
    Placement inodes;
    inodes.entryBlock = qnx4::kRootBlock;
    inodes.entrySlot = qnx4::kInodesSlot;
    inodes.runs = inodes_.runs;
    layout.entries.emplace(".inodes", std::move(inodes));
    if (longNames_ > 0) {
      Placement names;
      names.entryBlock = longNameSlot_.first;
      names.entrySlot = longNameSlot_.second;
      names.runs = longNameFile_.runs;
      layout.entries.emplace(".longfilenames", std::move(names));
    }
  }

  const ImagePlan &spec_;
  const BuildOptions &options_;
  std::string error_;
  std::vector<Node> nodes_;
  std::vector<Object> objects_; // 0 is the root directory
  std::unordered_map<std::string, int> byPath_;
  std::uint32_t inodesUsed_ = 0;
  Object inodes_; // the /.inodes file
  std::uint32_t longNames_ = 0;
  Object longNameFile_; // the /.longfilenames file: one record a block
  Object bitmap_;       // the /.bitmap file
  Object noData_;       // .boot and .altboot
  std::uint32_t total_ = 0;
  std::uint32_t bitmapBlocks_ = 0;
  std::vector<std::uint8_t> *image_ = nullptr;
  std::vector<Placement> placements_;
  // Block and slot last handed out by writeDirectory().
  std::pair<std::uint32_t, std::uint32_t> placeOf_{};
  std::pair<std::uint32_t, std::uint32_t> bitmapSlot_{};
  std::pair<std::uint32_t, std::uint32_t> longNameSlot_{};
};

} // namespace

bool buildImage(const ImagePlan &plan, const BuildOptions &options,
                std::vector<std::uint8_t> &image, Layout *layout, std::string *error) {
  // layout and error may both be null; the image is built the same way without them.
  return Builder(plan, options).build(image, layout, error);
}

std::string patternBytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // Xorshift never leaves zero, so a seed of 0 would give nothing but zero bytes; it is replaced
  // by 1 and yields the same pattern as that seed.
  std::uint32_t x = seed ? seed : 1;
  for (std::size_t i = 0; i < size; ++i) {
    // xorshift: cheap, repeatable, and covers every byte value.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

} // namespace qnx4img
