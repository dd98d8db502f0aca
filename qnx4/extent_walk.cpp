/*
 * Steps through a file's runs one at a time, reading extent blocks only as the walk reaches them.
 * next() gives the entry's own extent, then the runs of the current block, and passes each
 * following block number to enter(), which checks it. The first end or fault is final.
 */
#include "qnx4/extent_walk.h"

namespace qnx4 {

ExtentWalk::ExtentWalk(const InodeEntry &entry, ExtentBlockSource &source)
    : m_source(source), m_firstExtent(entry.firstExtent), m_nextBlock(entry.extentBlock) {}

ExtentWalk::Step ExtentWalk::next() {
  if (m_ended)
    return Step::End;
  if (!m_firstGiven) {
    m_firstGiven = true;
    m_run = m_firstExtent;
    m_listedIn = 0;
    return Step::Run;
  }
  if (m_inBlock) {
    if (m_index < m_extentBlock.count) {
      m_run = m_extentBlock.extents[m_index++];
      m_listedIn = m_block;
      return Step::Run;
    }
    m_inBlock = false;
    // The mark lands on the 1st, 3rd, 7th and 15th block finished, so its span in time outgrows
    // any loop.
    if (++m_sinceMark == m_markSpan) {
      m_mark = m_block;
      m_markSpan *= 2;
      m_sinceMark = 0;
    }
    m_nextBlock = m_extentBlock.nextBlock;
  }
  return enter(m_nextBlock);
}

ExtentWalk::Step ExtentWalk::enter(std::uint32_t block) {
  // Must come before the test of the mark, which is also 0 until a block is finished: a plain end
  // would otherwise count as a loop.
  if (block == 0)
    return end(ExtentFault::None, 0);
  if (block == m_mark)
    return end(ExtentFault::Loop, block);
  if (++m_walked > kMaxChainBlocks)
    return end(ExtentFault::TooLong, block);
  if (block > m_source.lastBlock())
    return end(ExtentFault::OutOfRange, block);
  std::uint8_t bytes[kBlockSize] = {};
  if (!m_source.readExtentBlock(block, bytes))
    return end(ExtentFault::Unreadable, block);
  m_block = block;
  m_extentBlock = decodeExtentBlock(bytes);
  if (!hasValidSignature(m_extentBlock))
    return end(ExtentFault::NoSignature, block);
  // A count past the array would read past the block.
  if (m_extentBlock.count > kMaxExtentsPerBlock)
    return end(ExtentFault::CountPastArray, block);
  m_inBlock = true;
  m_index = 0;
  return Step::Block;
}

ExtentWalk::Step ExtentWalk::end(ExtentFault fault, std::uint32_t block) {
  m_ended = true;
  m_fault = fault;
  m_faultBlock = block;
  return Step::End;
}

} // namespace qnx4
