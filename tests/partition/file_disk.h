// An image file as the partition decoder's sectors.
#pragma once

#include "partition/table.h"

#include <fstream>
#include <string>

namespace parttest {

class FileDisk final : public partition::SectorSource {
public:
  explicit FileDisk(const std::string &path) : m_file(path, std::ios::binary) {}
  bool readSectors(std::uint64_t first, std::uint32_t count, std::uint8_t *into) override {
    // A read past the end leaves the stream's failure bits set, and with them every later seek and
    // read would fail too.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(first * partition::kSectorSize));
    m_file.read(reinterpret_cast<char *>(into),
                static_cast<std::streamsize>(std::uint64_t{count} * partition::kSectorSize));
    // A short read sets the fail bit, so a request partly past the end counts as failed.
    return static_cast<bool>(m_file);
  }

private:
  std::ifstream m_file;
};

} // namespace parttest
