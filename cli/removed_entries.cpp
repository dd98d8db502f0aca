#include "cli/removed_entries.h"

#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/json_out.h"
#include "cli/volume_source.h"
#include "platform/host_files.h"
#include "volume/entry_walk.h"
#include "volume/file_data.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace cli {

namespace fs = std::filesystem;

namespace {

std::string parentOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string normalised(std::string path) {
  if (path.empty() || path.front() != '/')
    path = "/" + path;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string removedMark(const volume::Entry &e) {
  return e.removed ? std::string(" ") + volume::recoveryMark(e.recovery) + " @" + e.id : "";
}

class RemovedLister {
public:
  RemovedLister(const RemovedListing &options, volume::Volume &volume)
      : m_options(options), m_volume(volume) {}

  int run() {
    const std::string path = normalised(m_options.path);
    const bool orphans = path == volume::kOrphanFolder;
    if (!orphans) {
      auto at = volume::lookup(m_volume, path);
      if (at && at->kind != volume::Kind::Directory) {
        print({path, *at});
        if (m_options.json)
          putJson({{"path", jsonText(path)}, {"entries", std::move(m_json)}});
        return kExitOk;
      }
    }
    volume::WalkOptions walk;
    walk.removed = m_options.removed;
    walk.under = orphans ? "/" : path;
    auto walked = volume::walkEntries(m_volume, walk);
    if (!walked) {
      report("cannot list '" + printable(path) + "'" + causeText(walked.failure()));
      return kExitFailed;
    }
    reportProblems("list", walked->problems);
    for (volume::WalkedEntry &w : walked->entries)
      m_children[parentOf(w.path)].push_back(&w);
    for (auto &[parent, list] : m_children)
      std::stable_sort(list.begin(), list.end(), [](const auto *a, const auto *b) {
        return a->entry.storedName < b->entry.storedName;
      });
    // The orphans' folder is there only when it holds any.
    if (path == "/" && m_children.count(volume::kOrphanFolder) != 0) {
      m_orphanFolder.path = volume::kOrphanFolder;
      m_orphanFolder.entry.kind = volume::Kind::Directory;
      m_orphanFolder.entry.mode = 040555;
      m_children["/"].push_back(&m_orphanFolder);
    }
    listBelow(path);
    if (m_options.json)
      putJson({{"path", jsonText(path)}, {"entries", std::move(m_json)}});
    return walked->problems.empty() ? kExitOk : kExitFailed;
  }

private:
  void listBelow(const std::string &dir) {
    auto found = m_children.find(dir);
    if (found == m_children.end())
      return;
    for (const volume::WalkedEntry *w : found->second) {
      print(*w);
      if (m_options.recursive && w->entry.kind == volume::Kind::Directory && !w->entry.removed)
        listBelow(w->path);
    }
  }

  void print(const volume::WalkedEntry &w) {
    const volume::Entry &e = w.entry;
    if (m_options.json) {
      std::string target;
      if (e.kind == volume::Kind::Symlink && !e.removed) {
        auto t = m_volume.linkTarget(e, w.path);
        if (t)
          target = *t;
      }
      m_json.push_back(entryJson(w, target));
      return;
    }
    const std::string shown =
        printable(w.path) + (e.kind == volume::Kind::Directory ? "/" : "") + removedMark(e);
    if (!m_options.longFormat) {
      std::printf("%s\n", shown.c_str());
      return;
    }
    std::string arrow;
    if (e.kind == volume::Kind::Symlink && !e.removed) {
      auto target = m_volume.linkTarget(e, w.path);
      if (target)
        arrow = " -> " + printable(*target);
    }
    std::printf("%s %3u %5u %5u %10llu %s %s%s\n",
                modeString(static_cast<std::uint16_t>(e.mode)).c_str(), e.links, e.uid, e.gid,
                static_cast<unsigned long long>(e.size), isoTime(e.times.modified).c_str(),
                shown.c_str(), arrow.c_str());
  }

  const RemovedListing &m_options;
  volume::Volume &m_volume;
  std::map<std::string, std::vector<const volume::WalkedEntry *>> m_children;
  volume::WalkedEntry m_orphanFolder;
  nlohmann::json m_json = nlohmann::json::array();
};

class RemovedCopier {
public:
  RemovedCopier(const RemovedCopy &options, volume::Volume &volume)
      : m_options(options), m_volume(volume) {}

  int run() {
    std::error_code ec;
    const bool intoFolder = fs::is_directory(platform::hostPath(m_options.out), ec);
    if (m_options.recursive) {
      if (!intoFolder) {
        report("'" + m_options.out + "' is not a folder");
        return kExitFailed;
      }
      for (const std::string &p : m_options.paths)
        copyBelow(normalised(p));
      return m_bFailed ? kExitFailed : kExitOk;
    }
    if (m_options.paths.size() > 1 && !intoFolder) {
      report("'" + m_options.out + "' is not a folder");
      return kExitFailed;
    }
    for (const std::string &p : m_options.paths) {
      auto found = volume::findRemoved(m_volume, p);
      if (!found) {
        fail("cannot find '" + printable(p) + "'" + causeText(found.failure()));
        continue;
      }
      if (found->empty()) {
        fail("'" + printable(p) + "': no removed entry there");
        continue;
      }
      if (found->size() > 1) {
        std::string addresses;
        for (const auto &w : *found)
          addresses += " @" + w.entry.id;
        fail("'" + printable(p) + "' names " + std::to_string(found->size()) +
             " removed entries; choose one by its address:" + addresses);
        continue;
      }
      const volume::WalkedEntry &w = found->front();
      const std::string name = hostName(w);
      const std::string to =
          intoFolder
              ? platform::utf8Path(platform::hostPath(m_options.out) / platform::hostPath(name))
              : m_options.out +
                    (w.entry.recovery == volume::Recovery::Reallocated ? ".realloc" : "");
      copyOne(w, to);
    }
    return m_bFailed ? kExitFailed : kExitOk;
  }

private:
  void fail(const std::string &message) {
    report(message);
    m_bFailed = true;
  }

  std::string hostName(const volume::WalkedEntry &w) const {
    std::string name = w.path.substr(w.path.rfind('/') + 1);
    return w.entry.recovery == volume::Recovery::Reallocated ? name + ".realloc" : name;
  }

  // Every removed file below dir, into the same folders under out.
  void copyBelow(const std::string &dir) {
    volume::WalkOptions walk;
    walk.removed = true;
    walk.under = dir == volume::kOrphanFolder ? "/" : dir;
    auto walked = volume::walkEntries(m_volume, walk);
    if (!walked) {
      fail("cannot list '" + printable(dir) + "'" + causeText(walked.failure()));
      return;
    }
    for (const volume::Failure &f : walked->problems)
      fail("cannot list '" + printable(f.path) + "'" + causeText(f));
    const std::string base = dir == "/" ? "" : dir;
    for (const volume::WalkedEntry &w : walked->entries) {
      if (!w.entry.removed || w.entry.kind != volume::Kind::File ||
          w.path.compare(0, base.size() + 1, base + "/") != 0)
        continue;
      // Not asked for when its bytes are another file's now: a -r copy
      // says so and goes on.
      if (w.entry.recovery == volume::Recovery::Reallocated && !m_options.forceRealloc) {
        fail("'" + printable(w.path) + "' @" + w.entry.id +
             " is (deleted-realloc): its blocks are in use again; not copied "
             "(--force-realloc copies it as .realloc)");
        continue;
      }
      const std::string relative = w.path.substr(base.size() + 1);
      fs::path to = platform::hostPath(m_options.out) / platform::hostPath(relative);
      if (w.entry.recovery == volume::Recovery::Reallocated)
        to += ".realloc";
      std::error_code ec;
      fs::create_directories(to.parent_path(), ec);
      if (ec) {
        fail("cannot make the folder '" + platform::utf8Path(to.parent_path()) +
             "': " + ec.message());
        continue;
      }
      copyOne(w, platform::utf8Path(to));
    }
  }

  void copyOne(const volume::WalkedEntry &w, const std::string &to) {
    const volume::Entry &e = w.entry;
    const std::string named = "'" + printable(w.path) + "' @" + e.id;
    if (!e.damage.empty()) {
      fail(named + " cannot be recovered: " + e.damage);
      return;
    }
    if (e.kind != volume::Kind::File) {
      fail(named + " is no regular file; not copied");
      return;
    }
    if (e.recovery == volume::Recovery::Unrecoverable) {
      fail(named + " cannot be recovered: its runs lie out of range or its extent blocks are "
                   "gone");
      return;
    }
    if (e.recovery == volume::Recovery::Reallocated && !m_options.forceRealloc) {
      fail(named + " is (deleted-realloc): its blocks are in use again; not copied "
                   "(--force-realloc copies it as .realloc)");
      return;
    }
    const std::string &target = to;
    std::error_code ec;
    if (fs::symlink_status(platform::hostPath(target), ec).type() != fs::file_type::not_found) {
      fail("'" + target + "' exists already; not replaced");
      return;
    }
    {
      std::ofstream out(platform::hostPath(target), std::ios::binary);
      if (!out) {
        fail("cannot write '" + target + "'");
        return;
      }
      volume::Status read = volume::readRunData(
          m_volume, e, w.path,
          [&](const std::uint8_t *bytes, std::size_t length) -> volume::Status {
            out.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(length));
            if (!out)
              return volume::Failure{volume::FailureKind::Io, target, {}, "cannot write it"};
            return volume::done();
          });
      out.close();
      if (!read || !out) {
        fail("cannot copy " + named +
             (read ? ": cannot write '" + target + "'" : causeText(read.failure())));
        fs::remove(platform::hostPath(target), ec);
        return;
      }
    }
    ec = platform::setHostPermissions(target, static_cast<std::uint16_t>(e.mode));
    if (!ec)
      ec = platform::setHostTimes(target, e.times.accessed, e.times.modified);
    if (ec)
      fail("cannot set the mode or time of '" + target + "': " + ec.message());
  }

  const RemovedCopy &m_options;
  volume::Volume &m_volume;
  bool m_bFailed = false;
};

} // namespace

int listWithRemoved(const RemovedListing &options) {
  VolumeSource opened;
  if (!openVolumeSource(options.source, opened))
    return kExitFailed;
  return RemovedLister(options, *opened.volume).run();
}

int copyRemoved(const RemovedCopy &options) {
  VolumeSource opened;
  if (!openVolumeSource(options.source, opened))
    return kExitFailed;
  return RemovedCopier(options, *opened.volume).run();
}

} // namespace cli
