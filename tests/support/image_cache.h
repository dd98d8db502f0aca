// Fixture images built once: ctest runs every test in a process of its own,
// so the images several tests use are kept as files, one per plan and
// options, in a folder of the build tree that each build of the builder
// empties.
#pragma once

#include "tools/qnx4img/image_builder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// What buildImage makes of plan and options, and its layout when asked: from
// the cache when an earlier test built it, else built and kept there. The
// bytes are the caller's own, to damage at will. Fails the test when the
// builder refuses.
std::vector<std::uint8_t> cachedImage(const qnx4img::ImagePlan &plan,
                                      const qnx4img::BuildOptions &options = {},
                                      qnx4img::Layout *layout = nullptr);

// The cache's folder, and the file that holds the image of plan and options.
std::filesystem::path imageCacheFolder();
std::filesystem::path cachedImageFile(const qnx4img::ImagePlan &plan,
                                      const qnx4img::BuildOptions &options = {});

} // namespace testsupport
