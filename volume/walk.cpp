#include "volume/walk.h"

#include <algorithm>

namespace volume {

bool WalkGuard::enter(const qnx4::DirNode *dir, std::string &why) {
  const std::uint32_t block = dir->entry.firstExtent.firstBlock;
  if (std::find(m_path.begin(), m_path.end(), block) != m_path.end()) {
    why = "a directory cycle (it is its own ancestor); not entered";
    return false;
  }
  if (m_path.size() >= kMaxDepth) {
    why = "directories nested deeper than " + std::to_string(kMaxDepth) + "; not entered";
    return false;
  }
  if (!m_seen.insert(block).second) {
    why = "the same directory as one met before; not entered again";
    return false;
  }
  m_path.push_back(block);
  return true;
}

void WalkGuard::start(QNXReader &reader) {
  stop();
  m_path.clear();
  m_seen.clear();
  m_claims.clear();
  m_pReader = &reader;
  reader.setWalkClaims(&m_claims);
}

void WalkGuard::stop() {
  if (m_pReader != nullptr)
    m_pReader->setWalkClaims(nullptr);
  m_pReader = nullptr;
}

void WalkGuard::leave() {
  if (!m_path.empty())
    m_path.pop_back();
}

} // namespace volume
