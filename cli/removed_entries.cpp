/*
 * Lists a volume's entries, removed ones included if asked, and copies removed files to the host.
 * The listing and the recursive copy each walk the volume into a flat list and rebuild the folders
 * from the entries' paths; a copy of single files looks each one up instead. The listing groups
 * entries by parent and prints downwards, while the recursive copy makes a target folder when a
 * file first needs it. The maps hold pointers into the walk's result, which must stay alive and
 * unmoved while they are used. A copy goes on after a failed entry and returns the failed status
 * at the end.
 */
#include "cli/removed_entries.h"

#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/format.h"
#include "cli/json_out.h"
#include "cli/target_writer.h"
#include "cli/volume_source.h"
#include "platform/host_files.h"
#include "volume/entry_walk.h"
#include "volume/file_data.h"
#include "volume/names.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

namespace cli {

namespace fs = std::filesystem;

namespace {

// The path of the folder that holds w: its own path less its name, which
// may itself hold a "/" on a damaged image.
std::string folderOf(const volume::WalkedEntry &w) {
  // The name's length is cut off, with its slash, rather than searching for the last slash:
  // "/a/x/y" with the name "x/y" gives "/a". For "/b" nothing is left, which stands for the root.
  const std::size_t own = w.entry.displayName.size() + 1;
  const std::string parent =
      w.path.size() > own ? w.path.substr(0, w.path.size() - own) : std::string();
  return parent.empty() ? "/" : parent;
}

// Gives one leading slash where there is none and drops trailing ones, so that the result can be
// compared with walked paths: "a/b//" becomes "/a/b", and both "" and "//" become "/".
std::string normalised(std::string path) {
  if (path.empty() || path.front() != '/')
    path = "/" + path;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Empty for a live entry. The part after the "@" is the address by which a copy can pick this
// entry among others of the same path.
std::string removedMark(const volume::Entry &e) {
  return e.removed ? std::string(" ") + volume::recoveryMark(e.recovery) + " @" + e.id : "";
}

// Good for one run only: run moves m_json out, and m_children points into a walk result that is
// local to run.
class RemovedLister {
public:
  RemovedLister(const RemovedListing &options, volume::Volume &volume)
      : m_options(options), m_volume(volume) {}

  int run() {
    const std::string path = normalised(m_options.path);
    const bool orphans = path == volume::kOrphanFolder;
    if (!orphans) {
      // Anything found here that is no folder is printed alone, without a walk. A failed lookup is
      // not reported yet; the walk below gets the same path and reports its own failure.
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
    // The orphans are taken from a walk of the whole volume; listBelow then starts at their folder
    // and so leaves out the rest.
    walk.under = orphans ? "/" : path;
    auto walked = volume::walkEntries(m_volume, walk);
    if (!walked) {
      report("cannot list '" + printable(path) + "'" + causeText(walked.failure()));
      return kExitFailed;
    }
    // Problems do not stop the listing: what could be walked is still printed, and the status at
    // the end is the failed one.
    reportProblems("list", walked->problems);
    for (volume::WalkedEntry &w : walked->entries)
      m_children[folderOf(w)].push_back(&w);
    for (auto &[parent, list] : m_children)
      std::stable_sort(list.begin(), list.end(), [](const auto *a, const auto *b) {
        // The sort is stable, so entries with equal stored names, such as a live file and a
        // removed one, stay in the order the walk gave them.
        return a->entry.storedName < b->entry.storedName;
      });
    // The orphans' folder is there only when it holds any.
    if (path == "/" && m_children.count(volume::kOrphanFolder) != 0) {
      // Added after the sort, so it comes last in the root. It is a member because m_children
      // keeps its address.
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
    // find, not operator[]: an empty folder has no key here, and looking it up must not add one.
    if (found == m_children.end())
      return;
    for (const volume::WalkedEntry *w : found->second) {
      print(*w);
      // A removed folder is printed but not entered, even in a recursive listing.
      if (m_options.recursive && w->entry.kind == volume::Kind::Directory && !w->entry.removed)
        listBelow(w->path);
    }
  }

  void print(const volume::WalkedEntry &w) {
    const volume::Entry &e = w.entry;
    if (m_options.json) {
      // Stays empty for anything but a live link, and also when the link's target cannot be read;
      // the entry is listed either way.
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
  // Keyed by the parent's path; the pointers refer to the walk's entries and to m_orphanFolder.
  std::map<std::string, std::vector<const volume::WalkedEntry *>> m_children;
  volume::WalkedEntry m_orphanFolder;
  nlohmann::json m_json = nlohmann::json::array();
};

// Written as get writes: the target's folders held open and made through
// their parents, each file under a name of ours and renamed into place.
class RemovedCopier {
public:
  RemovedCopier(const RemovedCopy &options, volume::Volume &volume)
      : m_options(options), m_volume(volume),
        m_writer(options.force, [this](const std::string &message) { fail(message); }) {
    m_writer.protect(options.source);
  }

  int run() {
    std::error_code ec;
    // The error_code overload does not throw; an OUT that is missing or cannot be examined counts
    // as no folder.
    const bool intoFolder = fs::is_directory(platform::hostPath(m_options.out), ec);
    if (m_options.recursive) {
      if (!intoFolder) {
        report("'" + m_options.out + "' is not a folder");
        return kExitFailed;
      }
      if (!m_writer.openFolder(m_options.out, m_root))
        return kExitFailed;
      for (const std::string &p : m_options.paths)
        copyBelow(normalised(p));
      return m_bFailed ? kExitFailed : kExitOk;
    }
    // Several files cannot share the one name that OUT would give them.
    if (m_options.paths.size() > 1 && !intoFolder) {
      report("'" + m_options.out + "' is not a folder");
      return kExitFailed;
    }
    // OUT's own name when OUT is no folder; the entry's otherwise.
    std::string ownName;
    if (intoFolder ? !m_writer.openFolder(m_options.out, m_root)
                   : !m_writer.openParentOf(m_options.out, m_root, ownName))
      return kExitFailed;
    for (const std::string &p : m_options.paths) {
      // Each path is handled by itself: one that is not found, is ambiguous or has an unusable
      // name is reported, and the loop goes on to the next.
      auto found = volume::findRemoved(m_volume, p);
      if (!found) {
        fail("cannot find '" + printable(p) + "'" + causeText(found.failure()));
        continue;
      }
      if (found->empty()) {
        fail("'" + printable(p) + "': no removed entry there");
        continue;
      }
      // One path can stand for several removed entries. None is picked; the message lists their
      // addresses, and the user can pass one of those instead.
      if (found->size() > 1) {
        std::string addresses;
        for (const auto &w : *found)
          addresses += " @" + w.entry.id;
        fail("'" + printable(p) + "' names " + std::to_string(found->size()) +
             " removed entries; choose one by its address:" + addresses);
        continue;
      }
      const volume::WalkedEntry &w = found->front();
      // Set only when OUT is no folder, in which case there is just one path. A reallocated entry
      // still gets its suffix, so OUT "a.bin" is written as "a.bin.realloc".
      if (!ownName.empty()) {
        copyOne(w, m_root, ownName + reallocSuffix(w));
        continue;
      }
      const std::string name = hostName(w);
      if (const char *reason = unusableNameReason(name)) {
        fail("'" + printable(w.path) + "' @" + w.entry.id + " cannot be copied under its name (" +
             reason + ")");
        continue;
      }
      copyOne(w, m_root, name);
    }
    return m_bFailed ? kExitFailed : kExitOk;
  }

private:
  // A folder below the target, made (or found) for the removed files of
  // the image's folder at the same place.
  struct Held {
    // Null when the folder could not be made; the record stays in the map so that the failure is
    // remembered.
    std::unique_ptr<TargetFolder> folder;
    // True when this copy created the folder, false when it was there before.
    bool made = false;
    const volume::Entry *entry = nullptr; // the image's folder; none for the orphans'
  };

  // Also the callback given to m_writer, so whatever the writer reports makes the final status a
  // failed one as well.
  void fail(const std::string &message) {
    report(message);
    m_bFailed = true;
  }

  static std::string reallocSuffix(const volume::WalkedEntry &w) {
    return w.entry.recovery == volume::Recovery::Reallocated ? ".realloc" : "";
  }

  // As get names a copy: the decoded stored name, apart from its siblings.
  static std::string hostName(const volume::WalkedEntry &w) {
    return volume::hostName(w.entry) + reallocSuffix(w);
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
    m_base = dir;
    m_dirs.clear();
    // Live folders only. The map, and later Held::entry, point into walked, which ends with this
    // function.
    for (const volume::WalkedEntry &w : walked->entries)
      if (w.entry.kind == volume::Kind::Directory && !w.entry.removed)
        m_dirs.emplace(w.path, &w);
    // Empty for the root, so that base + "/" is a proper prefix in both cases. The added slash
    // keeps siblings out: with base "/a", "/a/x" matches and "/ab/x" does not.
    const std::string base = dir == "/" ? "" : dir;
    for (const volume::WalkedEntry &w : walked->entries) {
      if (!w.entry.removed || w.entry.kind != volume::Kind::File ||
          w.path.compare(0, base.size() + 1, base + "/") != 0)
        continue;
      // Not asked for when its bytes are another file's now: a -r copy
      // says so and goes on.
      if (w.entry.recovery == volume::Recovery::Reallocated && !m_options.forceRealloc) {
        // copyOne makes the same test, but here it comes before folderFor, so no target folder is
        // made just for a file that is then skipped.
        fail("'" + printable(w.path) + "' @" + w.entry.id +
             " is (deleted-realloc): its blocks are in use again; not copied "
             "(--force-realloc copies it as .realloc)");
        continue;
      }
      const std::string folderPath = folderOf(w);
      const std::string name = hostName(w);
      if (const char *reason = unusableNameReason(name)) {
        fail("'" + printable(folderPath) + "' holds a removed entry that cannot be copied (" +
             reason + ": \"" + w.entry.displayName + "\" @" + w.entry.id + "); skipped");
        continue;
      }
      // Null means that the folder's failure was already reported, so the file is passed over
      // without another message.
      if (TargetFolder *folder = folderFor(folderPath))
        copyOne(w, *folder, name);
    }
    // Innermost first (a folder sorts before what it holds), each one's
    // mode and times once it is filled.
    for (auto held = m_held.rbegin(); held != m_held.rend(); ++held) {
      Held &h = held->second;
      if (h.folder == nullptr)
        continue;
      // The orphans' folder has no entry in the image to take a mode or times from. It gets plain
      // permissions, and only if it was made here.
      if (h.entry != nullptr)
        m_writer.leaveFolder(*h.folder, h.made,
                             {static_cast<std::uint16_t>(h.entry->mode), h.entry->times.accessed,
                              h.entry->times.modified});
      else if (h.made && !h.folder->lost)
        h.folder->dir.setPermissions(0755);
    }
    // Lets go of the folders and of the pointers into walked, and lets the next path asked for
    // start with an empty map.
    m_held.clear();
  }

  // The target's folder for the image's folder at path, made through its
  // parent's as get makes folders; null once it cannot be (said once).
  TargetFolder *folderFor(const std::string &path) {
    // The folder asked for becomes the target itself: copying "/a" puts "/a/b/x" at "b/x" under
    // OUT. This is also where the recursion through the parents ends.
    if (path == m_base || (m_base == volume::kOrphanFolder && path == "/"))
      return &m_root;
    auto known = m_held.find(path);
    if (known != m_held.end())
      return known->second.folder.get();
    // Put in before anything can fail: each early return below leaves its folder null, and the
    // next call for this path finds that and stays silent. The reference outlives the recursive
    // call, since inserting into a std::map does not move its elements.
    Held &held = m_held[path];
    std::string parentPath;
    std::string name;
    auto dir = m_dirs.find(path);
    if (dir != m_dirs.end()) {
      held.entry = &dir->second->entry;
      parentPath = folderOf(*dir->second);
      name = volume::hostName(dir->second->entry);
    } else if (path == volume::kOrphanFolder) {
      parentPath = "/";
      name = std::string(volume::kOrphanFolder).substr(1);
    } else {
      fail("'" + printable(path) + "': no folder there to copy its removed files into");
      return nullptr;
    }
    if (const char *reason = unusableNameReason(name)) {
      fail("'" + printable(path) + "' cannot be made under its name (" + reason +
           "); the removed files in it not copied");
      return nullptr;
    }
    // The parent comes first, as the child is made inside it. If it fails, its own call has said
    // so, and nothing is added here.
    TargetFolder *parent = folderFor(parentPath);
    if (parent == nullptr)
      return nullptr;
    const TargetWriter::FolderState state = m_writer.folderState(*parent, name, path);
    if (state == TargetWriter::FolderState::Refused)
      return nullptr;
    auto child = std::make_unique<TargetFolder>();
    held.made = state == TargetWriter::FolderState::Absent;
    if (!m_writer.enterFolder(*parent, name, held.made, *child))
      return nullptr;
    // Stored only once the folder has been entered, so a non-null folder is always one that files
    // can be put in.
    held.folder = std::move(child);
    return held.folder.get();
  }

  void copyOne(const volume::WalkedEntry &w, TargetFolder &folder, const std::string &name) {
    const volume::Entry &e = w.entry;
    const std::string named = "'" + printable(w.path) + "' @" + e.id;
    // The checks on the entry come first and those on the target after them, so a file that cannot
    // be recovered touches nothing under OUT.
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
    // Needed here for files named directly, which do not pass through copyBelow.
    if (e.recovery == volume::Recovery::Reallocated && !m_options.forceRealloc) {
      fail(named + " is (deleted-realloc): its blocks are in use again; not copied "
                   "(--force-realloc copies it as .realloc)");
      return;
    }
    if (!m_writer.mayReplace(folder, name, w.path))
      return;
    HANDLE out = INVALID_HANDLE_VALUE;
    std::string temp;
    if (!m_writer.beginFile(folder, name, out, temp))
      return;
    std::string why;
    const volume::Status read = volume::readRunData(
        m_volume, e, w.path, [&](const std::uint8_t *bytes, std::size_t length) -> volume::Status {
          // An empty text means the bytes were written. A write error is kept in why, and the
          // read's failure below does not replace it.
          why = writeBytes(out, bytes, length);
          if (!why.empty())
            return volume::Failure{volume::FailureKind::Io, w.path, {}, why};
          return volume::done();
        });
    if (!read && why.empty())
      why = read.failure().detail;
    const Stamp stamp{static_cast<std::uint16_t>(e.mode), e.times.accessed, e.times.modified};
    // Reached whether the data was read or not, since the open handle and the temporary name from
    // beginFile are handed over here.
    m_writer.endFile(folder, name, w.path, out, temp, why, &stamp);
  }

  const RemovedCopy &m_options;
  volume::Volume &m_volume;
  TargetWriter m_writer;
  TargetFolder m_root;
  std::string m_base;
  // The live folders of the current walk by path; refilled for each folder asked for.
  std::map<std::string, const volume::WalkedEntry *> m_dirs;
  // By the image's path, so a folder sorts before everything in it.
  std::map<std::string, Held> m_held;
  bool m_bFailed = false;
};

} // namespace

int listWithRemoved(const RemovedListing &options) {
  VolumeSource opened;
  if (!openVolumeSource(options.source, opened))
    return kExitFailed;
  // The lister keeps references to options and the volume, so opened has to outlive it; the
  // temporary ends with this statement.
  return RemovedLister(options, *opened.volume).run();
}

int copyRemoved(const RemovedCopy &options) {
  VolumeSource opened;
  if (!openVolumeSource(options.source, opened))
    return kExitFailed;
  return RemovedCopier(options, *opened.volume).run();
}

} // namespace cli
