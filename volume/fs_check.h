// info --check: a read-only check that a filesystem's bitmap, extents, link
// counts and directory entries agree with each other.
#pragma once

#include "qnx4/dir_node.h"
#include "reader/qnx_reader.h"
#include "volume/qnx4_tree.h"

#include <string>

namespace volume {

enum class CheckResult { Clean, Findings, CannotRun };

// Where the check's words go, and the front end's words for the reader's
// outcomes, so that the check says them as the other commands do.
class CheckOutput {
public:
  // A finding, a note or the closing count: one line of the report.
  virtual void line(const std::string &text) = 0;
  // Why the check cannot run.
  virtual void problem(const std::string &text) = 0;
  virtual std::string loadProblem(Loaded loaded, const std::string &path) = 0;
  virtual std::string copyFailure(int code) = 0;
  // ": " and the system's text for the last error, or "".
  virtual std::string systemText() = 0;
  // A name or path from the image as the report shows it.
  virtual std::string printable(const std::string &bytes) = 0;

protected:
  ~CheckOutput() = default;
};

// Walks the whole tree of reader's open source from root. Each finding is a
// line naming the paths concerned. Work and memory are linear in the
// filesystem's size: bitmaps of the blocks seen, one record per inode.
CheckResult checkFilesystem(QNXReader &reader, qnx4::DirNode &root, CheckOutput &out);

} // namespace volume
