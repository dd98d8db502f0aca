// Bytes of a disk, an image or a part of one, read at any offset.
#pragma once

#include "volume/failure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace volume {

class ByteSource {
public:
  virtual ~ByteSource() = default;
  // Bytes it holds; kUnknownSize when it does not tell (some devices).
  static constexpr std::uint64_t kUnknownSize = UINT64_MAX;
  virtual std::uint64_t size() const = 0;
  // Up to length bytes at offset; fewer only at the end. The count read.
  virtual Result<std::size_t> readAt(std::uint64_t offset, void *buffer, std::size_t length) = 0;
};

// A file or a device, or a window of one (a partition as it lies on a
// disk), through the platform layer. Its path stays known so that a reader
// that opens by name can open the same bytes.
class RawSource : public ByteSource {
public:
  // Sequential tells the system the reads go from start to end.
  enum class Access { Random, Sequential };
  static Result<std::unique_ptr<RawSource>> open(const std::string &path,
                                                 Access access = Access::Random);
  // length bytes from byte first on; reads end at the window's end.
  static Result<std::unique_ptr<RawSource>> openWindow(const std::string &path, std::uint64_t first,
                                                       std::uint64_t length);
  ~RawSource() override;
  RawSource(const RawSource &) = delete;
  RawSource &operator=(const RawSource &) = delete;

  std::uint64_t size() const override;
  // A failure's detail is the system's text alone; the blocks are the
  // 512-byte sector the read began at.
  Result<std::size_t> readAt(std::uint64_t offset, void *buffer, std::size_t length) override;
  const std::string &path() const { return m_path; }
  bool isWindow() const { return m_windowLength != kUnknownSize; }
  // The window's first byte in the file; 0 for a whole file.
  std::uint64_t first() const { return m_first; }

private:
  RawSource(void *handle, std::string path, std::uint64_t fileSize);
  void *m_handle;
  std::string m_path;
  std::uint64_t m_fileSize;
  std::uint64_t m_first = 0;
  std::uint64_t m_windowLength = kUnknownSize;
};

} // namespace volume
