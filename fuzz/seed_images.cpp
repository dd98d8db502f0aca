#include "fuzz/seed_images.h"

#include "tools/qnx4img/image_builder.h"

#include <cstdio>

namespace seeds {
namespace {

std::string pattern(std::size_t size, char base) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>(base + static_cast<char>(i % 23));
  return data;
}

qnx4img::ImagePlan smallTree() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("docs");
  plan.addDirectory("docs/deep");
  plan.addFile("empty", "");
  plan.addFile("one", "x");
  plan.addFile("block", pattern(512, 'a'));
  plan.addFile("docs/three_blocks", pattern(1500, 'A'));
  plan.addFile("docs/deep/a_name_longer_than_sixteen_bytes", pattern(700, '0'));
  plan.addHardLink("docs/hard", "block");
  plan.addSymlink("docs/link", "../one");
  plan.addFile("run", pattern(40, 'r'), 0755);
  return plan;
}

qnx4img::ImagePlan manyExtents() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("d");
  plan.addFile("d/seventy", pattern(70 * 512 - 3, 'k'));
  plan.addFile("d/small", pattern(10, 's'));
  return plan;
}

qnx4img::ImagePlan wideDirectory() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("wide");
  for (int i = 0; i < 40; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, i % 2 == 0 ? "wide/f%02d" : "wide/file_with_long_name_%02d",
                  i);
    plan.addFile(name, pattern(static_cast<std::size_t>(i * 37), 'm'));
  }
  return plan;
}

} // namespace

std::vector<SeedImage> buildSeedImages() {
  struct Variant {
    const char *name;
    qnx4img::ImagePlan plan;
    qnx4img::BuildOptions options;
  };
  qnx4img::BuildOptions chained;
  chained.maxRunBlocks = 1;
  chained.extentsPerBlock = 2;
  chained.dirRunBlocks = 1;
  qnx4img::BuildOptions fragmented;
  fragmented.maxRunBlocks = 1;
  qnx4img::BuildOptions spare;
  spare.spareBlocks = 8;
  spare.minDirBlocks = 3;
  const Variant variants[] = {
      {"small_tree", smallTree(), {}},
      {"small_tree_chained", smallTree(), chained},
      {"many_extents", manyExtents(), fragmented},
      {"many_extents_chained", manyExtents(), chained},
      {"wide_directory", wideDirectory(), spare},
      {"wide_directory_chained", wideDirectory(), chained},
  };
  std::vector<SeedImage> images;
  for (const Variant &variant : variants) {
    SeedImage image{variant.name, {}};
    std::string error;
    if (!qnx4img::buildImage(variant.plan, variant.options, image.bytes, nullptr, &error)) {
      std::fprintf(stderr, "seed %s: %s\n", variant.name, error.c_str());
      continue;
    }
    images.push_back(std::move(image));
  }
  return images;
}

} // namespace seeds
