// The reader as the extent walk's source of extent blocks.
#pragma once

#include "qnx4/extent_walk.h"
#include "reader/qnx_reader.h"
#include "reader/run_set.h"

#include <cstdint>

// Any block a signed 32-bit number addresses may be asked for: one past the
// source's end is refused by the read itself, which says so on the debug
// pane as it does for any read.
class ReaderExtentBlocks final : public qnx4::ExtentBlockSource {
public:
  // claims, when given: each block read is claimed there, and one claimed
  // before fails its read (claimedBefore() then says so). Not owned.
  explicit ReaderExtentBlocks(QNXReader &reader, RunSet *claims = nullptr)
      : m_reader(reader), m_pClaims(claims) {}

  std::uint64_t lastBlock() const override { return INT32_MAX; }
  bool readExtentBlock(std::uint32_t block, std::uint8_t *bytes) override {
    if (!m_reader.readBlock(bytes, static_cast<std::int32_t>(block)))
      return false;
    // An extent block belongs to its file as much as the file's data does.
    if (m_pClaims != nullptr && !m_pClaims->claim(block, 1)) {
      m_bClaimedBefore = true;
      return false;
    }
    return true;
  }
  bool claimedBefore() const { return m_bClaimedBefore; }

private:
  QNXReader &m_reader;
  RunSet *m_pClaims;
  bool m_bClaimedBefore = false;
};
