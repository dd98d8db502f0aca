// Windows implementation only: the native entry points the reader looks up.
// NtOpenFile and NtReadFile are ours: they serve the partitions of mapped
// drives, count reads and fail them on request; every other name and handle
// goes to ntdll's own.
#include "partition/table.h"
#include "platform/device_names.h"
#include "platform/win32/layer.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

namespace platform::win32 {

namespace {

std::atomic<long> g_moduleLoads{0};

constexpr NTSTATUS kSuccess = 0;
constexpr NTSTATUS kEndOfFile = static_cast<NTSTATUS>(0xC0000011u);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034u);
constexpr NTSTATUS kDeviceError = static_cast<NTSTATUS>(0xC0000185u); // STATUS_IO_DEVICE_ERROR
constexpr ULONG_PTR kFileOpened = 1;

HMODULE ntdll() {
  static HMODULE module = ::GetModuleHandleA("ntdll.dll");
  return module;
}

template <typename Fn> Fn realEntry(const char *name) {
  // FARPROC is a function type of its own; the round trip through void (*)() is the sanctioned one.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(ntdll(), name)));
}

PFN_NtOpenFile realNtOpenFile() {
  static PFN_NtOpenFile entry = realEntry<PFN_NtOpenFile>("NtOpenFile");
  return entry;
}

PFN_NtReadFile realNtReadFile() {
  static PFN_NtReadFile entry = realEntry<PFN_NtReadFile>("NtReadFile");
  return entry;
}

NTSTATUS finish(PIO_STATUS_BLOCK ioStatus, NTSTATUS status, ULONG_PTR information) {
  ioStatus->Status = status;
  ioStatus->Information = information;
  return status;
}

// The reader widens each byte to one 16-bit unit; only such names can be ours.
bool narrowName(const UNICODE_STRING &name, std::string &path) {
  if (name.Buffer == nullptr || name.Length % 2 != 0 || name.Length == 0)
    return false;
  path.clear();
  for (USHORT i = 0; i < name.Length / 2; ++i) {
    WCHAR unit = name.Buffer[i];
    if (unit == 0 || unit > 0x7F)
      return false;
    path.push_back(static_cast<char>(unit));
  }
  return true;
}

// The mapped drive's sectors for the partition decoder.
class HandleSectors final : public partition::SectorSource {
public:
  explicit HandleSectors(HANDLE handle) : m_handle(handle) {}
  bool readSectors(std::uint64_t first, std::uint32_t count, std::uint8_t *into) override {
    const std::uint64_t length = std::uint64_t{count} * partition::kSectorSize;
    if (first > partition::kMaxSector || length > 0x7FFFFFFF)
      return false;
    DWORD got = 0;
    DWORD error = ERROR_SUCCESS;
    if (isServed(m_handle))
      return servedRead(m_handle, first * partition::kSectorSize, into, static_cast<DWORD>(length),
                        got, error) &&
             got == length;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(first * partition::kSectorSize);
    if (::SetFilePointerEx(m_handle, at, nullptr, FILE_BEGIN) == 0)
      return false;
    return ::ReadFile(m_handle, into, static_cast<DWORD>(length), &got, nullptr) != 0 &&
           got == length;
  }

private:
  HANDLE m_handle;
};

// Partition p of the mapped drive's file: its handle, with the window noted.
NTSTATUS openMappedPartition(const std::string &file, int partition, PHANDLE fileHandle,
                             PIO_STATUS_BLOCK ioStatus) {
  HANDLE handle = openHostFile(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return finish(ioStatus, kNameNotFound, 0);
  HandleSectors drive(handle);
  std::uint64_t base = 0;
  std::uint64_t length = 0;
  // A drive without a valid table has no partitions, as on Windows.
  if (!partitionWindow(drive, partition, base, length)) {
    closeHandle(handle);
    return finish(ioStatus, kNameNotFound, 0);
  }
  trackHandle(handle);
  addWindow(handle, base, length);
  *fileHandle = handle;
  return finish(ioStatus, kSuccess, kFileOpened);
}

// A mapped drive by its name: the whole file.
NTSTATUS openMappedDrive(const std::string &file, PHANDLE fileHandle, PIO_STATUS_BLOCK ioStatus) {
  HANDLE handle = openHostFile(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return finish(ioStatus, kNameNotFound, 0);
  trackHandle(handle);
  *fileHandle = handle;
  return finish(ioStatus, kSuccess, kFileOpened);
}

bool isNtdllName(const char *name) {
  std::string lower;
  for (; *name != '\0'; ++name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*name))));
  return lower == "ntdll.dll" || lower == "ntdll";
}

} // namespace

NTSTATUS NTAPI NtOpenFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess,
                          POBJECT_ATTRIBUTES objectAttributes, PIO_STATUS_BLOCK ioStatusBlock,
                          ULONG shareAccess, ULONG openOptions) {
  std::string name;
  int drive = 0;
  int partition = 0;
  if (fileHandle != nullptr && ioStatusBlock != nullptr && objectAttributes != nullptr &&
      objectAttributes->RootDirectory == nullptr && objectAttributes->ObjectName != nullptr &&
      anyDriveMapped() && narrowName(*objectAttributes->ObjectName, name) &&
      isDeviceNamespace(name)) {
    // Once any drive is mapped, the device names are ours: the others are absent.
    std::string file;
    if (parsePartitionName(name, drive, partition) && mappedDrive(drive, file))
      return openMappedPartition(file, partition, fileHandle, ioStatusBlock);
    if (parseDriveName(name, drive) && mappedDrive(drive, file))
      return openMappedDrive(file, fileHandle, ioStatusBlock);
    return finish(ioStatusBlock, kNameNotFound, 0);
  }
  NTSTATUS status = realNtOpenFile()(fileHandle, desiredAccess, objectAttributes, ioStatusBlock,
                                     shareAccess, openOptions);
  if (status >= 0 && fileHandle != nullptr)
    trackHandle(*fileHandle);
  return status;
}

NTSTATUS NTAPI NtReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine,
                          PVOID apcContext, PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer,
                          ULONG length, PLARGE_INTEGER byteOffset, PULONG key) {
  const bool failed = seam::enterNativeRead();
  if (ioStatusBlock == nullptr)
    return kInvalidParameter;
  if (failed)
    return finish(ioStatusBlock, kDeviceError, 0);
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  const bool window = findWindow(fileHandle, base, size);
  if (isServed(fileHandle)) {
    // A container's media: the window's bytes of it, or all of them.
    if (!window && !servedSize(fileHandle, size))
      return finish(ioStatusBlock, kInvalidParameter, 0);
    if (byteOffset == nullptr || byteOffset->QuadPart < 0)
      return finish(ioStatusBlock, kInvalidParameter, 0);
    const auto offset = static_cast<std::uint64_t>(byteOffset->QuadPart);
    if (offset >= size)
      return finish(ioStatusBlock, kEndOfFile, 0);
    const ULONG count = size - offset < length ? static_cast<ULONG>(size - offset) : length;
    DWORD got = 0;
    DWORD error = ERROR_SUCCESS;
    // A Win32 code as a status (FACILITY_NTWIN32): RtlNtStatusToDosError
    // gives it back, and with it the served text.
    if (!servedRead(fileHandle, base + offset, buffer, count, got, error))
      return finish(ioStatusBlock, static_cast<NTSTATUS>(0xC0070000u | (error & 0xFFFF)), 0);
    return finish(ioStatusBlock, got == 0 ? kEndOfFile : kSuccess, got);
  }
  if (!window)
    return realNtReadFile()(fileHandle, event, apcRoutine, apcContext, ioStatusBlock, buffer,
                            length, byteOffset, key);
  // A partition's reads carry their offset; past its end nothing comes back,
  // across it a short read, as from a partition device.
  if (byteOffset == nullptr || byteOffset->QuadPart < 0)
    return finish(ioStatusBlock, kInvalidParameter, 0);
  const auto offset = static_cast<std::uint64_t>(byteOffset->QuadPart);
  if (offset >= size)
    return finish(ioStatusBlock, kEndOfFile, 0);
  const std::uint64_t left = size - offset;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(base + offset);
  const ULONG count = left < length ? static_cast<ULONG>(left) : length;
  return realNtReadFile()(fileHandle, event, apcRoutine, apcContext, ioStatusBlock, buffer, count,
                          &at, key);
}

HMODULE loadLibrary(LPCSTR fileName) {
  if (fileName != nullptr && nativeLayerMissing() && isNtdllName(fileName)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE module = nullptr;
  std::wstring wide;
  if (fileName != nullptr && widen(fileName, wide))
    module = ::LoadLibraryW(wide.c_str());
  else
    module = ::LoadLibraryA(fileName);
  if (module != nullptr)
    ++g_moduleLoads;
  return module;
}

BOOL freeLibrary(HMODULE module) {
  const BOOL freed = ::FreeLibrary(module);
  if (freed)
    --g_moduleLoads;
  return freed;
}

long loadedModuleCount() { return g_moduleLoads; }

FARPROC getProcAddress(HMODULE module, LPCSTR procName) {
  // Values below 64 Ki are ordinals, not names.
  const bool named = reinterpret_cast<std::uintptr_t>(procName) >= 0x10000;
  if (module != nullptr && module == ntdll() && named) {
    if (entryPointMissing(procName)) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    if (std::strcmp(procName, "NtOpenFile") == 0)
      return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&NtOpenFile));
    if (std::strcmp(procName, "NtReadFile") == 0)
      return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&NtReadFile));
  }
  return ::GetProcAddress(module, procName);
}

} // namespace platform::win32
