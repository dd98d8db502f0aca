// EWF (.E01, .E02 ...) through libewf.
#include "platform/host_files.h"
#include "sources/container.h"
#include "sources/library_path.h"
#include "sources/libyal_error.h"

#include <libewf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace sources {

namespace {

// Takes the pointer by reference: libyalText frees the error and the caller's variable goes back
// to null, so it can be handed to the next libewf call.
std::string errorText(libewf_error_t *&error) {
  return libyalText(error, libewf_error_backtrace_sprint, libewf_error_free);
}

// The fixed part of an EWF section's descriptor: type, offset of the next
// section, size; the last section of a segment ("done" in the last one,
// "next" in the others) names itself as the next.
constexpr std::size_t kSectionSize = 76;

// Little-endian, folded in from the highest byte down: the bytes 10 27 followed by six zeros give
// 0x2710, which is 10000.
std::uint64_t le64(const unsigned char *bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | bytes[i];
  return value;
}

// What the last section of a segment file says: the set ends here, another segment follows, or
// neither can be told. Cut also stands for a file that cannot be opened or read. openEwf weighs
// Done and Next against the segment's place in the set.
enum class Tail { Done, Next, Cut };

// How a segment file ends: libewf reads a set with a segment cut short or
// missing as if the lost chunks were damaged, so this is checked first.
Tail segmentTail(const std::string &path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(platform::hostPath(path), error);
  // The error is tested before the size, as file_size returns a huge value on failure. The lower
  // bound keeps size - kSectionSize from wrapping round below.
  if (error || size < kSectionSize)
    return Tail::Cut;
  std::ifstream in(platform::hostPath(path), std::ios::binary);
  unsigned char bytes[kSectionSize];
  if (!in.seekg(static_cast<std::streamoff>(size - kSectionSize)) ||
      !in.read(reinterpret_cast<char *>(bytes), sizeof bytes))
    return Tail::Cut;
  // The last descriptor names itself as the next, so bytes 16 to 23 must hold its own position. In
  // a file of 1000076 bytes it starts at 1000000, and that number has to stand there; a file cut
  // elsewhere has other data in this place.
  if (le64(bytes + 16) != size - kSectionSize)
    return Tail::Cut;
  // Five bytes are compared, the closing zero among them, so a longer type name that merely starts
  // with "done" does not match.
  if (std::memcmp(bytes, "done\0", 5) == 0)
    return Tail::Done;
  if (std::memcmp(bytes, "next\0", 5) == 0)
    return Tail::Next;
  return Tail::Cut;
}

// The name of the segment after path: .E01 ... .E99, .EAA ...
std::string nextSegmentName(const std::string &path) {
  std::string next = path;
  std::size_t i = next.size();
  // Counts up the last two characters from the right, with a carry: .E01 gives .E02, .E09 gives
  // .E10 and .EAZ gives .EBA. When both wrap, as in .E99, the loop runs out and the fallback text
  // after it is returned. The result serves a message and is not opened.
  while (i-- > next.size() - 2) {
    char &c = next[i];
    if (c == '9') {
      c = '0';
      continue;
    }
    if (c == 'Z' || c == 'z') {
      c = c == 'Z' ? 'A' : 'a';
      continue;
    }
    ++c;
    return next;
  }
  return path + " (the next)";
}

std::string hex(const std::string &text) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return lower;
}

// Owns the open libewf handle from construction on. The reads that the base class's cache asks for
// arrive in readMedia, which turns both library errors and noted checksum errors into failures.
class EwfContainer final : public Container {
public:
  EwfContainer(std::string path, Facts facts, std::uint32_t chunkSize, libewf_handle_t *handle)
      : Container(std::move(path), std::move(facts), chunkSize), m_handle(handle) {}
  ~EwfContainer() override {
    libewf_error_t *error = nullptr;
    // Closing comes before freeing, as the handle must still exist to be closed. A destructor has
    // nobody to report to, so the error is dropped.
    libewf_handle_close(m_handle, &error);
    libewf_error_free(&error);
    libewf_handle_free(&m_handle, nullptr);
  }

protected:
  volume::Status readMedia(std::uint64_t offset, void *buffer, std::size_t length) override {
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t done = 0;
    // One call may return fewer bytes than asked for, so the rest is requested from where the last
    // one stopped. Zero bytes counts as a failure too: the range lies inside the media, and going
    // on would loop without end.
    while (done < length) {
      libewf_error_t *error = nullptr;
      const ssize_t got = libewf_handle_read_random(m_handle, out + done, length - done,
                                                    static_cast<off64_t>(offset + done), &error);
      if (got <= 0)
        return volume::Failure{volume::FailureKind::Io,
                               "",
                               {(offset + done) / 512},
                               "cannot read '" + path() + "' at byte " +
                                   std::to_string(offset + done) + ": " +
                                   (got < 0 ? errorText(error) : "the media ends early")};
      done += static_cast<std::size_t>(got);
    }
    // Has to come after the reading: libewf notes a bad checksum when it unpacks the chunk, so a
    // check made earlier would miss the damage in this very range.
    return checksums(offset, length);
  }

private:
  // libewf hands out a chunk that fails its checksum as zeros and only
  // notes it: any noted range inside the read makes the read fail.
  volume::Status checksums(std::uint64_t offset, std::size_t length) {
    libewf_error_t *error = nullptr;
    std::uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(m_handle, &count, &error) != 1) {
      libewf_error_free(&error);
      return volume::done();
    }
    const std::uint32_t sector = facts().sectorSize;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(m_handle, i, &first, &sectors, &error) != 1) {
        libewf_error_free(&error);
        continue;
      }
      const std::uint64_t from = first * sector, to = (first + sectors) * sector;
      // Both ranges are half open, so ranges that merely touch do not count. With 512-byte
      // sectors, 64 sectors from sector 64 cover bytes 32768 to 65535; a read of 100 bytes at
      // 40000 overlaps them and is reported at 40000, the later of the two starts.
      if (from < offset + length && to > offset) {
        const std::uint64_t at = std::max(from, offset);
        return volume::Failure{volume::FailureKind::Damage,
                               "",
                               {at / 512},
                               "'" + path() + "' is damaged at byte " + std::to_string(at) +
                                   ": sectors " + std::to_string(first) + " to " +
                                   std::to_string(first + sectors - 1) + " fail their checksum"};
      }
    }
    return volume::done();
  }

  libewf_handle_t *m_handle;
};

// The path is the one the caller asked to open; the segment concerned, if there is one, is named
// in why. The list of positions stays empty, since no place on the media is involved yet.
volume::Failure openFailure(const std::string &path, const std::string &why) {
  return volume::Failure{volume::FailureKind::Io, "", {}, "cannot open '" + path + "': " + why};
}

std::string headerValue(libewf_handle_t *handle, const char *identifier) {
  libewf_error_t *error = nullptr;
  std::uint8_t value[1024] = {};
  // Libyal calls return 1 for a value found, 0 for none and -1 for an error. The last two both
  // give an empty string here, so an unreadable value looks the same as one that was not recorded.
  const int found = libewf_handle_get_utf8_header_value(
      handle, reinterpret_cast<const std::uint8_t *>(identifier), std::strlen(identifier), value,
      sizeof value, &error);
  libewf_error_free(&error);
  return found == 1 ? std::string(reinterpret_cast<char *>(value)) : "";
}

std::string hashValue(libewf_handle_t *handle, const char *identifier) {
  libewf_error_t *error = nullptr;
  std::uint8_t value[256] = {};
  const int found =
      libewf_handle_get_utf8_hash_value(handle, reinterpret_cast<const std::uint8_t *>(identifier),
                                        std::strlen(identifier), value, sizeof value, &error);
  libewf_error_free(&error);
  return found == 1 ? hex(reinterpret_cast<char *>(value)) : "";
}

} // namespace

Opened openEwf(const std::string &path) {
  libewf_error_t *error = nullptr;
  LibraryName::value_type **names = nullptr;
  int count = 0;
  std::vector<std::string> segments;
  const LibraryName name = libraryName(path);
  // A file renamed from its .E01 has no set to find: it is the one segment.
#ifdef _WIN32
  const int globbed =
      libewf_glob_wide(name.c_str(), name.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error);
#else
  const int globbed =
      libewf_glob(name.c_str(), name.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error);
#endif
  if (globbed == 1) {
    // The names are copied out as UTF-8 first, because the array belongs to the library and is
    // released right after the loop.
    for (int i = 0; i < count; ++i)
      segments.push_back(utf8Name(names[i]));
#ifdef _WIN32
    libewf_glob_wide_free(names, count, nullptr);
#else
    libewf_glob_free(names, count, nullptr);
#endif
  } else {
    // Freeing sets the error back to null, so the calls further down start with a clean one.
    libewf_error_free(&error);
    segments = {path};
  }
  if (segments.empty())
    return openFailure(path, "no segment files");
  // Checks the chain before libewf opens it: each segment but the last must end in "next" and the
  // last in "done". For a lone .E01 that ends in "next", the message names .E02 as missing.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Tail tail = segmentTail(segments[i]);
    const bool last = i + 1 == segments.size();
    if (tail == Tail::Cut)
      return openFailure(path, "segment file '" + segments[i] + "' is cut short");
    if (tail == Tail::Next && last)
      return openFailure(path, "segment file '" + nextSegmentName(segments[i]) + "' is missing");
    if (tail == Tail::Done && !last)
      return openFailure(path, "segment file '" + segments[i] +
                                   "' ends the set, but more segment files follow it");
  }

  libewf_handle_t *handle = nullptr;
  if (libewf_handle_initialize(&handle, &error) != 1)
    return openFailure(path, errorText(error));
  LibraryNames list(segments);
#ifdef _WIN32
  const int opened =
      libewf_handle_open_wide(handle, list.data(), list.size(), LIBEWF_OPEN_READ, &error);
#else
  const int opened = libewf_handle_open(handle, list.data(), list.size(), LIBEWF_OPEN_READ, &error);
#endif
  if (opened != 1) {
    // The text is taken while the error still exists. The handle was initialized but not opened,
    // so it is freed without a close.
    const std::string why = errorText(error);
    libewf_handle_free(&handle, nullptr);
    return openFailure(path, why);
  }
  // Must precede the header values read below, as it sets how their dates are written. Its result
  // is not looked at: a failure does not stop the opening.
  libewf_handle_set_header_values_date_format(handle, LIBEWF_DATE_FORMAT_ISO8601, &error);
  libewf_error_free(&error);

  Facts facts;
  facts.format = Format::Ewf;
  facts.segments = segments;
  size64_t media = 0;
  std::uint32_t sector = 0, chunk = 0;
  // The chain stops at the first call that fails, leaving that call's error to report; with no
  // error set, the sector size was zero. Zero is refused because checksums multiplies by it, and
  // each damaged range would shrink to nothing.
  if (libewf_handle_get_media_size(handle, &media, &error) != 1 ||
      libewf_handle_get_bytes_per_sector(handle, &sector, &error) != 1 ||
      libewf_handle_get_chunk_size(handle, &chunk, &error) != 1 || sector == 0) {
    const std::string why = error != nullptr ? errorText(error) : "no sector size";
    libewf_handle_close(handle, nullptr);
    libewf_handle_free(&handle, nullptr);
    return openFailure(path, why);
  }
  facts.mediaSize = media;
  facts.sectorSize = sector;
  // The label shown on the left, libewf's own identifier on the right, spelled as the library
  // spells it. The order here is the order in Facts::recorded.
  static const std::pair<const char *, const char *> kRecorded[] = {
      {"case number", "case_number"},
      {"examiner", "examiner_name"},
      {"evidence number", "evidence_number"},
      {"description", "description"},
      {"notes", "notes"},
      {"acquisition date", "acquiry_date"},
      {"acquisition software", "acquiry_software_version"}};
  for (const auto &[label, identifier] : kRecorded) {
    std::string value = headerValue(handle, identifier);
    if (!value.empty())
      facts.recorded.emplace_back(label, value);
  }
  facts.md5 = hashValue(handle, "MD5");
  facts.sha1 = hashValue(handle, "SHA1");
  // From here the container owns the handle and closes it. The chunk size goes to the base class,
  // so that its cache lines match the units libewf unpacks.
  return std::unique_ptr<Container>(new EwfContainer(path, std::move(facts), chunk, handle));
}

} // namespace sources
