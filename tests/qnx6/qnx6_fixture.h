// What the QNX6 tests share: built images on disk, opened through the
// volume layer, and the tree a volume shows read back whole.
#pragma once

#include "tests/support/test_support.h"
#include "tools/qnx6img/image_builder.h"
#include "volume/qnx6_volume.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qnx6test {

struct Opened {
  std::unique_ptr<volume::RawSource> source;
  std::unique_ptr<volume::Volume> volume;
  std::uint64_t offset = 0; // of the partition in the source
  volume::Qnx6Volume &qnx6() const { return static_cast<volume::Qnx6Volume &>(*volume); }
};

struct Built {
  std::vector<std::uint8_t> image;
  qnx6img::Layout layout;
};

// The plan built, failing the test when the builder refuses it.
Built build(const qnx6img::ImagePlan &plan, const qnx6img::BuildOptions &options = {});

// The image written offset bytes into a file of dir, opened there.
volume::Result<Opened> open(const testsupport::TempDir &dir, const std::vector<std::uint8_t> &image,
                            volume::Snapshot which = volume::Snapshot::Active,
                            std::uint64_t offset = 0);

// One entry as a listing would compare it.
struct Seen {
  volume::Kind kind = volume::Kind::Other;
  std::uint32_t perm = 0;
  std::uint32_t uid = 0, gid = 0;
  std::uint32_t mtime = 0;
  std::uint32_t links = 0;
  std::string content; // file bytes or link target
  std::uint64_t inodeAddress = 0;
};

// Every entry below the root by path, files read through their runs.
std::map<std::string, Seen> readTree(Opened &opened);

// A file's bytes through its runs.
std::string readFile(Opened &opened, const volume::Entry &file, const std::string &path);

// The names of a directory's entries, in order.
std::vector<std::string> names(const std::vector<volume::Entry> &entries);

} // namespace qnx6test
