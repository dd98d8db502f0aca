#include "volume/byte_source.h"

#include "platform/win32.h"
#include "reader/qnx_reader.h"

#include <algorithm>

namespace volume {

namespace {

Failure ioFailure(const std::string &what) {
  return Failure{FailureKind::Io, "", {}, what + ": " + QNXReader::lastErrorText()};
}

} // namespace

Result<std::unique_ptr<RawSource>> RawSource::open(const std::string &path) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return ioFailure("cannot open '" + path + "'");
  LARGE_INTEGER size{};
  const std::uint64_t bytes = GetFileSizeEx(handle, &size) == FALSE || size.QuadPart < 0
                                  ? kUnknownSize
                                  : static_cast<std::uint64_t>(size.QuadPart);
  return std::unique_ptr<RawSource>(new RawSource(handle, path, bytes));
}

RawSource::RawSource(void *handle, std::string path, std::uint64_t size)
    : m_handle(handle), m_path(std::move(path)), m_size(size) {}

RawSource::~RawSource() { CloseHandle(m_handle); }

Result<std::size_t> RawSource::readAt(std::uint64_t offset, void *buffer, std::size_t length) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX))
    return Failure{FailureKind::Unsupported, "", {}, "an offset past any file"};
  if (m_size != kUnknownSize)
    length = offset >= m_size
                 ? 0
                 : static_cast<std::size_t>(std::min<std::uint64_t>(length, m_size - offset));
  std::size_t got = 0;
  // One call moves at most a DWORD's worth; ask again for the rest.
  while (got < length) {
    const std::uint64_t at = offset + got;
    if (seekFile(m_handle, static_cast<LONG>(at & 0xFFFFFFFFu), static_cast<LONG>(at >> 32),
                 FILE_BEGIN) < 0)
      return ioFailure("cannot seek");
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length - got, 1u << 30));
    DWORD read = 0;
    if (ReadFile(m_handle, static_cast<std::uint8_t *>(buffer) + got, ask, &read, nullptr) == FALSE)
      return ioFailure("cannot read");
    if (read == 0)
      break;
    got += read;
  }
  return got;
}

} // namespace volume
