// The one walk over a file's runs: its first extent, then the extents of
// each block in its chain of extent blocks. Whoever reads a chain reads it
// here, so every reader meets the same checks and names damage alike.
#pragma once

#include "qnx4/records.h"

#include <cstdint>

namespace qnx4 {

// Why a walk ended before its chain did.
enum class ExtentFault : std::uint8_t {
  None,           // the chain ended where its last block says (or goes on)
  Unreadable,     // the block could not be read; the source has said why
  Loop,           // the chain comes back to a block it passed
  TooLong,        // more blocks than a 16-bit extent count has use for
  OutOfRange,     // a block number past those the source can hold
  NoSignature,    // not "IamXblk" and its NUL
  CountPastArray, // a count above the 60 extents a block holds
};

// Damage lies in the data itself; a failed read does not.
constexpr bool isDamage(ExtentFault fault) {
  return fault != ExtentFault::None && fault != ExtentFault::Unreadable;
}

// Every block of a sound chain holds an extent, and an entry counts its
// extents in 16 bits: no sound chain has more blocks.
constexpr std::uint32_t kMaxChainBlocks = 0xFFFF;

// Where the walk gets its extent blocks: a device, an image in memory, a
// check that counts what it reads.
class ExtentBlockSource {
public:
  // The highest block number an extent block may have.
  virtual std::uint64_t lastBlock() const = 0;
  // Block `block` (1..lastBlock()) into 512 bytes; false when it cannot be
  // read, having said why in whatever way the source says such things.
  virtual bool readExtentBlock(std::uint32_t block, std::uint8_t *bytes) = 0;

protected:
  ~ExtentBlockSource() = default;
};

class ExtentWalk {
public:
  enum class Step {
    Run,   // run() is the next run in file order
    Block, // a sound extent block was entered (block(), extentBlock()); its runs follow
    End,   // the chain ended, or broke: fault() says which
  };

  ExtentWalk(const InodeEntry &entry, ExtentBlockSource &source);

  // The first extent comes first, unread and unchecked: what a run may be
  // is for the caller to say.
  Step next();

  const Extent &run() const { return m_run; }
  // The extent block listing run(); 0 for the entry's own first extent.
  std::uint32_t listedIn() const { return m_listedIn; }
  bool listed() const { return m_listedIn != 0; }
  // The extent block entered last, as decoded; still there when a fault
  // refused it (NoSignature, CountPastArray).
  std::uint32_t block() const { return m_block; }
  const ExtentBlock &extentBlock() const { return m_extentBlock; }

  ExtentFault fault() const { return m_fault; }
  // The block the fault concerns.
  std::uint32_t faultBlock() const { return m_faultBlock; }

private:
  Step enter(std::uint32_t block);
  Step end(ExtentFault fault, std::uint32_t block);

  ExtentBlockSource &m_source;
  Extent m_firstExtent;
  std::uint32_t m_nextBlock;
  bool m_firstGiven = false;
  bool m_inBlock = false;
  bool m_ended = false;
  std::size_t m_index = 0; // of the next run in m_extentBlock
  Extent m_run{};
  std::uint32_t m_listedIn = 0;
  std::uint32_t m_block = 0;
  ExtentBlock m_extentBlock{};
  ExtentFault m_fault = ExtentFault::None;
  std::uint32_t m_faultBlock = 0;
  // Brent's check: a chain that comes back meets its mark again, found
  // without keeping the blocks passed. The mark moves on to the block
  // reached after 1, 2, 4, 8... more.
  std::uint32_t m_mark = 0;
  std::uint64_t m_sinceMark = 0;
  std::uint64_t m_markSpan = 1;
  std::uint32_t m_walked = 0;
};

} // namespace qnx4
