/*
 * Builds the QNX4 seed images in memory: intact trees under several block layouts, and one image
 * damaged on purpose. Plans say what the tree holds, build options say how it is cut into runs and
 * extent blocks, and the same plan is built with more than one set of options. The damaged image
 * is first built whole and then changed in place, with the builder's Layout telling where each
 * entry and run lies.
 */
#include "fuzz/seed_images.h"

#include "tools/qnx4img/image_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace seeds {
namespace {

std::string pattern(std::size_t size, char base) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>(base + static_cast<char>(i % 23));
  return data;
}

// The file sizes sit around the 512-byte block: none, one byte, exactly one block, and 1500 bytes,
// which end 36 short of three blocks. The 32-character name does not fit a 16-byte name field.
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
  // 35837 bytes, three short of 70 full blocks; at one block a run that is 70 runs, so the list of
  // extents grows long.
  plan.addFile("d/seventy", pattern(70 * 512 - 3, 'k'));
  plan.addFile("d/small", pattern(10, 's'));
  return plan;
}

qnx4img::ImagePlan wideDirectory() {
  qnx4img::ImagePlan plan;
  plan.addDirectory("wide");
  // Short and long names take turns, and sizes grow by 37 bytes from an empty file to 1443 bytes.
  for (int i = 0; i < 40; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, i % 2 == 0 ? "wide/f%02d" : "wide/file_with_long_name_%02d",
                  i);
    plan.addFile(name, pattern(static_cast<std::size_t>(i * 37), 'm'));
  }
  return plan;
}

// Damage the walks must bound: subdirectories whose runs are tails of
// their parent's, a file whose extents all name one block and state 4 GiB,
// and entries named "..", "." and "a/b".
bool damaged(std::vector<std::uint8_t> &image, std::string &error) {
  qnx4img::ImagePlan plan;
  plan.addDirectory("d");
  for (int i = 0; i < 24; ++i)
    plan.addDirectory("d/s" + std::to_string(10 + i));
  plan.addFile("repeats", pattern(8 * 512, 'q'));
  plan.addFile("dotdot", "x");
  plan.addFile("dot", "y");
  plan.addFile("slash", "z");
  qnx4img::BuildOptions options;
  options.maxRunBlocks = 1;
  options.extentsPerBlock = 4;
  qnx4img::Layout layout;
  if (!qnx4img::buildImage(plan, options, image, &layout, &error))
    return false;
  namespace damage = qnx4img::damage;
  const auto [dFirst, dCount] = layout.entries.at("d").runs.at(0);
  bool ok = true;
  // With a single block there is no shorter tail to give, and the modulo below would divide by
  // zero; the subdirectories then keep their own runs.
  for (int i = 0; i < 24 && dCount > 1; ++i) {
    // Skips run from 1 to dCount - 1, so a tail keeps at least one block. With dCount 4 they go 1,
    // 2, 3, 1 and so on, and the first tail is 3 blocks from dFirst + 1. Reading such a
    // subdirectory gives entries of d again.
    const std::uint32_t skip = 1 + static_cast<std::uint32_t>(i) % (dCount - 1);
    ok = ok && damage::setRun(image, layout, "d/s" + std::to_string(10 + i), 0, dFirst + skip,
                              dCount - skip);
  }
  // Built at one block a run, the file has a run for each of its 8 blocks; the later ones are all
  // pointed at the first block.
  const auto &repeats = layout.entries.at("repeats").runs;
  ok = ok && damage::setSize(image, layout, "repeats", 0xFFFFFFFFu);
  for (std::size_t k = 1; k < repeats.size(); ++k)
    ok = ok && damage::setRun(image, layout, "repeats", k, repeats[0].first, 1);
  // The names sit in the inode entries' name fields (offset 0 of each slot).
  const char *const names[][2] = {{"dotdot", ".."}, {"dot", "."}, {"slash", "a/b"}};
  for (const auto &[path, name] : names) {
    const qnx4img::Placement &at = layout.entries.at(path);
    // Blocks are numbered from 1 and hold eight slots of 64 bytes: block 3, slot 2 is at 2 * 512 +
    // 128 = 1152.
    const std::uint64_t offset = (at.entryBlock - 1) * 512ull + at.entrySlot * 64ull;
    // The whole field is cleared first, or the rest of the old name would stay: "dotdot" would
    // become "..tdot".
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(offset), 16, 0);
    std::copy_n(name, std::strlen(name), image.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  if (!ok)
    error = "a damage helper refused the plan";
  return ok;
}

} // namespace

// The order matters: the patching target and its seeds choose an image by its index here. A
// variant that fails to build is reported and left out, which moves the later ones down by one.
std::vector<SeedImage> buildSeedImages() {
  struct Variant {
    const char *name;
    qnx4img::ImagePlan plan;
    qnx4img::BuildOptions options;
  };
  // One block a run and two extents in an extent block, so a file of many blocks needs a long
  // chain of extent blocks.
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

// Kept apart from buildSeedImages, so the damaged image never becomes a base for patches. The list
// is empty when the build or a damage step fails.
std::vector<SeedImage> buildDamagedSeedImages() {
  std::vector<SeedImage> images;
  SeedImage image{"damaged", {}};
  std::string error;
  if (damaged(image.bytes, error))
    images.push_back(std::move(image));
  else
    std::fprintf(stderr, "seed damaged: %s\n", error.c_str());
  return images;
}

} // namespace seeds
