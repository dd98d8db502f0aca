/*
 * Reads a file or device, or a window of it, through one handle that the RawSource owns and
 * closes. openWindow opens the whole file and then sets m_first and m_windowLength; from then on
 * size, readAt and descriptor work from the window's start and cut at its end.
 */
#include "volume/byte_source.h"

#include "platform/descriptors.h"
#include "platform/win32.h"
#include "reader/qnx_reader.h"
#include "volume/failure.h"

#include <algorithm>

namespace volume {

Result<std::unique_ptr<RawSource>> RawSource::open(const std::string &path, Access access) {
  SetLastError(ERROR_SUCCESS);
  HANDLE handle = CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      access == Access::Sequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastError(FailureKind::Io, "", {});
  LARGE_INTEGER size{};
  // A device may tell no size, or 0; then reads end where the device does.
  const std::uint64_t bytes = GetFileSizeEx(handle, &size) == FALSE || size.QuadPart <= 0
                                  ? kUnknownSize
                                  : static_cast<std::uint64_t>(size.QuadPart);
  return std::unique_ptr<RawSource>(new RawSource(handle, path, bytes));
}

Result<std::unique_ptr<RawSource>>
RawSource::openWindow(const std::string &path, std::uint64_t first, std::uint64_t length) {
  // Refuses a first + length that would overflow, and also a length of kUnknownSize, which would
  // mean no window at all.
  if (first > static_cast<std::uint64_t>(INT64_MAX) || length >= kUnknownSize - first)
    return Failure{FailureKind::Unsupported, "", {}, "a window past any file"};
  auto source = open(path);
  if (!source)
    return source;
  (*source)->m_first = first;
  (*source)->m_windowLength = length;
  return source;
}

RawSource::RawSource(void *handle, std::string path, std::uint64_t fileSize)
    : m_handle(handle), m_path(std::move(path)), m_fileSize(fileSize) {}

RawSource::~RawSource() { CloseHandle(m_handle); }

bool RawSource::descriptor(Descriptor &out) const {
  platform::DescriptorWindow window;
  if (!platform::descriptorOf(m_handle, window) || m_first > UINT64_MAX - window.base)
    return false;
  out.fd = window.fd;
  out.first = window.base + m_first;
  if (isWindow())
    out.length = m_windowLength;
  else
    out.length = window.length == UINT64_MAX ? kUnknownSize : window.length;
  // The platform's own window may end sooner: with 1000 bytes there, m_first 800 and a window of
  // 500, 200 remain.
  if (isWindow() && window.length != UINT64_MAX)
    out.length = window.length <= m_first ? 0 : std::min(m_windowLength, window.length - m_first);
  return true;
}

std::uint64_t RawSource::size() const {
  if (!isWindow())
    return m_fileSize;
  if (m_fileSize == kUnknownSize)
    return m_windowLength;
  // A window may reach past the file's end; one that starts at or past it is empty.
  return m_fileSize <= m_first ? 0 : std::min(m_windowLength, m_fileSize - m_first);
}

Result<std::size_t> RawSource::readAt(std::uint64_t offset, void *buffer, std::size_t length) {
  // openWindow keeps m_first at INT64_MAX or below, so the subtraction cannot wrap.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - m_first)
    return Failure{FailureKind::Unsupported, "", {}, "an offset past any file"};
  if (isWindow())
    length =
        offset >= m_windowLength
            ? 0
            : static_cast<std::size_t>(std::min<std::uint64_t>(length, m_windowLength - offset));
  std::size_t got = 0;
  // One call moves at most a DWORD's worth; ask again for the rest.
  while (got < length) {
    const std::uint64_t at = m_first + offset + got;
    SetLastError(ERROR_SUCCESS);
    // The position goes in as two halves: 0x100000200 is low 0x200 and high 1. The block named in
    // a failure counts from the window's start, not the file's.
    if (seekFile(m_handle, static_cast<LONG>(at & 0xFFFFFFFFu), static_cast<LONG>(at >> 32),
                 FILE_BEGIN) < 0)
      return lastError(FailureKind::Io, "", {(offset + got) / 512});
    // 1 GiB fits a DWORD and is a multiple of 512, so full reads keep a sector-aligned position
    // aligned.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length - got, 1u << 30));
    DWORD read = 0;
    if (ReadFile(m_handle, static_cast<std::uint8_t *>(buffer) + got, ask, &read, nullptr) == FALSE)
      return lastError(FailureKind::Io, "", {(offset + got) / 512});
    // Nothing read means the end: the caller gets a short count, not a failure.
    if (read == 0)
      break;
    got += read;
  }
  return got;
}

} // namespace volume
