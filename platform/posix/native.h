// POSIX implementation only: the built-in native layer and its test hooks.
#pragma once

#include "platform/native_hook_state.h"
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

// State of the hooks in platform/native_hooks.h.
using hooks::countNativeRead;
using hooks::entryPointMissing;
using hooks::nativeLayerMissing;
using hooks::takeNativeReadFailure;

} // namespace platform::posix
