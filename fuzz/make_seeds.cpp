// Writes the seed corpora of the fuzz targets into OUTDIR/image and
// OUTDIR/patched_image, from the builder's images.
#include "fuzz/seed_images.h"
#include "tools/qnx4img/image_builder.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out / "image");
  std::filesystem::create_directories(out / "patched_image");
  const auto images = seeds::buildSeedImages();
  if (images.empty())
    return 1;
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::string error;
    if (!qnx4img::writeFile((out / "image" / (images[i].name + ".img")).string(), images[i].bytes,
                            &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // The base image alone, no patch.
    std::vector<std::uint8_t> choice{static_cast<std::uint8_t>(i)};
    if (!qnx4img::writeFile((out / "patched_image" / images[i].name).string(), choice, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::printf("%zu seed images in %s\n", images.size(), out.c_str());
  return 0;
}
