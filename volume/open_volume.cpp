#include "volume/open_volume.h"

#include "volume/qnx4_volume.h"
#include "volume/qnx6_volume.h"

namespace volume {

namespace {

Result<bool> probeQnx6Mark(ByteSource &source, std::uint64_t offset) {
  return probeQnx6(source, offset);
}

Result<std::unique_ptr<Volume>> openQnx6Active(ByteSource &source, std::uint64_t offset) {
  return openQnx6(source, offset);
}

struct Format {
  const char *name;
  // Whether the format's mark is at offset: cheap, a few reads, and never
  // true of another format's filesystem.
  Result<bool> (*probe)(ByteSource &, std::uint64_t);
  Result<std::unique_ptr<Volume>> (*open)(ByteSource &, std::uint64_t);
  const char *mark; // what the probe looks for, for the failure's words
};

// In the order they are tried.
const Format kFormats[] = {
    {"qnx4", probeQnx4, openQnx4, "QNX4 root directory"},
    {"qnx6", probeQnx6Mark, openQnx6Active, "QNX6 superblock"},
};

} // namespace

Result<std::unique_ptr<Volume>> openVolume(ByteSource &source, std::uint64_t offset) {
  std::string lookedFor;
  for (const Format &format : kFormats) {
    auto found = format.probe(source, offset);
    if (!found)
      return found.failure();
    if (*found)
      return format.open(source, offset);
    lookedFor += std::string(lookedFor.empty() ? "no " : " and no ") + format.mark;
  }
  return Failure{FailureKind::Damage, "", {}, lookedFor};
}

} // namespace volume
