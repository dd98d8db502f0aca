// What the reader tests share: temp folders, images written to them, the
// debug-pane recorder and a count of live tree nodes.
#pragma once

#include "qnx4/dir_node.h"
#include "reader/debug_pane.h"
#include "reader/qnx_reader.h"
#include "tools/qnx4img/image_builder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace readertest {

// A folder of its own, removed with everything in it at the end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string file(const std::string &name) const { return (m_path / name).string(); }

private:
  std::filesystem::path m_path;
};

// Stands in for the main dialog's debug pane while it lives.
class DebugRecorder : public DebugPane {
public:
  DebugRecorder() { g_pMainDlg = this; }
  ~DebugRecorder() { g_pMainDlg = nullptr; }
  DebugRecorder(const DebugRecorder &) = delete;
  DebugRecorder &operator=(const DebugRecorder &) = delete;

  void appendDebug(const char *text) override { m_text += text; }
  void pushDebug() override { ++m_pushes; }

  std::string m_text;
  int m_pushes = 0;
};

// DirNode objects currently allocated (counted by the test program's
// operator new and delete).
std::int64_t liveNodes();
// Largest single allocation since the last reset.
std::size_t largestAllocation();
void resetLargestAllocation();

// Builds spec into an image; fails the test when the builder refuses.
std::vector<std::uint8_t> build(const qnx4img::ImageSpec &spec, qnx4img::Layout &layout,
                                const qnx4img::BuildOptions &options = {});
void write(const std::string &path, const std::vector<std::uint8_t> &bytes);

// The children of node, read and attached; null when readDirectory gives none.
qnx4::DirNode *load(QNXReader &reader, qnx4::DirNode *node);
qnx4::DirNode *child(const qnx4::DirNode *parent, const std::string &name);
std::vector<std::string> names(const qnx4::DirNode *head);
// Length of an unattached chain, checking its prev links and null parents.
std::size_t chainLength(const qnx4::DirNode *head);

// Byte offset of block n's slot i.
inline std::size_t slotOffset(std::uint32_t block, std::uint32_t slot) {
  return (static_cast<std::size_t>(block) - 1) * 512 + slot * 64;
}

} // namespace readertest
