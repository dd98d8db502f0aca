// A SOURCE opened as bytes, and the filesystem on it.
#pragma once

#include "volume/byte_source.h"
#include "volume/lookup.h"
#include "volume/volume.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

struct VolumeSource {
  VolumeSource() = default;
  VolumeSource(const VolumeSource &) = delete;
  VolumeSource &operator=(const VolumeSource &) = delete;
  // Tells what is left of the filesystem's notes.
  ~VolumeSource();
  std::string label; // as the user gave it
  std::unique_ptr<volume::RawSource> bytes;
  std::uint64_t offset = 0; // of the filesystem in bytes
  std::unique_ptr<volume::Volume> volume;
  // Blocks of 512 bytes the source holds as info tells it: a partition's,
  // a file's; -1 when not told (a filesystem inside an image).
  long long sourceBlocks = -1;

  // What the filesystem found wrong but read past (QNX6: a bad superblock,
  // slots skipped), each told once on stderr as a warning.
  void reportNotes();

private:
  std::size_t m_notesTold = 0;
};

// Opens "PATH", "N:S" (through the drive map) or "IMAGE@SECTOR" and the
// filesystem on it; reports and returns false on failure.
bool openVolumeSource(const std::string &sourceArg, VolumeSource &source);

// Opens only the bytes of "PATH", "N:S" or "IMAGE@SECTOR", no filesystem
// yet; reports and returns false on failure.
bool openSourceBytes(const std::string &sourceArg, VolumeSource &source);

// The note for an entry whose name came to the same text as an earlier
// sibling's: it is shown and written with a suffix of its own.
void noteSuffix(const volume::Entry &entry, const std::string &dirPath);

// "cannot WHAT 'PATH': cause" on stderr, for each failure a walk passed over.
void reportProblems(const std::string &what, const std::vector<volume::Failure> &problems);

} // namespace cli
