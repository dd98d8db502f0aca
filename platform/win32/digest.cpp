// Windows side only: digests through CNG, the system's own.
#include "platform/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

namespace platform {
namespace {

// Owns the provider and the hash that makeDigest opened. Call update as often as needed, then
// finish once: CNG takes no more data for a finished hash.
class CngDigest final : public Digest {
public:
  CngDigest(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE hash, ULONG length)
      : m_algorithm(algorithm), m_hash(hash), m_length(length) {}
  ~CngDigest() override {
    // The hash goes first, as it was created from the provider.
    BCryptDestroyHash(m_hash);
    BCryptCloseAlgorithmProvider(m_algorithm, 0);
  }
  // A copy would destroy the same two handles a second time.
  CngDigest(const CngDigest &) = delete;
  CngDigest &operator=(const CngDigest &) = delete;

  void update(const void *bytes, std::size_t length) override {
    // CNG takes 32-bit lengths.
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (length > 0) {
      // Pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
      const ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
      BCryptHashData(m_hash, const_cast<PUCHAR>(p), piece, 0);
      p += piece;
      length -= piece;
    }
  }
  std::string finish() override {
    std::vector<unsigned char> value(m_length);
    // A negative NTSTATUS is a failure, reported as an empty string.
    if (BCryptFinishHash(m_hash, value.data(), m_length, 0) < 0)
      return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : value) {
      // High half first: the byte 0xA7 becomes "a7".
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return hex;
  }

private:
  BCRYPT_ALG_HANDLE m_algorithm;
  BCRYPT_HASH_HANDLE m_hash;
  ULONG m_length;
};

} // namespace

std::unique_ptr<Digest> makeDigest(DigestKind kind) {
  // Any kind other than Md5 and Sha1 gets SHA-256.
  const wchar_t *id = kind == DigestKind::Md5    ? BCRYPT_MD5_ALGORITHM
                      : kind == DigestKind::Sha1 ? BCRYPT_SHA1_ALGORITHM
                                                 : BCRYPT_SHA256_ALGORITHM;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, id, nullptr, 0) < 0)
    return nullptr;
  DWORD length = 0;
  ULONG got = 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash is created only once its length is known. If either call fails, no CngDigest owns the
  // provider yet, so it is closed here.
  if (BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                        sizeof length, &got, 0) < 0 ||
      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0) {
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return nullptr;
  }
  return std::make_unique<CngDigest>(algorithm, hash, length);
}

} // namespace platform
