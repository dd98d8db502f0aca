// Windows implementation only: what the files of the thin layer share.
#pragma once

#define TARNWICK_WIN32_LAYER
#include "platform/test_seam.h"
#include "platform/win32.h"

#include <cstdint>
#include <string>

namespace platform::win32 {

// UTF-8 to UTF-16; false when text is not valid UTF-8.
bool widen(const std::string &text, std::wstring &wide);
// The wide form of a path (UTF-8) that Windows writes at: "\\?\" and
// absolute, so that no MAX_PATH limit applies. A name Windows refuses (a
// device's, say) keeps its plain form, which Windows reads as it always has.
std::wstring writePath(const std::string &path);
// Opens path (UTF-8, else the ANSI code page) with CreateFileW or CreateFileA;
// for writing in the form of writePath.
HANDLE openHostFile(const std::string &path, DWORD access, DWORD share,
                    LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                    HANDLE templateFile);

// A file a server of the programs hands out (platform/served_files.h):
// true when it answers for path, with handle one of ours on its bytes or
// INVALID_HANDLE_VALUE and the last error set.
bool openServed(const std::string &path, HANDLE &handle);
bool isServed(HANDLE handle);
void forgetServed(HANDLE handle);
bool servedSize(HANDLE handle, std::uint64_t &size);
// length bytes at offset of a served handle (fewer only at the end); false
// with error set when they cannot be read.
bool servedRead(HANDLE handle, std::uint64_t offset, void *buffer, DWORD length, DWORD &got,
                DWORD &error);

// A partition of a mapped drive: a byte window on the drive's file, behind
// the file's own handle.
void addWindow(HANDLE handle, std::uint64_t base, std::uint64_t length);
bool findWindow(HANDLE handle, std::uint64_t &base, std::uint64_t &length);
// Handles the layer handed out, for the close and the count.
void trackHandle(HANDLE handle);
// Forgets the handle (and its window); false when the layer did not open it.
bool untrackHandle(HANDLE handle);
// Module loads through the layer not yet freed.
long loadedModuleCount();
// Handles the layer handed out and that are not closed yet.
long trackedHandleCount();

// What a test build's seam asks of the native layer.
using seam::entryPointMissing;
using seam::nativeLayerMissing;

} // namespace platform::win32
