/*
 * Holds one temporary file per object: the first load creates it, and later loads write over it
 * from the start. Each reading method goes back to the start first, so the same data can be read
 * more than once after one load. The caller supplies the size; a file that holds fewer bytes makes
 * the read fail, and a size of 0 succeeds without touching the file.
 */
#include "cli/scratch_file.h"

#include <filesystem>
#include <random>
#include <vector>

namespace cli {

namespace fs = std::filesystem;

ScratchFile::~ScratchFile() {
  // Closed before the removal, because the file was opened without sharing and Windows does not
  // delete it while the handle is open.
  if (m_hFile != INVALID_HANDLE_VALUE)
    CloseHandle(m_hFile);
  if (!m_strPath.empty()) {
    std::error_code ec;
    fs::remove(m_strPath, ec);
  }
}

bool ScratchFile::open() {
  if (m_hFile != INVALID_HANDLE_VALUE)
    return true;
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec)
    return false;
  std::random_device random;
  for (int attempt = 0; attempt < 16 && m_hFile == INVALID_HANDLE_VALUE; ++attempt) {
    char name[40];
    // 13 characters, 16 hex digits and the null take 30 of the 40 bytes.
    std::snprintf(name, sizeof name, "tarnwick-cli-%08x%08x", random(), random());
    const std::string path = (dir / name).string();
    // CREATE_NEW: never a file (or a link) someone put there before.
    m_hFile = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile != INVALID_HANDLE_VALUE)
      m_strPath = path;
  }
  if (m_hFile == INVALID_HANDLE_VALUE)
    return false;
  // Where the system allows it the name goes at once, so nothing is left
  // behind even when the program is killed; elsewhere the destructor does it.
  if (fs::remove(m_strPath, ec))
    m_strPath.clear();
  return true;
}

bool ScratchFile::rewind() {
  LONG high = 0;
  // INVALID_SET_FILE_POINTER can also be a valid low half, so only the last error tells a failure,
  // and it must be cleared first.
  SetLastError(ERROR_SUCCESS);
  const DWORD low = SetFilePointer(m_hFile, 0, &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

int ScratchFile::load(QNXReader &reader, qnx4::DirNode *node, ProgressSink *sink) {
  if (!open() || !rewind())
    return -100;
  // Clears what a failed removal in open may have left, so that an error seen afterwards comes
  // from copyFile.
  SetLastError(ERROR_SUCCESS);
  return reader.copyFile(node, m_hFile, sink);
}

bool ScratchFile::readAll(std::string &text, std::uint32_t size) {
  text.assign(size, '\0');
  if (size == 0)
    return true;
  if (!rewind())
    return false;
  DWORD got = 0;
  return ReadFile(m_hFile, text.data(), size, &got, nullptr) != 0 && got == size;
}

bool ScratchFile::writeTo(std::FILE *out, std::uint32_t size) {
  const bool copied = readChunks(size, [out](const char *bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, out) == count;
  });
  // fwrite may only have filled the buffer; flushing brings out a late write error.
  return copied && std::fflush(out) == 0;
}

bool ScratchFile::readChunks(std::uint32_t size,
                             const std::function<bool(const char *, std::size_t)> &use) {
  if (size == 0)
    return true;
  if (!rewind())
    return false;
  std::vector<char> chunk(1 << 16);
  std::uint32_t left = size;
  while (left > 0) {
    // A size of 70000 is read as 65536 and then 4464 bytes.
    const DWORD want = left < chunk.size() ? left : static_cast<DWORD>(chunk.size());
    DWORD got = 0;
    // A short read counts as failure; at the end of the file got would be 0 and the loop would
    // never finish.
    if (ReadFile(m_hFile, chunk.data(), want, &got, nullptr) == 0 || got != want)
      return false;
    if (!use(chunk.data(), got))
      return false;
    left -= got;
  }
  return true;
}

} // namespace cli
