// Reading a container's whole media against the hashes it stores.
#pragma once

#include "sources/container.h"

#include <cstdint>
#include <string>

namespace sources {

struct Verification {
  enum class Outcome { Match, Mismatch, CannotRun, NoStoredHash };
  Outcome outcome = Outcome::CannotRun;
  // Mismatch: where the first damaged chunk starts, when a chunk's own
  // checksum fails (else only the whole-media hash differs and there is none).
  bool mismatchKnown = false;
  std::uint64_t mismatchOffset = 0;
  std::string detail; // why, for Mismatch and CannotRun
  std::uint64_t bytesRead = 0;
  // Computed in lower-case hex: MD5 always; SHA-1 when one is stored;
  // SHA-256 when no hash is.
  std::string md5, sha1, sha256;
};

// Reads every byte of source's media in order, as a checksum failure or a
// read error stops it. With no stored hash the computed MD5 and SHA-256
// are the outcome. Facts may come from no container (a raw file): then
// stored is empty.
Verification verifyMedia(volume::ByteSource &source, const std::string &storedMd5,
                         const std::string &storedSha1);

} // namespace sources
