/*
 * Turns a volume into text lines, one per entry the walk returns. writeBodyFile takes the entries
 * from walkEntries, hashes the readable files through readRunData, looks up the targets of live
 * symbolic links, and passes each entry to bodyLine, which joins the columns and calls modeString
 * for the mode. A file whose bytes cannot be read still gets its line.
 */
#include "volume/bodyfile.h"

#include "platform/digest.h"
#include "volume/file_data.h"

namespace volume {
namespace {

char typeLetter(Kind kind) {
  switch (kind) {
  case Kind::File:
    return 'r';
  case Kind::Directory:
    return 'd';
  case Kind::Symlink:
    return 'l';
  case Kind::Fifo:
    return 'p';
  case Kind::CharDevice:
    return 'c';
  case Kind::BlockDevice:
    return 'b';
  case Kind::Socket:
    return 's';
  case Kind::Other:
    break;
  }
  return '-';
}

// '|' would end the column: it and the line ends become \xNN.
std::string bodyText(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '|' || c == '\n' || c == '\r') {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      // '|' is 0x7C: the high half gives '7' and the low half 'c', so the text reads \x7c.
      out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
      out += digits[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// mactime takes digits and dashes alone in the inode column (as in NTFS's
// "inode-type-id"), so any other separator of an id becomes a dash.
std::string inodeColumn(const Entry &e) {
  // An id of "12:3" comes out as "12-3"; an entry without an id shows its address in decimal.
  std::string out = e.id.empty() ? std::to_string(e.inodeAddress) : e.id;
  for (char &c : out)
    if ((c < '0' || c > '9') && c != '-')
      c = '-';
  return out;
}

} // namespace

std::string modeString(Kind kind, std::uint32_t mode) {
  const char type = typeLetter(kind);
  std::string s{type, '/', type};
  const char *rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    s += (mode & (0400u >> i)) != 0 ? rwx[i] : '-';
  // Places 5, 8 and 11 are the three execute letters, counted past the leading "r/r". The nine
  // letters must stand already, as the case depends on them: 04755 gives the owner "rws", 04644
  // gives "rwS".
  auto special = [&](std::size_t at, std::uint32_t bit, char set, char setNoExec) {
    if ((mode & bit) != 0)
      s[at] = s[at] == '-' ? setNoExec : set;
  };
  special(5, 04000, 's', 'S');
  special(8, 02000, 's', 'S');
  special(11, 01000, 't', 'T');
  return s;
}

std::string bodyLine(const WalkedEntry &walked, const BodyOptions &options, const std::string &md5,
                     const std::string &target) {
  const Entry &e = walked.entry;
  std::string name = options.prefix;
  // The path brings its own slash: prefix "/mnt/" and path "/a" give "/mnt/a".
  while (!name.empty() && name.back() == '/')
    name.pop_back();
  name += walked.path;
  if (!target.empty())
    name += " -> " + target;
  // The mark follows the link target. There are two marks here, so an unrecoverable entry reads "
  // (deleted)" too.
  if (e.removed)
    name += e.recovery == Recovery::Reallocated ? " (deleted-realloc)" : " (deleted)";
  std::string line = md5.empty() ? "0" : md5;
  // Escaping the finished name covers the prefix and the link target as well.
  line += '|' + bodyText(name) + '|' + inodeColumn(e) + '|' + modeString(e.kind, e.mode) + '|' +
          std::to_string(e.uid) + '|' + std::to_string(e.gid) + '|' + std::to_string(e.size) + '|' +
          std::to_string(e.times.accessed) + '|' + std::to_string(e.times.modified) + '|' +
          std::to_string(e.times.changed) + '|' + std::to_string(e.times.created);
  return line;
}

Status writeBodyFile(Volume &volume, const BodyOptions &options,
                     const std::function<void(const std::string &)> &put,
                     std::vector<Failure> &problems) {
  WalkOptions walk;
  // Asking for removed entries also makes the walk weigh them, which sets the recovery tested
  // below.
  walk.removed = true;
  auto walked = walkEntries(volume, walk);
  if (!walked)
    return walked.failure();
  problems.insert(problems.end(), walked->problems.begin(), walked->problems.end());
  for (const WalkedEntry &w : walked->entries) {
    std::string md5;
    // Only bytes that are still the file's: not a reused or lost one's.
    const bool readable =
        w.entry.kind == Kind::File && (!w.entry.removed || w.entry.recovery == Recovery::Free);
    if (options.md5 && readable) {
      auto digest = platform::makeDigest(platform::DigestKind::Md5);
      if (digest == nullptr)
        return Failure{FailureKind::Unsupported, "", {}, "the system gives no MD5"};
      Status read = readRunData(volume, w.entry, w.path, [&](const std::uint8_t *b, std::size_t n) {
        digest->update(b, n);
        return done();
      });
      // After a failed read the partial digest is dropped and the column stays "0".
      if (read)
        md5 = digest->finish();
      else
        problems.push_back(read.failure());
    }
    std::string target;
    if (w.entry.kind == Kind::Symlink && !w.entry.removed) {
      auto t = volume.linkTarget(w.entry, w.path);
      if (t)
        target = *t;
    }
    put(bodyLine(w, options, md5, target));
  }
  return done();
}

} // namespace volume
