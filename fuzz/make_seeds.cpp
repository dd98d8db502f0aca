// Writes the seed corpora of the fuzz targets into OUTDIR/image,
// OUTDIR/cli, OUTDIR/patched_image and OUTDIR/qnx6, from the builders' images.
#include "fuzz/seed_images.h"
#include "tools/qnx4img/image_builder.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

bool writeSeed(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes) {
  std::string error;
  if (qnx4img::writeFile(path.string(), bytes, &error))
    return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

} // namespace

// Returns 2 for wrong usage, and 1 when a required set of images comes out empty or a seed cannot
// be written; seeds written before that stay in OUTDIR.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const char *const wholeImages[] = {"image", "cli"};
  for (const char *target : wholeImages)
    std::filesystem::create_directories(out / target);
  std::filesystem::create_directories(out / "patched_image");
  const auto images = seeds::buildSeedImages();
  if (images.empty())
    return 1;
  // The index is the seed itself for patched_image: that target picks its base from the same list
  // by the first input byte modulo the count. With six images, a file holding just the byte 2
  // walks the third one unpatched.
  for (std::size_t i = 0; i < images.size(); ++i) {
    for (const char *target : wholeImages)
      if (!writeSeed(out / target / (images[i].name + ".img"), images[i].bytes))
        return 1;
    // The base image alone, no patch.
    if (!writeSeed(out / "patched_image" / images[i].name, {static_cast<std::uint8_t>(i)}))
      return 1;
  }
  // These are not among the patching target's bases, so they go to the whole-image folders only.
  // An empty list is no error here.
  const auto damaged = seeds::buildDamagedSeedImages();
  for (const seeds::SeedImage &image : damaged)
    for (const char *target : wholeImages)
      if (!writeSeed(out / target / (image.name + ".img"), image.bytes))
        return 1;
  std::filesystem::create_directories(out / "qnx6");
  const auto qnx6Images = seeds::buildQnx6SeedImages();
  if (qnx6Images.empty())
    return 1;
  for (const seeds::SeedImage &image : qnx6Images)
    if (!writeSeed(out / "qnx6" / (image.name + ".img"), image.bytes))
      return 1;
  // Counts images, not files: an intact QNX4 image counts once but is written three times.
  std::printf("%zu seed images in %s\n", images.size() + damaged.size() + qnx6Images.size(),
              out.c_str());
  return 0;
}
