// Message digests through the system's own implementation: libcrypto here,
// CNG (BCrypt) on Windows. Nothing of either shows above this header.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class DigestKind { Md5, Sha1, Sha256 };

// "md5", "sha1", "sha256".
const char *digestName(DigestKind kind);
bool parseDigestName(std::string_view name, DigestKind &kind);

class Digest {
public:
  virtual ~Digest() = default;
  virtual void update(const void *bytes, std::size_t length) = 0;
  // The digest in lower-case hexadecimal; the object is done with then.
  virtual std::string finish() = 0;
};

// Null when the system cannot give one (said nowhere else: a caller
// reports it).
std::unique_ptr<Digest> makeDigest(DigestKind kind);

} // namespace platform
