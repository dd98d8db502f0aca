/*
 * Gives tests a scratch folder, images in memory or on disk, and texts in a form they can compare.
 * A scratch folder that cannot be made throws, while errors in its removal are passed over. The
 * image helpers report a failure to GoogleTest and return to the caller, which goes on.
 */
#include "tests/support/test_support.h"
#include "tests/support/case_names.h"

#include "reader/qnx_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string &prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Bounded: an unwritable temp folder fails the test instead of spinning.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / (prefix + std::to_string(random()));
    std::error_code ec;
    // False also when the name is taken, so a folder that already existed is never adopted and
    // later removed.
    if (fs::create_directory(candidate, ec)) {
      m_path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temp folder for " + prefix);
}

TempDir::~TempDir() {
  // Errors go to ec, as an exception leaving a destructor ends the program. Links are skipped
  // below because permissions would change their targets.
  std::error_code ec;
  // Read-only folders copied out would stop the removal.
  for (auto it = fs::recursive_directory_iterator(m_path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_symlink(ec))
      // Windows removes no read-only file either.
      fs::permissions(it->path(),
                      it->is_directory(ec) ? fs::perms::owner_all : fs::perms::owner_write,
                      fs::perm_options::add, ec);
  fs::remove_all(m_path, ec);
}

std::vector<std::uint8_t> buildImage(const qnx4img::ImagePlan &plan,
                                     const qnx4img::BuildOptions &options,
                                     qnx4img::Layout *layout) {
  std::vector<std::uint8_t> image;
  std::string error;
  EXPECT_TRUE(qnx4img::buildImage(plan, options, image, layout, &error)) << error;
  return image;
}

std::string errorText(unsigned long code) {
  // lastErrorText takes no code, so it is handed over as the thread's last error, with no other
  // call between.
  SetLastError(static_cast<DWORD>(code));
  std::string text = QNXReader::lastErrorText();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Each stretch of other characters becomes one underscore, with none at either end: "-5 MB (old)"
// gives "5_MB_old". Text without a letter or digit gives "_", so the name is never empty.
// Different texts can give the same name.
std::string testName(const std::string &text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_')
    name.pop_back();
  return name.empty() ? "_" : name;
}

void writeImage(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::string error;
  ASSERT_TRUE(qnx4img::writeFile(path, bytes, &error)) << error;
}

} // namespace testsupport
