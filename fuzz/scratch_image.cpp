#include "fuzz/scratch_image.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

ScratchImage::ScratchImage() {
  // Memory-backed where the system has it: millions of runs rewrite the file.
  // libFuzzer ends without running destructors, so scripts/fuzz.sh names a
  // folder of its own that it removes afterwards.
  std::error_code error;
  const char *chosen = std::getenv("TARNWICK_FUZZ_SCRATCH");
  std::filesystem::path dir = chosen != nullptr && *chosen != '\0' ? chosen : "/dev/shm";
  if (!std::filesystem::is_directory(dir, error))
    dir = std::filesystem::temp_directory_path();
  std::random_device random;
  m_path = (dir / ("tarnwick-fuzz-" + std::to_string(random()) + ".img")).string();
}

ScratchImage::~ScratchImage() {
  std::error_code error;
  std::filesystem::remove(m_path, error);
}

bool ScratchImage::write(const std::uint8_t *data, std::size_t size) {
  std::ofstream file(m_path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(file);
}
