/*
 * Computes a file's digests in one read and writes them as hashdeep text. digestsOf makes a
 * MultiDigest, feeds it the chunks that readRunData hands over and returns the finished texts.
 * Lines carry no digest names, so header and digests must be made from the same kinds in the same
 * order.
 */
#include "volume/hashes.h"

#include <algorithm>

namespace volume {

std::vector<platform::DigestKind> hashdeepOrder(std::vector<platform::DigestKind> kinds) {
  std::sort(kinds.begin(), kinds.end());
  // unique drops only neighbouring repeats, so the sort comes first: md5, sha256, md5 becomes md5,
  // md5, sha256 and then md5, sha256.
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

std::string hashdeepHeader(const std::vector<platform::DigestKind> &kinds,
                           const std::string &invoked) {
  std::string header = "%%%% HASHDEEP-1.0\n%%%% size,";
  for (platform::DigestKind k : kinds)
    header += std::string(platform::digestName(k)) + ",";
  // Each name brought its own comma, so an empty list of kinds still gives "size,filename".
  header += "filename\n## $ " + invoked + "\n## \n";
  return header;
}

std::string hashdeepLine(std::uint64_t size, const std::vector<std::string> &digests,
                         const std::string &name) {
  std::string line = std::to_string(size);
  for (const std::string &d : digests)
    line += "," + d;
  return line + "," + name;
}

Result<MultiDigest> MultiDigest::of(const std::vector<platform::DigestKind> &kinds) {
  MultiDigest m;
  for (platform::DigestKind k : kinds) {
    std::shared_ptr<platform::Digest> d = platform::makeDigest(k);
    // One missing digest fails the whole set, so that finish() gives one text per kind, in the
    // order of kinds.
    if (d == nullptr)
      return Failure{FailureKind::Unsupported,
                     "",
                     {},
                     std::string("the system gives no ") + platform::digestName(k)};
    m.m_digests.push_back(std::move(d));
  }
  return m;
}

void MultiDigest::update(const std::uint8_t *bytes, std::size_t length) {
  for (auto &d : m_digests)
    d->update(bytes, length);
}

std::vector<std::string> MultiDigest::finish() {
  std::vector<std::string> out;
  for (auto &d : m_digests)
    out.push_back(d->finish());
  return out;
}

Result<std::vector<std::string>> digestsOf(Volume &volume, const Entry &entry,
                                           const std::string &path,
                                           const std::vector<platform::DigestKind> &kinds) {
  auto digest = MultiDigest::of(kinds);
  if (!digest)
    return digest.failure();
  Status read = readRunData(volume, entry, path, [&](const std::uint8_t *b, std::size_t n) {
    digest->update(b, n);
    return done();
  });
  // A read that breaks off gives no digests, as those of a part would pass for the whole file's.
  if (!read)
    return read.failure();
  return digest->finish();
}

} // namespace volume
