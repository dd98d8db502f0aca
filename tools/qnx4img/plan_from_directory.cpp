/*
 * Turns a host folder into an ImagePlan. planFromDirectory sets the root's attributes from the
 * folder itself, then one Walker recurses through the tree and appends an entry for each name, a
 * folder ahead of its contents. The Walker remembers inodes with several links, so a second name
 * becomes a hard link instead of a second copy. The first error stops the walk, and the plan may
 * then hold part of the tree.
 */
#include "platform/host_files.h"
#include "tools/qnx4img/image_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

namespace qnx4img {
namespace {

namespace fs = std::filesystem;

// QNX4 keeps 16-bit owners; larger ids become the highest one.
std::uint16_t ownerId(unsigned long id) {
  return static_cast<std::uint16_t>(std::min<unsigned long>(id, 0xFFFF));
}

// Times outside the unsigned 32-bit range stick to its ends: -5 becomes 0 and 0x100000000 becomes
// 0xFFFFFFFF.
std::uint32_t seconds(long long t) {
  return static_cast<std::uint32_t>(std::clamp<long long>(t, 0, 0xFFFFFFFFLL));
}

// One instance serves the whole recursion, so hard links are recognised across folders.
class Walker {
public:
  Walker(ImagePlan &plan, std::string *error) : spec_(plan), error_(error) {}

  bool walk(const fs::path &dir, const std::string &prefix) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(platform::utf8Path(it->path().filename()));
    if (ec)
      return fail("cannot list " + dir.string() + ": " + ec.message());
    // Hosts list names in no fixed order. Sorting makes the plan repeatable and decides which name
    // of a hard-linked file carries the data: the first one reached.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      fs::path host = dir / platform::hostPath(name);
      // Plan paths are relative to the root and have no leading slash: "a", then "a/b".
      std::string path = prefix.empty() ? name : prefix + "/" + name;
      platform::HostEntry st;
      if (std::error_code error = platform::statHost(platform::utf8Path(host), st))
        return fail("cannot stat " + platform::utf8Path(host) + ": " + error.message());
      const std::uint16_t perm = st.perm;
      if (st.kind == platform::HostKind::Directory) {
        spec_.addDirectory(path, perm);
      } else if (st.kind == platform::HostKind::Symlink) {
        // The target is stored as the link spells it, without being resolved.
        std::string target = fs::read_symlink(host, ec).string();
        if (ec)
          return fail("cannot read link " + platform::utf8Path(host) + ": " + ec.message());
        spec_.addSymlink(path, std::move(target));
      } else if (st.kind == platform::HostKind::Regular) {
        // Inode numbers are unique only within a device, so the key needs both.
        auto key = std::make_pair(st.device, st.inode);
        auto seen = st.links > 1 ? inodes_.find(key) : inodes_.end();
        if (seen != inodes_.end()) {
          spec_.addHardLink(path, seen->second);
          continue; // a link carries no attributes of its own
        }
        std::string data;
        if (!readAll(host, data))
          return false;
        spec_.addFile(path, std::move(data), perm);
        // The other names may lie outside the tree; the record then goes unused.
        if (st.links > 1)
          inodes_.emplace(key, path);
      } else {
        // Devices, sockets and the like fail the whole plan instead of being left out silently.
        return fail("not a file, directory or symbolic link: " + platform::utf8Path(host));
      }
      // These calls name no path, so they must directly follow the add they belong to, before the
      // recursion below adds further entries.
      spec_.owner(ownerId(st.uid), ownerId(st.gid)).mtime(seconds(st.modifyTime));
      if (st.kind == platform::HostKind::Directory && !walk(host, path))
        return false;
    }
    return true;
  }

private:
  bool fail(std::string why) {
    if (error_)
      *error_ = std::move(why);
    return false;
  }

  bool readAll(const fs::path &host, std::string &data) {
    std::ifstream in(host, std::ios::binary);
    if (in)
      data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
      return fail("cannot read " + platform::utf8Path(host) + ": " + std::strerror(errno));
    return true;
  }

  ImagePlan &spec_;
  std::string *error_;
  // (device, inode) to the plan path under which the file was first added.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> inodes_;
};

} // namespace

bool planFromDirectory(const std::string &dir, ImagePlan &plan, std::string *error) {
  std::error_code ec;
  // is_directory follows links, so a link to a folder is accepted as the source.
  if (!fs::is_directory(platform::hostPath(dir), ec)) {
    if (error)
      *error = "not a directory: " + dir;
    return false;
  }
  // The folder itself, a link to it followed.
  platform::HostEntry st;
  const std::string folder = platform::utf8Path(fs::canonical(platform::hostPath(dir), ec));
  // statHost returns an error code, so the negation means success. A failure here is not reported:
  // the root keeps the attributes the plan came with.
  if (!ec && !platform::statHost(folder, st)) {
    plan.root.perm = st.perm;
    plan.root.uid = ownerId(st.uid);
    plan.root.gid = ownerId(st.gid);
    plan.root.mtime = seconds(st.modifyTime);
  }
  return Walker(plan, error).walk(platform::hostPath(dir), "");
}

} // namespace qnx4img
