/*
 * Hashes a whole medium in one pass and compares the result with the hashes stored for it. The
 * digests are chosen first, from what is stored; then one loop reads and feeds them until a read
 * gives 0 bytes, and only a complete reading is finished and compared. A reading that fails leaves
 * the outcome at its default, CannotRun, unless the source reports damage, which counts as a
 * Mismatch.
 */
#include "sources/verify.h"

#include "platform/digest.h"

#include <memory>
#include <vector>

namespace sources {

Verification verifyMedia(volume::ByteSource &source, const std::string &storedMd5,
                         const std::string &storedSha1) {
  Verification result;
  const bool stored = !storedMd5.empty() || !storedSha1.empty();
  // Only the hashes there is something to compare with: each costs as
  // much as the reading.
  const bool sha1Stored = !storedSha1.empty();
  std::unique_ptr<platform::Digest> md5 = platform::makeDigest(platform::DigestKind::Md5);
  std::unique_ptr<platform::Digest> second =
      stored && !sha1Stored ? nullptr
                            : platform::makeDigest(stored ? platform::DigestKind::Sha1
                                                          : platform::DigestKind::Sha256);
  // A null second digest is an error only where one was asked for: with just an MD5 stored it is
  // null by choice.
  if (md5 == nullptr || (second == nullptr && (!stored || sha1Stored))) {
    result.detail = "cannot start the hashes";
    return result;
  }
  // Large reads, so that whole chunks go straight from the library.
  std::vector<std::uint8_t> buffer(8u << 20);
  const std::uint64_t size = source.size();
  for (;;) {
    auto got = source.readAt(result.bytesRead, buffer.data(), buffer.size());
    if (!got) {
      const volume::Failure &failure = got.failure();
      result.detail = failure.detail;
      if (failure.kind == volume::FailureKind::Damage) {
        result.outcome = Verification::Outcome::Mismatch;
        result.mismatchKnown = true;
        // Blocks count 512 bytes, so block 128 gives offset 65536; with no block named, the offset
        // is where the failed read began.
        result.mismatchOffset = failure.blocks.empty() ? result.bytesRead : failure.blocks[0] * 512;
      }
      return result;
    }
    if (*got == 0)
      break;
    md5->update(buffer.data(), *got);
    if (second != nullptr)
      second->update(buffer.data(), *got);
    result.bytesRead += *got;
  }
  if (size != volume::ByteSource::kUnknownSize && result.bytesRead != size) {
    result.detail = "the media ends after " + std::to_string(result.bytesRead) + " of its " +
                    std::to_string(size) + " bytes";
    return result;
  }
  result.md5 = md5->finish();
  if (second != nullptr)
    (stored ? result.sha1 : result.sha256) = second->finish();
  if (!stored) {
    result.outcome = Verification::Outcome::NoStoredHash;
    return result;
  }
  // The texts are compared exactly, so a stored hash must come in lower-case hex like the computed
  // one.
  const bool md5Differs = !storedMd5.empty() && storedMd5 != result.md5;
  const bool sha1Differs = !storedSha1.empty() && storedSha1 != result.sha1;
  if (md5Differs || sha1Differs) {
    result.outcome = Verification::Outcome::Mismatch;
    result.detail = std::string("the computed ") + (md5Differs ? "MD5" : "SHA-1") +
                    " differs from the stored one, though no chunk fails its checksum";
    return result;
  }
  result.outcome = Verification::Outcome::Match;
  return result;
}

} // namespace sources
