/*
 * Turns a host directory tree into the entries of an ImagePlan. The entry point fills in the
 * root's attributes, then one Walker goes down the tree depth first, adding a directory before its
 * contents. The first failure ends the whole walk through a chain of false returns; its message
 * goes to the error string if there is one, and the plan keeps what was added up to then. The
 * inode map is shared by all levels, so hard links are found across directories.
 */
#include "platform/host_files.h"
#include "tools/qnx6img/image_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

namespace qnx6img {
namespace {

namespace fs = std::filesystem;

// The result is unsigned 32-bit: -5 becomes 0, and 4294967296 becomes 4294967295 instead of
// wrapping round to 0.
std::uint32_t seconds(long long t) {
  return static_cast<std::uint32_t>(std::clamp<long long>(t, 0, 0xFFFFFFFFLL));
}

class Walker {
public:
  Walker(ImagePlan &plan, std::string *error) : m_plan(plan), m_error(error) {}

  bool walk(const fs::path &dir, const std::string &prefix) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(platform::utf8Path(it->path().filename()));
    if (ec)
      return fail("cannot list " + dir.string() + ": " + ec.message());
    // The host lists names in no fixed order; sorting settles the plan's order, and with it which
    // name of a hard-linked file holds the data.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      const fs::path host = dir / platform::hostPath(name);
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      platform::HostEntry st;
      if (std::error_code error = platform::statHost(platform::utf8Path(host), st))
        return fail("cannot stat " + platform::utf8Path(host) + ": " + error.message());
      if (st.kind == platform::HostKind::Directory) {
        m_plan.addDirectory(path, st.perm);
      } else if (st.kind == platform::HostKind::Symlink) {
        std::string target = platform::utf8Path(fs::read_symlink(host, ec));
        if (ec)
          return fail("cannot read link " + platform::utf8Path(host) + ": " + ec.message());
        m_plan.addSymlink(path, std::move(target));
      } else if (st.kind == platform::HostKind::Regular) {
        // With a/x and b/x on one inode, a/x is stored with the data and b/x becomes a link to it.
        // The device is in the key because inode numbers repeat between devices.
        const auto key = std::make_pair(st.device, st.inode);
        auto seen = st.links > 1 ? m_inodes.find(key) : m_inodes.end();
        if (seen != m_inodes.end()) {
          m_plan.addHardLink(path, seen->second);
          continue; // a link carries no attributes of its own
        }
        std::string data;
        if (!readAll(host, data))
          return false;
        m_plan.addFile(path, std::move(data), st.perm);
        if (st.links > 1)
          m_inodes.emplace(key, path);
      } else if (fs::symlink_status(host, ec).type() == fs::file_type::fifo) {
        m_plan.addFifo(path, st.perm);
      } else {
        return fail("not a file, folder, symbolic link or FIFO: " + platform::utf8Path(host));
      }
      // These calls name no path, so they must follow the add directly, before the recursion adds
      // further entries.
      m_plan.owner(st.uid, st.gid).times(seconds(st.modifyTime), seconds(st.accessTime));
      if (st.kind == platform::HostKind::Directory && !walk(host, path))
        return false;
    }
    return true;
  }

private:
  bool fail(std::string why) {
    if (m_error)
      *m_error = std::move(why);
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

  ImagePlan &m_plan;
  std::string *m_error;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> m_inodes;
};

} // namespace

bool planFromDirectory(const std::string &dir, ImagePlan &plan, std::string *error) {
  std::error_code ec;
  if (!fs::is_directory(platform::hostPath(dir), ec)) {
    if (error)
      *error = "not a directory: " + dir;
    return false;
  }
  platform::HostEntry st;
  // Resolving links first gives the root the attributes of the folder itself. If this or the stat
  // fails, the root keeps the attributes it had and the walk still runs.
  const std::string folder = platform::utf8Path(fs::canonical(platform::hostPath(dir), ec));
  if (!ec && !platform::statHost(folder, st)) {
    plan.root.perm = st.perm;
    plan.root.uid = st.uid;
    plan.root.gid = st.gid;
    plan.root.mtime = seconds(st.modifyTime);
    plan.root.atime = seconds(st.accessTime);
  }
  return Walker(plan, error).walk(platform::hostPath(dir), "");
}

} // namespace qnx6img
