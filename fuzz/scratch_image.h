// One file per process that holds the image of the current fuzz input; the
// reader opens images by path only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ScratchImage {
public:
  ScratchImage();
  ~ScratchImage();
  ScratchImage(const ScratchImage &) = delete;
  ScratchImage &operator=(const ScratchImage &) = delete;

  bool write(const std::uint8_t *data, std::size_t size);
  const char *path() const { return m_path.c_str(); }

private:
  std::string m_path;
};
