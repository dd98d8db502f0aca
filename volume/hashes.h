// Files' digests in hashdeep's format ("%%%% HASHDEEP-1.0"), which hashdeep
// itself reads back as known hashes (-k) to audit a folder (-a).
#pragma once

#include "platform/digest.h"
#include "volume/file_data.h"
#include "volume/volume.h"

#include <string>
#include <vector>

namespace volume {

// The digests asked for, in hashdeep's column order (md5, sha1, sha256)
// whatever order they were asked in, each once.
std::vector<platform::DigestKind> hashdeepOrder(std::vector<platform::DigestKind> kinds);

// The header lines, each with its line end; invoked is the command line
// shown after "## $ ".
std::string hashdeepHeader(const std::vector<platform::DigestKind> &kinds,
                           const std::string &invoked);
// One file's line without its line end: size, each digest, the name.
std::string hashdeepLine(std::uint64_t size, const std::vector<std::string> &digests,
                         const std::string &name);

// Several digests of one stream of bytes at once.
class MultiDigest {
public:
  // Fails when the system gives one of them not.
  static Result<MultiDigest> of(const std::vector<platform::DigestKind> &kinds);
  void update(const std::uint8_t *bytes, std::size_t length);
  std::vector<std::string> finish();

private:
  std::vector<std::shared_ptr<platform::Digest>> m_digests;
};

// The digests of a file's bytes as the volume holds them.
Result<std::vector<std::string>> digestsOf(Volume &volume, const Entry &entry,
                                           const std::string &path,
                                           const std::vector<platform::DigestKind> &kinds);

} // namespace volume
