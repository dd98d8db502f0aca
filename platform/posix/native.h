// POSIX implementation only: the built-in native layer and its test hooks.
#pragma once

#include "platform/test_seam.h"
#include "platform/win32.h"

namespace platform::posix {

// Statuses made here carry the errno in the low half, with the customer bit
// set so that they never collide with a real NTSTATUS value.
constexpr std::uint32_t kErrnoStatus = 0xE0000000u;
NTSTATUS statusFromErrno(int error);

NTSTATUS NtOpenFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess,
                    POBJECT_ATTRIBUTES objectAttributes, PIO_STATUS_BLOCK ioStatusBlock,
                    ULONG shareAccess, ULONG openOptions);
NTSTATUS NtReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, void *apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, void *buffer, ULONG length,
                    PLARGE_INTEGER byteOffset, PULONG key);
ULONG RtlNtStatusToDosError(NTSTATUS status);
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);

// What a test build's seam asks of the native layer.
using seam::entryPointMissing;
using seam::nativeLayerMissing;

} // namespace platform::posix
