// The disk image containers examiners hold (EWF sets, split raw, VMDK,
// VHD/VHDX, QCOW2), each read through the library made for it as the raw
// disk or partition it stores.
#pragma once

#include "volume/byte_source.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sources {

enum class Format { SplitRaw, Ewf, Vmdk, Vhd, Vhdx, Qcow2 };
const char *formatName(Format format);

// What a container says of itself.
struct Facts {
  Format format = Format::Ewf;
  std::uint64_t mediaSize = 0;
  std::uint32_t sectorSize = 512;
  std::vector<std::string> segments; // the files it is made of, in order
  // What the acquisition recorded (EWF: case number, examiner ...), in the
  // order shown; only the values present.
  std::vector<std::pair<std::string, std::string>> recorded;
  std::string md5, sha1; // stored hashes in lower-case hex; empty when none
};

// A container's media as a byte source. Reads go through a small cache of
// whole chunks (EWF's compressed chunks, or fixed lines for the others), so
// that reading a chunk's blocks one by one unpacks it once.
class Container : public volume::ByteSource {
public:
  const Facts &facts() const { return m_facts; }
  const std::string &path() const { return m_path; }
  std::uint64_t size() const override { return m_facts.mediaSize; }
  // Fewer bytes only at the media's end; a part that cannot be read (a
  // damaged chunk, a segment cut short) is a failure, never zeros.
  volume::Result<std::size_t> readAt(std::uint64_t offset, void *buffer,
                                     std::size_t length) override;
  // Unpacks of chunks into the cache so far.
  std::uint64_t chunkLoads() const { return m_chunkLoads; }

protected:
  Container(std::string path, Facts facts, std::uint32_t chunkSize);
  // Exactly length bytes at offset, all inside the media.
  virtual volume::Status readMedia(std::uint64_t offset, void *buffer, std::size_t length) = 0;

private:
  struct Line {
    std::uint64_t chunk = UINT64_MAX;
    std::uint64_t used = 0; // when last read, for the least recently used
    std::vector<std::uint8_t> bytes;
  };
  volume::Result<const Line *> lineOf(std::uint64_t chunk);

  std::string m_path;
  Facts m_facts;
  std::uint32_t m_chunkSize;
  std::array<Line, 4> m_lines;
  std::uint64_t m_clock = 0;
  std::uint64_t m_chunkLoads = 0;
};

// What opening found: a container, or nothing when path is an ordinary
// file (no container's signature, no split raw's name).
using Opened = volume::Result<std::unique_ptr<Container>>;

// Chosen by signature; split raw, which has none, by its names (NAME.001,
// NAME.002 ... or NAME.aa, NAME.ab ...) when a second segment is there.
// Failures name the file concerned (a missing or cut-short segment).
Opened openContainer(const std::string &path);

// The format's own opener, for a path already known to be of it.
Opened openEwf(const std::string &path);
Opened openSplitRaw(const std::string &path, const std::vector<std::string> &segments);
Opened openVmdk(const std::string &path);
Opened openVhdi(const std::string &path);
Opened openQcow(const std::string &path);

// Split raw's segments from the first one's name, all that are there in
// order; empty when the name is no first segment's.
std::vector<std::string> splitRawSegments(const std::string &path);
// The segment missing after segments when a later one of the set is there
// (a gap); empty when there is none.
std::string splitRawGap(const std::vector<std::string> &segments);

// Every open of a file by name for reading (images, --drive files, the
// dialog's chooser) reads a container's media from here on.
void serveContainers();

} // namespace sources
