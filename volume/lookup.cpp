/*
 * Resolves a path to an entry by walking directory listings down from the volume's root. lookup
 * works on a queue of steps still to take and a stack of the entries passed, whose names give the
 * path found. A followed symbolic link puts its target's steps at the front of the queue, so the
 * same loop resolves them. Listings supplies each directory's entries and keeps them by inode
 * address.
 */
#include "volume/lookup.h"

#include "volume/names.h"

#include <deque>

namespace volume {

Result<Listing> Listings::of(const Entry &dir, const std::string &path) {
  if (auto kept = m_kept.find(dir.inodeAddress); kept != m_kept.end())
    return Listing{kept->second, std::nullopt};
  auto listed = m_volume.listing(dir, path);
  // An entry whose inode's place is not known is not told apart: not kept.
  if (listed && dir.inodeAddress != 0)
    m_kept[dir.inodeAddress] = listed->entries;
  return listed;
}

void Listings::forget(const Entry &dir) { m_kept.erase(dir.inodeAddress); }

namespace {

// Empty pieces are dropped, so "/a//b/" gives a, b. With front, the pieces go before the waiting
// steps in their own order: "x/y" before c gives x, y, c.
void splitInto(const std::string &path, std::deque<std::string> &parts, bool front) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    if (end > start)
      pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  parts.insert(front ? parts.begin() : parts.end(), pieces.begin(), pieces.end());
}

std::string joinPath(const std::vector<Entry> &stack, bool raw = false) {
  std::string path;
  // Entry 0 is the root, which adds no name.
  for (std::size_t i = 1; i < stack.size(); ++i)
    path += "/" + (raw ? rawName(stack[i].storedName) : stack[i].displayName);
  return path.empty() ? "/" : path;
}

// The entries a step of a path names: by display name, else by stored
// bytes, else by the other name.
std::vector<const Entry *> matchesOf(const std::vector<Entry> &entries, const std::string &part) {
  std::vector<const Entry *> matches;
  // A later pass runs only if the earlier ones found nothing, so a display name wins over another
  // entry's stored bytes. Within a pass every match is collected, which lets the caller see an
  // ambiguous step.
  for (int pass = 0; pass < 3 && matches.empty(); ++pass)
    for (const Entry &child : entries) {
      if (isDotName(child.storedName))
        continue;
      const std::string &key = pass == 0   ? child.displayName
                               : pass == 1 ? child.storedName
                                           : child.otherName;
      if (!key.empty() && part == key)
        matches.push_back(&child);
    }
  return matches;
}

Found missed(Miss miss, std::string at, std::optional<Failure> failure = std::nullopt) {
  Found found;
  found.miss = miss;
  found.at = std::move(at);
  found.failure = std::move(failure);
  return found;
}

} // namespace

Found lookup(Listings &listings, const std::string &path, bool followLast) {
  Volume &volume = listings.volume();
  // "a/" names a directory (or a link to one), as it does for the system.
  const bool trailingSlash = path.size() > 1 && path.back() == '/';
  if (trailingSlash)
    followLast = true;
  std::deque<std::string> parts;
  splitInto(path, parts, false);
  std::vector<Entry> stack{volume.root()};
  int hops = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".")
      continue;
    if (part == "..") {
      // At the root ".." stays there. After a followed link it leads to the parent of the link's
      // target, as the stack holds the target's path.
      if (stack.size() > 1)
        stack.pop_back();
      continue;
    }
    const std::string here = joinPath(stack);
    if (stack.back().kind != Kind::Directory)
      return missed(Miss::NotADirectory, here);
    auto listed = listings.of(stack.back(), here);
    if (!listed)
      return missed(Miss::Unlisted, here, listed.failure());
    const std::vector<const Entry *> matches = matchesOf(listed->entries, part);
    if (matches.size() > 1) {
      Found found = missed(Miss::Ambiguous, childPath(here, part));
      for (const Entry *match : matches)
        found.names.push_back(match->displayName);
      return found;
    }
    if (matches.empty())
      return missed(Miss::NoSuchEntry, childPath(here, part), listed->lost);
    const Entry match = *matches.front();
    const bool last = parts.empty();
    if (match.kind == Kind::Symlink && (!last || followLast)) {
      const std::string at = childPath(here, match.displayName);
      // Counted over the whole lookup, so links that lead back to each other end here: 40 are
      // followed, the 41st fails.
      if (++hops > kMaxLinkHops)
        return missed(Miss::TooManyLinks, at);
      auto target = volume.linkTarget(match, at);
      if (!target)
        return missed(Miss::UnreadableLink, at, target.failure());
      if (target->find('\0') != std::string::npos)
        return missed(Miss::LinkHoldsNul, at);
      // The link itself was not pushed, so a relative target goes on from the directory that holds
      // it. An absolute one starts again at the volume's root.
      if (!target->empty() && target->front() == '/')
        stack.resize(1);
      splitInto(*target, parts, true);
      continue;
    }
    stack.push_back(match);
  }
  if (trailingSlash && stack.back().kind != Kind::Directory)
    return missed(Miss::NotADirectoryAtEnd, joinPath(stack));
  Found found;
  found.entry = stack.back();
  found.isRoot = stack.size() == 1;
  found.path = joinPath(stack);
  found.rawPath = joinPath(stack, true);
  return found;
}

} // namespace volume
