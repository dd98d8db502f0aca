// The reader's device layer: opening a partition or an image and reading
// numbered 512-byte blocks from it.
#include "qnx4/records.h"
#include "reader/debug_pane.h"
#include "reader/qnx_reader.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kAttempts = 3;
constexpr std::int64_t kBlockBytes = static_cast<std::int64_t>(qnx4::kBlockSize);
// The widened native path: 1024 characters and the terminating zero.
constexpr std::size_t kWidePathLength = 1024;

template <typename Fn> Fn entryPoint(HMODULE module, const char *name) {
  // Through void (*)(): FARPROC's own type differs from the entry points' on Windows.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

// Failure here is only printed; the open functions notice it later by the null m_pfnNtOpenFile and
// return -1.
QNXReader::QNXReader() {
  m_hNtdll = LoadLibraryA("ntdll.dll");
  if (m_hNtdll == nullptr) {
    std::printf("FATAL: ntdll.dll failed to load!\n");
    return;
  }
  const char *missing = nullptr;
  // Each branch assigns and tests one pointer, so the chain stops at the first absent entry point
  // and reports that one alone.
  if ((m_pfnNtOpenFile = entryPoint<PFN_NtOpenFile>(m_hNtdll, "NtOpenFile")) == nullptr)
    missing = "NtOpenFile entry point not found\n";
  else if ((m_pfnNtReadFile = entryPoint<PFN_NtReadFile>(m_hNtdll, "NtReadFile")) == nullptr)
    missing = "NtReadFile entry point not found\n";
  else if ((m_pfnRtlNtStatusToDosError = entryPoint<PFN_RtlNtStatusToDosError>(
                m_hNtdll, "RtlNtStatusToDosError")) == nullptr)
    missing = "RtlNtStatusToDosError entry point not found\n";
  else if ((m_pfnRtlInitUnicodeString =
                entryPoint<PFN_RtlInitUnicodeString>(m_hNtdll, "RtlInitUnicodeString")) == nullptr)
    missing = "RtlInitUnicodeString entry point not found\n";
  if (missing == nullptr)
    return;
  // All five set or none: a reader without its native layer refuses to open.
  FreeLibrary(m_hNtdll);
  m_hNtdll = nullptr;
  m_pfnNtOpenFile = nullptr;
  m_pfnNtReadFile = nullptr;
  m_pfnRtlNtStatusToDosError = nullptr;
  m_pfnRtlInitUnicodeString = nullptr;
  std::printf("%s", missing);
}

QNXReader::~QNXReader() {
  close();
  if (m_hNtdll != nullptr)
    FreeLibrary(m_hNtdll);
}

// Returns 0, -1 without the native layer, or -2 when the open fails. slot counts from 0 but the
// device name from 1: drive 0, slot 2 opens \Device\Harddisk0\Partition3. Call close() before
// opening again, since m_hDevice is overwritten and the base sector is not reset here.
int QNXReader::openPartition(int drive, int slot) {
  if (m_pfnNtOpenFile == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return -1;
  }
  char path[260];
  std::snprintf(path, sizeof path, "\\Device\\Harddisk%d\\Partition%d", drive, slot + 1);
  m_hDevice = ntOpen(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (m_hDevice == INVALID_HANDLE_VALUE)
    return -2;
  learnSourceSize();
  return 0;
}

int QNXReader::openImage(const char *path) { return openImageAt(path, 0); }

// The limit on firstSector leaves room above it for INT32_MAX blocks, the highest block number
// runFits() admits, so readRun's byte offset cannot overflow 64 bits.
int QNXReader::openImageAt(const char *path, std::uint64_t firstSector) {
  // A start no 64-bit byte offset reaches is no place in any file.
  if (firstSector > static_cast<std::uint64_t>(INT64_MAX / kBlockBytes - INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -2;
  }
  // CreateFileA opens the image, but its reads go through NtReadFile too, so the native layer is
  // needed here as well.
  if (m_pfnNtOpenFile == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return -1;
  }
  m_hDevice = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (m_hDevice == INVALID_HANDLE_VALUE)
    return -2;
  // The base is stored first because learnSourceSize() measures the source from it.
  m_nBaseSectors = static_cast<std::int64_t>(firstSector);
  learnSourceSize();
  return 0;
}

// Can narrow a known size but not widen it: with 1000 blocks, a limit of 5000 changes nothing and
// 200 takes effect. Call it after opening, because learnSourceSize() sets the count anew.
void QNXReader::limitSource(std::int64_t blocks) {
  if (blocks < 0)
    blocks = 0;
  if (m_nSourceBlocks == kUnknownSourceBlocks || m_nSourceBlocks > blocks)
    m_nSourceBlocks = blocks;
}

void QNXReader::close() {
  if (m_hDevice != INVALID_HANDLE_VALUE)
    CloseHandle(m_hDevice);
  m_hDevice = INVALID_HANDLE_VALUE;
  m_nSourceBlocks = 0;
  m_nBaseSectors = 0;
  forgetLongNameFile();
}

// Counts blocks from the base sector and rounds up: a 10300-byte image with base 10 leaves 5180
// bytes, 10 whole blocks and 60 bytes, which makes 11. A base past the end gives 0.
void QNXReader::learnSourceSize() {
  forgetLongNameFile();
  LARGE_INTEGER size{};
  // A partition device may not tell its size; then only the 32-bit limits hold.
  if (GetFileSizeEx(m_hDevice, &size) == FALSE || size.QuadPart < 0)
    m_nSourceBlocks = kUnknownSourceBlocks;
  else if (size.QuadPart / kBlockBytes < m_nBaseSectors)
    m_nSourceBlocks = 0;
  else
    m_nSourceBlocks =
        (size.QuadPart - m_nBaseSectors * kBlockBytes + kBlockBytes - 1) / kBlockBytes;
}

// Blocks are numbered from 1, so a run may end at m_nSourceBlocks itself: of 100 blocks, 10 from
// 91 fit and 10 from 92 do not.
bool QNXReader::runFits(std::int64_t first, std::int64_t count) const {
  if (first < 1 || count < 1)
    return false;
  // The byte count of a run is a signed 32-bit number.
  if (count > INT32_MAX / kBlockBytes)
    return false;
  std::int64_t last = first + count - 1;
  if (last > INT32_MAX)
    return false;
  return m_nSourceBlocks == kUnknownSourceBlocks || last <= m_nSourceBlocks;
}

// Takes CreateFileA's parameters but uses only path; access, sharing and options are fixed below.
HANDLE QNXReader::ntOpen(const char *path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                         HANDLE) {
  WCHAR wide[kWidePathLength + 1];
  std::size_t length = 0;
  // Each byte becomes one UTF-16 unit by way of unsigned char, so 0x80 and up are not
  // sign-extended; a path beyond 1024 characters is cut.
  for (; length < kWidePathLength && path[length] != '\0'; ++length)
    wide[length] = static_cast<WCHAR>(static_cast<unsigned char>(path[length]));
  wide[length] = 0;

  UNICODE_STRING name{};
  // name only points into wide, so wide has to live until NtOpenFile returns.
  m_pfnRtlInitUnicodeString(&name, wide);
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = nullptr;
  attributes.ObjectName = &name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  attributes.SecurityDescriptor = nullptr;
  attributes.SecurityQualityOfService = nullptr;

  HANDLE handle = INVALID_HANDLE_VALUE;
  IO_STATUS_BLOCK io{};
  // A synchronous handle lets ntRead() use NtReadFile's result at once, without waiting. The
  // option needs SYNCHRONIZE access, which FILE_GENERIC_READ includes.
  NTSTATUS status = m_pfnNtOpenFile(&handle, FILE_GENERIC_READ, &attributes, &io, FILE_SHARE_READ,
                                    FILE_SYNCHRONOUS_IO_NONALERT);
  if (status < 0) {
    SetLastError(m_pfnRtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Works like ReadFile with the offset passed outright, returning 1 or 0. bytesRead is written on
// success only, so the caller has to initialise it.
int QNXReader::ntRead(HANDLE handle, void *buffer, DWORD length, DWORD *bytesRead, LPOVERLAPPED,
                      DWORD offsetLow, DWORD offsetHigh) {
  LARGE_INTEGER offset{};
  offset.u.LowPart = offsetLow;
  offset.u.HighPart = static_cast<LONG>(offsetHigh);
  IO_STATUS_BLOCK io{};
  NTSTATUS status =
      m_pfnNtReadFile(handle, nullptr, nullptr, nullptr, &io, buffer, length, &offset, nullptr);
  // The cause goes with the failure, so that the caller's message names it.
  if (status < 0) {
    SetLastError(m_pfnRtlNtStatusToDosError(status));
    return 0;
  }
  *bytesRead = static_cast<DWORD>(io.Information);
  return 1;
}

void QNXReader::reportShortRead(const char *operation, std::uint64_t got, std::uint64_t length) {
  char text[128];
  std::snprintf(text, sizeof text, "\r\n%s: Short read (%llu) against (%llu)\r\n", operation,
                static_cast<unsigned long long>(got), static_cast<unsigned long long>(length));
  debugAppend(text);
  debugPush();
}

// readBlock and readBlocks both come here. True means the buffer holds all count * 512 bytes; on
// false it may be partly filled.
bool QNXReader::readRun(void *buffer, std::int64_t first, std::int64_t count,
                        const char *operation) {
  if (m_pfnNtReadFile == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  // Nothing outside the source, or a size the 32-bit byte count cannot hold:
  // refused unread as damaged data, but reported as the read that got nothing.
  if (!runFits(first, count)) {
    SetLastError(ERROR_FILE_CORRUPT);
    reportShortRead(operation, 0, static_cast<std::uint64_t>(count < 0 ? 0 : count) * kBlockBytes);
    return false;
  }
  LARGE_INTEGER offset{};
  // Block 1 is the first, hence the - 1: base 10 and first 3 give (10 + 3 - 1) * 512 = 6144.
  offset.QuadPart = (m_nBaseSectors + first - 1) * kBlockBytes;
  const DWORD length = static_cast<DWORD>(count) * static_cast<DWORD>(kBlockBytes);
  DWORD got = 0;
  // Each attempt reads the whole run again from its start; a short read is not continued where it
  // stopped.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int read = ntRead(m_hDevice, buffer, length, &got, nullptr, offset.u.LowPart,
                            static_cast<DWORD>(offset.u.HighPart));
    if (read == 1 && got == length)
      return true;
    // A read that succeeded short met the source's end.
    if (read == 1)
      SetLastError(ERROR_HANDLE_EOF);
  }
  reportShortRead(operation, got, length);
  return false;
}

bool QNXReader::readBlock(void *buffer, std::int32_t block) {
  return readRun(buffer, block, 1, "readBlock");
}

bool QNXReader::readBlocks(void *buffer, std::int32_t first, std::int32_t count) {
  return readRun(buffer, first, count, "readBlocks");
}

// The text lives in one static buffer, so the next call overwrites it.
const char *QNXReader::lastErrorText() {
  static char s_text[1024];
  // Fetched before anything else because later system calls can change it.
  DWORD code = GetLastError();
  char *system = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the cast pointer; LocalFree below releases it.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_FROM_SYSTEM,
                                nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<LPSTR>(&system), 0, nullptr);
  if (length == 0 || system == nullptr) {
    std::snprintf(s_text, sizeof s_text, "Unknown error %lu", static_cast<unsigned long>(code));
    return s_text;
  }
  std::size_t copy = length < sizeof s_text - 1 ? length : sizeof s_text - 1;
  if (const void *end = std::memchr(system, '\0', copy))
    copy = static_cast<std::size_t>(static_cast<const char *>(end) - system);
  std::memcpy(s_text, system, copy);
  s_text[copy] = '\0';
  LocalFree(system);
  return s_text;
}
