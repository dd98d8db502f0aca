#include "qnx4/removed.h"

#include <charconv>

namespace qnx4 {

SlotReading readSlot(const std::uint8_t *slot) {
  if (isEmptySlot(slot))
    return SlotReading::Empty;
  if (isLinkSlot(slot))
    return SlotReading::Live;
  const InodeEntry entry = decodeInodeEntry(slot);
  // The reader lists any slot in inode form with links left, used bit or not.
  if (entry.linkCount != 0)
    return SlotReading::Live;
  if (makesAnEntry(entry))
    return SlotReading::RemovedInode;
  // In link form the mode field holds the high half of the inode block,
  // which no real volume's blocks reach, so a type of 0 there is expected.
  if (linkFormHolds(decodeLinkEntry(slot)))
    return SlotReading::RemovedLink;
  // The reserved lost+found slot real systems write (status 0x04 alone,
  // mode 0, no extents) ends here too.
  return SlotReading::NotAnEntry;
}

bool linkFormHolds(const LinkEntry &link) {
  return link.inodeBlock != 0 && link.inodeIndex < kSlotsPerBlock;
}

std::string slotAddress(std::uint32_t block, std::uint32_t slot) {
  return std::to_string(block) + ":" + std::to_string(slot);
}

bool parseSlotAddress(std::string_view text, std::uint32_t &block, std::uint32_t &slot) {
  if (!text.empty() && text.front() == '@')
    text.remove_prefix(1);
  // The body file writes the same address with a dash.
  const std::size_t colon = text.find_first_of(":-");
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
    return false;
  std::uint32_t b = 0, s = 0;
  const char *end = text.data() + colon;
  auto first = std::from_chars(text.data(), end, b);
  if (first.ec != std::errc{} || first.ptr != end || b == 0)
    return false;
  const char *last = text.data() + text.size();
  auto second = std::from_chars(end + 1, last, s);
  if (second.ec != std::errc{} || second.ptr != last || s >= kSlotsPerBlock)
    return false;
  block = b;
  slot = s;
  return true;
}

} // namespace qnx4
