// The subset of the Win32 and native (ntdll) interfaces the program uses.
// On Windows these are the real headers; elsewhere our own declarations,
// implemented in platform/posix/.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

// The calls that take device names, and the module calls the test hooks
// reach, go through a thin layer of ours (platform/win32/): it serves the
// drives mapped with --drive as POSIX does and hands everything else to
// Windows. 8-bit path names are UTF-8 and reach Windows through its wide API.
namespace platform::win32 {
HANDLE createFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                  LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                  DWORD flagsAndAttributes, HANDLE templateFile);
BOOL getFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
BOOL closeHandle(HANDLE object);
// A served file's handle (a container's media) reads through these.
BOOL readFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
DWORD setFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
DWORD getFileType(HANDLE file);
DWORD formatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                    DWORD size, va_list *arguments);
HMODULE loadLibrary(LPCSTR fileName);
FARPROC getProcAddress(HMODULE module, LPCSTR procName);
BOOL freeLibrary(HMODULE module);
} // namespace platform::win32

// platform/win32/ itself calls the real functions.
#ifndef TARNWICK_WIN32_LAYER
#undef CreateFile
#define CreateFileA ::platform::win32::createFile
#define GetFileSizeEx ::platform::win32::getFileSizeEx
#define CloseHandle ::platform::win32::closeHandle
#define ReadFile ::platform::win32::readFile
#define SetFilePointer ::platform::win32::setFilePointer
#define GetFileType ::platform::win32::getFileType
#undef FormatMessage
#define FormatMessageA ::platform::win32::formatMessage
#undef LoadLibrary
#define LoadLibraryA ::platform::win32::loadLibrary
#define GetProcAddress ::platform::win32::getProcAddress
#define FreeLibrary ::platform::win32::freeLibrary
#endif

#else

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using LONGLONG = std::int64_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using USHORT = std::uint16_t;
using NTSTATUS = std::int32_t;
using ACCESS_MASK = std::uint32_t;
using HANDLE = void *;
using PHANDLE = HANDLE *;
using HMODULE = void *;
using HLOCAL = void *;
using LPVOID = void *;
using LPCVOID = const void *;
using LPSTR = char *;
using LPCSTR = const char *;
using PCWSTR = const WCHAR *;
using LPDWORD = DWORD *;
using PLONG = LONG *;
using PULONG = ULONG *;
using FARPROC = void (*)();

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(-1))

// Access, share, disposition and flag values of CreateFileA.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

// Move methods of SetFilePointer.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Error codes the program names. Elsewhere than Windows a code is the
// host's errno value, so these are the errno values with the same meaning.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;     // ENOENT
constexpr DWORD ERROR_ACCESS_DENIED = 13;     // EACCES
constexpr DWORD ERROR_FILE_EXISTS = 17;       // EEXIST
constexpr DWORD ERROR_ALREADY_EXISTS = 17;    // EEXIST; CREATE_ALWAYS or OPEN_ALWAYS found the file
constexpr DWORD ERROR_INVALID_HANDLE = 9;     // EBADF
constexpr DWORD ERROR_INVALID_PARAMETER = 22; // EINVAL
constexpr DWORD ERROR_MOD_NOT_FOUND = 2;      // ENOENT
constexpr DWORD ERROR_PROC_NOT_FOUND = 38;    // ENOSYS
constexpr DWORD ERROR_NOT_SUPPORTED = 95;     // EOPNOTSUPP
constexpr DWORD ERROR_HANDLE_EOF = 61;        // ENODATA: the source ended before the data
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 12; // ENOMEM
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 24; // EMFILE
// Damaged or foreign data, found by the reader's own checks. No errno says
// that, so the code is Windows' own and the host gives it a text of ours.
constexpr DWORD ERROR_FILE_CORRUPT = 1392;

// FormatMessageA flags.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100u;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200u;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000u;
constexpr DWORD LANG_NEUTRAL = 0x00;
constexpr DWORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(DWORD primary, DWORD sub) { return (sub << 10) | primary; }

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER *;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES *;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED *;

// kernel32: files.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
// Size of a file, or of a partition window or drive opened by device name.
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
BOOL CloseHandle(HANDLE object);
// What a handle stands for: a disk file, a character device, a pipe (or
// socket); FILE_TYPE_UNKNOWN with the last error set for a handle not open.
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;
DWORD GetFileType(HANDLE file);
// The process's standard output (a file, pipe or terminal), written at its
// own position; the same handle every call, not to be closed.
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
HANDLE GetStdHandle(DWORD which);

// kernel32: errors.
DWORD GetLastError();
void SetLastError(DWORD errorCode);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void *arguments);
HLOCAL LocalFree(HLOCAL memory);

// kernel32: modules.
HMODULE LoadLibraryA(LPCSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// Native layer (ntdll), reached through LoadLibraryA/GetProcAddress only.
struct UNICODE_STRING {
  USHORT Length;        // bytes, without the terminating zero
  USHORT MaximumLength; // bytes, with it
  WCHAR *Buffer;
};
using PUNICODE_STRING = UNICODE_STRING *;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  void *SecurityDescriptor;
  void *SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES *;

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    void *Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK *;

using PIO_APC_ROUTINE = void (*)(void *apcContext, PIO_STATUS_BLOCK ioStatus, ULONG reserved);

constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040u;
constexpr ACCESS_MASK FILE_GENERIC_READ = 0x00120089u;
constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020u;

// The native layer's entry points, as the reader looks them up.
using PFN_NtOpenFile = NTSTATUS (*)(PHANDLE fileHandle, ACCESS_MASK desiredAccess,
                                    POBJECT_ATTRIBUTES objectAttributes,
                                    PIO_STATUS_BLOCK ioStatusBlock, ULONG shareAccess,
                                    ULONG openOptions);
using PFN_NtReadFile = NTSTATUS (*)(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine,
                                    void *apcContext, PIO_STATUS_BLOCK ioStatusBlock, void *buffer,
                                    ULONG length, PLARGE_INTEGER byteOffset, PULONG key);
using PFN_RtlNtStatusToDosError = ULONG (*)(NTSTATUS status);
using PFN_RtlInitUnicodeString = void (*)(PUNICODE_STRING destination, PCWSTR source);

#endif // _WIN32

// The native entry point types, also on Windows where winternl.h leaves them
// to the caller.
#ifdef _WIN32
using PFN_NtOpenFile = NTSTATUS(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                         ULONG, ULONG);
using PFN_NtReadFile = NTSTATUS(NTAPI *)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                         PVOID, ULONG, PLARGE_INTEGER, PULONG);
using PFN_RtlNtStatusToDosError = ULONG(NTAPI *)(NTSTATUS);
using PFN_RtlInitUnicodeString = VOID(NTAPI *)(PUNICODE_STRING, PCWSTR);
#endif
