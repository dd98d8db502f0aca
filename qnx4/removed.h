// What a directory slot still says of an entry the filesystem removed.
// QNX4 removes an entry by clearing the used and link bits of its slot and
// its link count, and freeing its blocks; the rest of the slot stays. Only
// what those bytes support is taken as a removed entry.
#pragma once

#include "qnx4/records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qnx4 {

enum class SlotReading {
  Empty,         // first byte 0
  Live,          // an entry the directory holds (the reader lists it)
  RemovedInode,  // a removed inode entry: its own name, mode, times, extents
  RemovedLink,   // a removed link entry: a name and the inode it named
  LinkToRemoved, // a link still marked so, whose inode has been removed
  NotAnEntry,    // bytes that make no entry: the reserved lost+found slot, stale bytes
};

// The reading of a slot by its own bytes; a link's target is not read
// here (readLinkTarget then says whether it was removed).
SlotReading readSlot(const std::uint8_t *slot);

// A removed slot's bytes in link form say: a block of 1 or more and an
// index 0..7. Whether an inode lies there is the caller's to check.
bool linkFormHolds(const LinkEntry &link);

// Whether an inode entry read where a link points was removed (its link
// count 0), and whether its bytes make an entry at all (a known type).
inline bool isRemovedInode(const InodeEntry &entry) { return entry.linkCount == 0; }
inline bool makesAnEntry(const InodeEntry &entry) { return kindOf(entry) != FileKind::Other; }

// "BLOCK:SLOT", where the slot of an entry lies.
std::string slotAddress(std::uint32_t block, std::uint32_t slot);
// Parses "BLOCK:SLOT" or "BLOCK-SLOT" (an '@' before it allowed); slot 0..7,
// block 1 or more.
bool parseSlotAddress(std::string_view text, std::uint32_t &block, std::uint32_t &slot);

} // namespace qnx4
