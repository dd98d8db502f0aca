/*
 * Lists the entries below a directory and judges whether the data of removed ones can still be
 * had. walkEntries finds the start with lookup, lets Walker collect live and removed entries, and
 * for a walk from the root adds pooled entries that no name reached. BlockUse::of then gathers the
 * blocks of the live files, and weigh compares each removed entry's blocks with them and with the
 * volume's bitmap. findRemoved picks from such a walk by path or address. Listing errors below the
 * start are collected as problems and the walk goes on.
 */
#include "volume/entry_walk.h"

#include "volume/lookup.h"
#include "volume/names.h"
#include "volume/walk.h"

#include <algorithm>
#include <new>
#include <set>
#include <unordered_set>

namespace volume {
namespace {

bool hasData(Kind kind) { return kind == Kind::File || kind == Kind::Symlink; }

struct Walker {
  Volume &volume;
  const WalkOptions &options;
  Walked walked;
  WalkGuard guard;                       // each directory entered once, the depth bounded
  std::unordered_set<std::string> named; // every id a name reached

  // Appends the directory's whole listing first and descends afterwards, so siblings stand
  // together. Subdirectories are remembered by index, since pointers into the vector would not
  // survive its growth.
  void walk(const Entry &dir, const std::string &path) {
    auto live = volume.list(dir, path);
    if (!live) {
      walked.problems.push_back(live.failure());
      return;
    }
    std::vector<std::size_t> subdirs;
    for (Entry &e : *live) {
      named.insert(entryKey(e));
      const bool isDir = e.kind == Kind::Directory;
      // Moves the entry out, so its key and kind had to be taken above; the path is built from
      // displayName before the move.
      walked.entries.push_back({childPath(path, e.displayName), std::move(e)});
      if (isDir)
        subdirs.push_back(walked.entries.size() - 1);
    }
    if (options.removed) {
      auto removed = volume.listRemoved(dir, path);
      if (!removed) {
        walked.problems.push_back(removed.failure());
      } else {
        for (Entry &e : *removed) {
          // Removed entries count as named, so the pool does not list them again. Removed
          // directories are not descended into.
          named.insert(entryKey(e));
          walked.entries.push_back({childPath(path, e.displayName), std::move(e)});
        }
      }
    }
    for (std::size_t i : subdirs) {
      // Copied: the walk below grows the vector.
      const Entry sub = walked.entries[i].entry;
      const std::string subPath = walked.entries[i].path;
      std::string why;
      // A refused directory keeps its own entry and lacks just its contents. leave is for a
      // successful enter alone.
      if (!guard.enter(sub, why)) {
        walked.problems.push_back(Failure{FailureKind::Refused, subPath, {}, why});
        continue;
      }
      walk(sub, subPath);
      guard.leave();
    }
  }
};

} // namespace

// The "#" keeps an address apart from an id of the same digits: address 12 gives "#12", id "12"
// stays "12".
std::string entryKey(const Entry &entry) {
  return entry.id.empty() ? "#" + std::to_string(entry.inodeAddress) : entry.id;
}

Result<Entry> lookup(Volume &volume, const std::string &path) {
  Listings listings(volume);
  const Found found = lookup(listings, path, false);
  if (found.entry)
    return *found.entry;
  switch (found.miss) {
  case Miss::NotADirectory:
  case Miss::NotADirectoryAtEnd:
    return Failure{FailureKind::Unsupported, found.at, {}, "not a directory"};
  case Miss::Ambiguous:
    return Failure{FailureKind::Unsupported, found.at, {}, "names more than one entry"};
  case Miss::TooManyLinks:
    return Failure{FailureKind::Refused, found.at, {}, "too many symbolic links"};
  case Miss::LinkHoldsNul:
    return Failure{FailureKind::Damage, found.at, {}, "its target holds a NUL byte"};
  // The failure met on the way tells more than a missing name, so it is passed on if there is one.
  case Miss::Unlisted:
  case Miss::UnreadableLink:
    if (found.failure)
      return *found.failure;
    break;
  case Miss::None:
  case Miss::NoSuchEntry:
    break;
  }
  return Failure{FailureKind::Unsupported, found.at, {}, "no such entry"};
}

Result<Walked> walkEntries(Volume &volume, const WalkOptions &options) {
  try {
    auto start = lookup(volume, options.under);
    if (!start)
      return start.failure();
    if (start->kind != Kind::Directory)
      return Failure{FailureKind::Unsupported, options.under, {}, "not a directory"};
    // "docs/" becomes "/docs", and an empty path becomes "/".
    std::string path =
        options.under.empty() || options.under.front() != '/' ? "/" + options.under : options.under;
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    Walker walker{volume, options, {}, {}, {}};
    std::string why;
    walker.guard.start(volume);
    walker.guard.enter(*start, why);
    const std::size_t before = walker.walked.problems.size();
    walker.walk(*start, path);
    walker.guard.stop();
    // No entries and a first problem at the starting path mean that the start could not be listed,
    // which fails the walk; other problems are returned beside the entries.
    if (walker.walked.entries.empty() && walker.walked.problems.size() > before &&
        walker.walked.problems[before].path == path)
      return walker.walked.problems[before];
    Walked &walked = walker.walked;
    if (!options.removed)
      return std::move(walked);

    // The pool belongs to the whole volume: after a walk from lower down, entries named elsewhere
    // would pass for orphans.
    if (path == "/") {
      auto pooled = volume.pooledEntries();
      if (!pooled) {
        walked.problems.push_back(pooled.failure());
      } else {
        // Names of removed entries may repeat, so the orphans are listed by
        // where they lie.
        for (Entry &e : *pooled)
          if (walker.named.count(entryKey(e)) == 0) {
            const std::string name = e.displayName.empty() ? entryKey(e) : e.displayName;
            walked.entries.push_back({std::string(kOrphanFolder) + "/" + name, std::move(e)});
          }
      }
    }
    std::vector<WalkedEntry> live;
    for (const WalkedEntry &w : walked.entries)
      if (!w.entry.removed)
        live.push_back(w);
    // A walk below the root still weighs against every live file.
    if (path != "/") {
      // A removed file's block may now belong to a file outside the starting directory. If this
      // second walk fails, the live entries already collected are used.
      WalkOptions all;
      auto whole = walkEntries(volume, all);
      if (whole)
        live = std::move(whole->entries);
    }
    auto use = BlockUse::of(volume, live);
    if (!use)
      return use.failure();
    // Needs the finished BlockUse, since a block's new owner may come anywhere in the walk.
    for (WalkedEntry &w : walked.entries)
      if (w.entry.removed)
        w.entry.recovery = use->weigh(volume, w.entry, w.path);
    return std::move(walked);
  } catch (const std::bad_alloc &) {
    return Failure{FailureKind::Memory, options.under, {}, "not enough memory for the walk"};
  }
}

Result<BlockUse> BlockUse::of(Volume &volume, const std::vector<WalkedEntry> &live) {
  BlockUse use;
  auto bitmap = volume.bitmap();
  if (!bitmap)
    return bitmap.failure();
  use.m_bitmap = std::move(*bitmap);
  std::unordered_set<std::string> taken;
  std::vector<Run> runs;
  for (const WalkedEntry &w : live) {
    // Several names of one file share a key, so its blocks are gathered once.
    if (w.entry.removed || !hasData(w.entry.kind) || !taken.insert(entryKey(w.entry)).second)
      continue;
    // Runs that cannot be told are left out; for those blocks the bitmap alone speaks.
    auto r = volume.runs(w.entry, w.path);
    if (r)
      runs.insert(runs.end(), r->begin(), r->end());
    auto x = volume.recordRuns(w.entry, w.path);
    if (x)
      runs.insert(runs.end(), x->begin(), x->end());
  }
  std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.first < b.first; });
  for (const Run &r : runs) {
    if (r.count == 0)
      continue;
    // With the runs sorted by start, overlapping and touching ones merge: 10+5 and 15+3 become
    // 10+8. The max keeps a run lying inside the last from shortening it.
    if (!use.m_live.empty() && r.first <= use.m_live.back().first + use.m_live.back().count) {
      Run &last = use.m_live.back();
      last.count = std::max(last.first + last.count, r.first + r.count) - last.first;
    } else {
      use.m_live.push_back(r);
    }
  }
  return use;
}

bool BlockUse::inUse(const Run &run) const {
  if (run.count == 0)
    return false;
  // The first live run ending past run's start.
  auto it = std::upper_bound(m_live.begin(), m_live.end(), run.first,
                             [](std::uint64_t block, const Run &r) { return block < r.first; });
  // Checking two neighbours is enough because m_live is sorted and merged. With live runs 10+5 and
  // 30+5, run 12+2 meets the one before it, 28+4 the one after, and 20+5 neither, which leaves it
  // to the bitmap.
  if (it != m_live.begin() && std::prev(it)->first + std::prev(it)->count > run.first)
    return true;
  if (it != m_live.end() && it->first < run.first + run.count)
    return true;
  for (std::uint64_t b = run.first; b < run.first + run.count; ++b)
    if (m_bitmap.inUse(b))
      return true;
  return false;
}

// One block in use makes the whole entry Reallocated. A file without runs, such as an empty one,
// is Free.
Recovery BlockUse::weigh(Volume &volume, const Entry &entry, const std::string &path) const {
  // Listed for its name alone: nothing of its data is known.
  if (!entry.damage.empty())
    return Recovery::Unrecoverable;
  if (!hasData(entry.kind))
    return Recovery::Free;
  auto runs = volume.runs(entry, path);
  if (!runs)
    return Recovery::Unrecoverable;
  auto records = volume.recordRuns(entry, path);
  if (!records)
    return Recovery::Unrecoverable;
  for (const std::vector<Run> *list : {&*runs, &*records})
    for (const Run &r : *list)
      if (inUse(r))
        return Recovery::Reallocated;
  return Recovery::Free;
}

namespace {
// "@12:3" and "12-3" both become "12-3", so an address can be given with either separator.
std::string addressForm(const std::string &text) {
  std::string out = !text.empty() && text.front() == '@' ? text.substr(1) : text;
  for (char &c : out)
    if (c < '0' || c > '9')
      c = '-';
  return out;
}
} // namespace

// An empty id matches nothing; otherwise a bare "@" would fit each entry without one.
bool isAddressOf(const std::string &text, const std::string &id) {
  return !id.empty() && addressForm(text) == addressForm(id);
}

Result<std::vector<WalkedEntry>> findRemoved(Volume &volume, const std::string &pathOrAddress) {
  WalkOptions options;
  options.removed = true;
  auto walked = walkEntries(volume, options);
  if (!walked)
    return walked.failure();
  const bool byAddress = !pathOrAddress.empty() && pathOrAddress.front() == '@';
  std::string path =
      pathOrAddress.empty() || pathOrAddress.front() != '/' ? "/" + pathOrAddress : pathOrAddress;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  // A list, because several removed entries may have had the same path.
  std::vector<WalkedEntry> found;
  for (WalkedEntry &w : walked->entries)
    if (w.entry.removed && (byAddress ? isAddressOf(pathOrAddress, w.entry.id) : w.path == path))
      found.push_back(std::move(w));
  return found;
}

const char *recoveryMark(Recovery recovery) {
  switch (recovery) {
  case Recovery::Live:
    return "";
  case Recovery::Free:
    return "(deleted)";
  case Recovery::Reallocated:
    return "(deleted-realloc)";
  case Recovery::Unrecoverable:
    return "(deleted, unrecoverable)";
  }
  return "";
}

} // namespace volume
