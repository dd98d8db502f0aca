// POSIX side only: digests through libcrypto.
#include "platform/digest.h"

#include <openssl/evp.h>

namespace platform {
namespace {

// Owns a context that makeDigest has already initialised, and frees it on destruction.
class CryptoDigest final : public Digest {
public:
  explicit CryptoDigest(EVP_MD_CTX *context) : m_context(context) {}
  ~CryptoDigest() override { EVP_MD_CTX_free(m_context); }
  // A copy would free the same context twice.
  CryptoDigest(const CryptoDigest &) = delete;
  CryptoDigest &operator=(const CryptoDigest &) = delete;

  void update(const void *bytes, std::size_t length) override {
    EVP_DigestUpdate(m_context, bytes, length);
  }
  std::string finish() override {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty string is how a failed finish shows; a digest that worked is never empty.
    if (EVP_DigestFinal_ex(m_context, value, &length) != 1)
      return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Two digits per byte, high half first: 0x3f gives "3f", so the 32 bytes of SHA-256 become 64
    // characters.
    for (unsigned int i = 0; i < length; ++i) {
      hex += digits[value[i] >> 4];
      hex += digits[value[i] & 15];
    }
    return hex;
  }

private:
  EVP_MD_CTX *m_context;
};

} // namespace

std::unique_ptr<Digest> makeDigest(DigestKind kind) {
  const EVP_MD *md = kind == DigestKind::Md5    ? EVP_md5()
                     : kind == DigestKind::Sha1 ? EVP_sha1()
                                                : EVP_sha256();
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  if (context == nullptr)
    return nullptr;
  // No CryptoDigest owns the context yet, so a failure here has to free it by hand.
  if (EVP_DigestInit_ex(context, md, nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return std::make_unique<CryptoDigest>(context);
}

} // namespace platform
