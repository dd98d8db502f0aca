// The fuzz input is a partition image as it lies on disk, walked as the
// dialog walks it and then through the volume layer.
#include "fuzz/image_walk.h"
#include "fuzz/scratch_image.h"
#include "volume/qnx4_volume.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace {

// Every directory once (by its inode's place), a bounded number in all;
// each file's runs, each link's target, the bitmap.
void walkVolume(const char *path) {
  auto source = volume::RawSource::open(path);
  if (!source)
    return;
  auto opened = volume::openQnx4(**source, 0);
  if (!opened)
    return;
  volume::Volume &v = **opened;
  (void)v.bitmap();
  std::set<std::uint64_t> seen{v.root().inodeAddress};
  std::vector<volume::Entry> pending{v.root()};
  for (int directories = 0; !pending.empty() && directories < 256; ++directories) {
    const volume::Entry dir = std::move(pending.back());
    pending.pop_back();
    auto entries = v.list(dir, "/");
    if (!entries)
      continue;
    for (const volume::Entry &e : *entries) {
      if (e.kind == volume::Kind::Directory) {
        if (seen.insert(e.inodeAddress).second)
          pending.push_back(e);
      } else if (e.kind == volume::Kind::File) {
        (void)v.runs(e, "/");
      } else if (e.kind == volume::Kind::Symlink) {
        (void)v.linkTarget(e, "/");
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static ScratchImage image;
  if (!image.write(data, size))
    return 0;
  imagewalk::walkImage(image.path(), imagewalk::discardOutput());
  walkVolume(image.path());
  return 0;
}
