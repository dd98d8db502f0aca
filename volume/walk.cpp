/*
 * Decides whether a tree walk may go into a directory, from the path of those now open and the set
 * of those met. Both enter overloads reduce a directory to one number for enterKey. Each
 * successful enter needs one leave; a refused one needs none.
 */
#include "volume/walk.h"

#include "qnx4/dir_node.h"
#include "reader/qnx_reader.h"
#include "reader/run_set.h"

#include <algorithm>

namespace volume {

WalkGuard::WalkGuard() : m_claims(std::make_unique<RunSet>()) {}

WalkGuard::~WalkGuard() { stop(); }

bool WalkGuard::enter(const qnx4::DirNode *dir, std::string &why) {
  return enterKey(dir->entry.firstExtent.firstBlock, why);
}

bool WalkGuard::enter(const Entry &dir, std::string &why) {
  return enterKey(dir.walkKey.value_or(dir.inodeAddress), why);
}

bool WalkGuard::enterKey(std::uint64_t block, std::string &why) {
  // Comes before the m_seen test, since an ancestor is in that set too and would be reported as
  // merely met before.
  if (std::find(m_path.begin(), m_path.end(), block) != m_path.end()) {
    why = "a directory cycle (it is its own ancestor); not entered";
    return false;
  }
  if (m_path.size() >= kMaxDepth) {
    why = "directories nested deeper than " + std::to_string(kMaxDepth) + "; not entered";
    return false;
  }
  // leave does not take the key out again, so a sibling branch leading here is refused as well.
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
  m_claims->clear();
  m_pReader = &reader;
  reader.setWalkClaims(m_claims.get());
}

void WalkGuard::start(Volume &volume) {
  stop();
  m_path.clear();
  m_seen.clear();
  m_pVolume = &volume;
  volume.beginWalk();
}

void WalkGuard::stop() {
  // The reader holds a pointer to m_claims, which must be withdrawn before this object goes.
  if (m_pReader != nullptr)
    m_pReader->setWalkClaims(nullptr);
  if (m_pVolume != nullptr)
    m_pVolume->endWalk();
  m_pReader = nullptr;
  m_pVolume = nullptr;
}

void WalkGuard::leave() {
  if (!m_path.empty())
    m_path.pop_back();
}

} // namespace volume
