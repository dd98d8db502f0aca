/*
 * Recognizes disk image containers by their leading or trailing bytes, or by a numbered or
 * lettered name, and serves the media inside them as plain bytes. serveContainers installs a
 * callback that runs openContainer on a path and wraps what it opens in a ServedContainer, whose
 * reads go to Container::readAt. That cuts a request into chunks and gets them from readMedia,
 * either straight into the caller's buffer or through a small cache kept by lineOf. A null
 * container without a failure means the path is none of these formats.
 */
#include "sources/container.h"

#include "platform/host_files.h"
#include "platform/served_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace sources {

// There is no default label, so a value outside the listed formats drops out of the switch to
// "unknown".
const char *formatName(Format format) {
  switch (format) {
  case Format::SplitRaw:
    return "split raw";
  case Format::Ewf:
    return "EWF (E01)";
  case Format::Vmdk:
    return "VMDK";
  case Format::Vhd:
    return "VHD";
  case Format::Vhdx:
    return "VHDX";
  case Format::Qcow2:
    return "QCOW2";
  }
  return "unknown";
}

namespace {
// Chunks larger than this (EWF allows 16 MiB) are cached in lines of the default.
constexpr std::uint32_t kMaxLine = 4u << 20;
constexpr std::uint32_t kDefaultLine = 64u << 10;
} // namespace

// The chunk size is the divisor in readAt and the size of a cache line, so zero is replaced too. 4
// MiB is still taken as given; 16 MiB becomes 64 KiB lines.
Container::Container(std::string path, Facts facts, std::uint32_t chunkSize)
    : m_path(std::move(path)), m_facts(std::move(facts)),
      m_chunkSize(chunkSize == 0 || chunkSize > kMaxLine ? kDefaultLine : chunkSize) {}

// Least recently used cache: a hit gets a new clock value, a miss refills the line with the lowest
// one. The chunk must start inside the media, or the length subtraction wraps. The pointer is good
// only until a later call reuses that line.
volume::Result<const Container::Line *> Container::lineOf(std::uint64_t chunk) {
  Line *oldest = &m_lines[0];
  for (Line &line : m_lines) {
    if (line.chunk == chunk) {
      line.used = ++m_clock;
      return &line;
    }
    if (line.used < oldest->used)
      oldest = &line;
  }
  const std::uint64_t first = chunk * m_chunkSize;
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkSize, m_facts.mediaSize - first));
  // Unlabelled before its bytes are overwritten: if readMedia fails, no later lookup can take the
  // half-filled line for its old chunk.
  oldest->chunk = UINT64_MAX;
  oldest->bytes.resize(length);
  volume::Status read = readMedia(first, oldest->bytes.data(), length);
  if (!read)
    return read.failure();
  ++m_chunkLoads;
  oldest->chunk = chunk;
  oldest->used = ++m_clock;
  return oldest;
}

// Returns fewer bytes than asked only at the end of the media, and zero from there on. A failed
// chunk fails the whole call, even when earlier bytes were already copied.
volume::Result<std::size_t> Container::readAt(std::uint64_t offset, void *buffer,
                                              std::size_t length) {
  if (offset >= m_facts.mediaSize)
    return std::size_t{0};
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_facts.mediaSize - offset));
  auto *out = static_cast<std::uint8_t *>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const std::uint64_t at = offset + done;
    const std::uint64_t chunk = at / m_chunkSize;
    const std::uint64_t within = at % m_chunkSize;
    const std::size_t left = length - done;
    // Whole chunks go straight to the caller in one call, the last of them
    // kept: a read that goes on from there finds it.
    if (within == 0 && left >= m_chunkSize) {
      // With 64 KiB chunks, 200 KiB from offset 0 gives whole = 192 KiB: 128 KiB are read
      // directly, the next 64 KiB pass through the cache, and the last 8 KiB come from the fourth
      // chunk's line.
      const std::size_t whole = left - left % m_chunkSize;
      if (whole > m_chunkSize) {
        const std::size_t direct = whole - m_chunkSize;
        volume::Status read = readMedia(at, out + done, direct);
        if (!read)
          return read.failure();
        m_chunkLoads += direct / m_chunkSize;
        done += direct;
        continue;
      }
    }
    auto line = lineOf(chunk);
    if (!line)
      return line.failure();
    const std::vector<std::uint8_t> &bytes = (*line)->bytes;
    // The media's last line may be shorter than a chunk, so the line's own size is the limit here.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size() - within));
    std::memcpy(out + done, bytes.data() + within, take);
    done += take;
  }
  return done;
}

namespace {

bool startsWith(const std::string &path, const char *magic, std::size_t length,
                std::uint64_t at = 0) {
  std::ifstream in(platform::hostPath(path), std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(at)))
    return false;
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // A file that ends before the full length is no match.
  return static_cast<std::size_t>(in.gcount()) == length &&
         std::memcmp(bytes.data(), magic, length) == 0;
}

// The name's last dot and what follows it.
bool splitName(const std::string &path, std::string &stem, std::string &suffix) {
  // A dot in a folder name does not count, nor does one that ends the path. The stem keeps its
  // dot: "a/disk.001" gives "a/disk." and "001", so stem plus suffix is a path again.
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 == path.size())
    return false;
  stem = path.substr(0, dot + 1);
  suffix = path.substr(dot + 1);
  return true;
}

bool isFile(const std::string &path) {
  std::error_code error;
  // The error_code overload makes a failed lookup count as "no file" instead of throwing.
  return std::filesystem::is_regular_file(platform::hostPath(path), error);
}

// The next suffix of a segment: 001 -> 002, aa -> ab, az -> ba; empty past the last.
std::string nextSuffix(std::string suffix) {
  for (std::size_t i = suffix.size(); i-- > 0;) {
    char &c = suffix[i];
    // Carries leftward as in addition: 199 turns its two nines to 0, then 1 to 2, giving 200. When
    // every character carries, as in 999, the loop runs out. The width never changes.
    if (c == '9' || c == 'z') {
      c = c == '9' ? '0' : 'a';
      continue;
    }
    ++c;
    return suffix;
  }
  return "";
}

} // namespace

std::vector<std::string> splitRawSegments(const std::string &path) {
  std::string stem, suffix;
  if (!splitName(path, stem, suffix))
    return {};
  const bool digits = suffix.size() >= 3 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
                        return c >= '0' && c <= '9';
                      });
  const bool letters = suffix.size() >= 2 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
                         return c >= 'a' && c <= 'z';
                       });
  // Only a first segment starts a set: NAME.001 (or .000) or NAME.aa.
  const bool first = digits ? suffix.find_first_not_of('0') >= suffix.size() - 1 &&
                                  (suffix.back() == '0' || suffix.back() == '1')
                     : letters ? suffix.find_first_not_of('a') == std::string::npos
                               : false;
  // For "000" the search finds nothing and gives npos, which passes the >= test; "010" stops at
  // index 1 and fails; "002" fails on its last digit.
  if (!first || !isFile(path))
    return {};
  std::vector<std::string> segments{path};
  std::string next = nextSuffix(suffix);
  // Stops at the first missing name, so the list has no holes; splitRawGap looks for what may lie
  // beyond.
  for (; !next.empty() && isFile(stem + next); next = nextSuffix(next))
    segments.push_back(stem + next);
  return segments;
}

// Returns the path of the first missing segment if a later one exists, else an empty string. With
// 001, 002 and 004 present, the list ends at 002, the folder shows 004, and the result is the path
// ending in 003. A folder that cannot be listed counts as no gap.
std::string splitRawGap(const std::vector<std::string> &segments) {
  std::string stem, suffix;
  if (segments.empty() || !splitName(segments.back(), stem, suffix))
    return "";
  const std::filesystem::path folder = platform::hostPath(stem).parent_path();
  const std::string base = platform::utf8Path(platform::hostPath(stem).filename());
  const bool digits = suffix[0] >= '0' && suffix[0] <= '9';
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = platform::utf8Path(it->path().filename());
    if (name.size() != base.size() + suffix.size() || name.compare(0, base.size(), base) != 0)
      continue;
    const std::string later = name.substr(base.size());
    const bool same = std::all_of(later.begin(), later.end(), [&](char c) {
      return digits ? c >= '0' && c <= '9' : c >= 'a' && c <= 'z';
    });
    // Same width, so the order of the text is the order of the segments.
    if (same && later > suffix)
      return stem + nextSuffix(suffix);
  }
  return "";
}

Opened openContainer(const std::string &path) {
  // Containers are files. A fifo, a device or a folder is left to the
  // platform layer, which opens them without blocking and says what they are.
  if (!isFile(path))
    return std::unique_ptr<Container>();
  static const char kEwf[] = {'E', 'V', 'F', '\x09', '\x0d', '\x0a', '\xff', '\x00'};
  if (startsWith(path, kEwf, sizeof kEwf))
    return openEwf(path);
  if (startsWith(path, "KDMV", 4) || startsWith(path, "# Disk DescriptorFile", 21))
    return openVmdk(path);
  std::error_code error;
  // On error the size is meaningless, so error is tested first; the 512 test keeps size - 512 from
  // wrapping.
  const std::uintmax_t size = std::filesystem::file_size(platform::hostPath(path), error);
  // A fixed VHD is the raw disk with the footer after it.
  const bool fixedVhd = !error && size >= 512 && startsWith(path, "conectix", 8, size - 512);
  if (startsWith(path, "conectix", 8) || startsWith(path, "vhdxfile", 8) || fixedVhd)
    return openVhdi(path);
  if (startsWith(path, "QFI\xfb", 4))
    return openQcow(path);
  // Names are tried only after every signature, so an EWF file called disk.001 still goes to
  // openEwf. A lone first segment with no gap is left as an ordinary file.
  const std::vector<std::string> segments = splitRawSegments(path);
  // One segment with a later one beside it has lost the second.
  if (segments.size() >= 2 || (segments.size() == 1 && !splitRawGap(segments).empty()))
    return openSplitRaw(path, segments);
  return std::unique_ptr<Container>();
}

namespace {

// Adapts a Container, which it owns, to the platform's interface: a failure's text becomes an
// error code and the result -1, while a count of 0 means the end of the media.
class ServedContainer final : public platform::ServedBytes {
public:
  explicit ServedContainer(std::unique_ptr<Container> container)
      : m_container(std::move(container)) {}
  std::uint64_t size() const override { return m_container->size(); }
  std::int64_t read(std::uint64_t offset, void *buffer, std::size_t length, DWORD &error) override {
    auto got = m_container->readAt(offset, buffer, length);
    if (!got) {
      error = platform::errorWithText(got.failure().detail);
      return -1;
    }
    return static_cast<std::int64_t>(*got);
  }

private:
  std::unique_ptr<Container> m_container;
};

} // namespace

void serveContainers() {
  platform::installFileServer([](const std::string &path) {
    platform::Served served;
    // Three outcomes: a failure sets error, a container sets bytes, and a null container leaves
    // served as it was constructed. The failure test must come first, since *opened is valid only
    // on success.
    Opened opened = openContainer(path);
    if (!opened)
      served.error = platform::errorWithText(opened.failure().detail);
    else if (*opened != nullptr)
      served.bytes = std::make_unique<ServedContainer>(std::move(*opened));
    return served;
  });
}

} // namespace sources
