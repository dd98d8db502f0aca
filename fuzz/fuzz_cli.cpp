// The fuzz input is a partition image, and the command line goes through it
// as a user would: `ls -lR`, `info --walk` and `info --check` (their output
// discarded), then `get -r` of the whole tree into an empty folder, and
// `get -rf` over that copy again. The folder is removed after each input; anything written
// beside it, or a temporary output left in it, is a fault.
#include "cli/command_line.h"
#include "fuzz/scratch_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The copy's temporary names (platform/posix/host_dir.cpp): ".tw", hex
// digits, and ".part" for a file, ".lnk" for a link or ".fifo" for a FIFO.
bool isTemporaryName(const std::string &name) {
  if (name.rfind(".tw", 0) != 0)
    return false;
  for (const std::string tail : {".part", ".lnk", ".fifo"}) {
    if (name.size() <= 3 + tail.size() ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const std::string digits = name.substr(3, name.size() - 3 - tail.size());
    return digits.find_first_not_of("0123456789abcdef") == std::string::npos;
  }
  return false;
}

[[noreturn]] void fault(const char *what, const fs::path &path) {
  std::fprintf(stderr, "fuzz_cli: %s: %s\n", what, path.string().c_str());
  std::abort();
}

// Checks what the copies left, then removes it. Directories are given their
// owner's permissions first: an image may give them none.
void checkAndRemove(const fs::path &dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (isTemporaryName(entry.filename().string()))
      fault("a temporary output was left", entry);
    std::error_code kind;
    if (fs::is_directory(fs::symlink_status(entry, kind)))
      checkAndRemove(entry);
  }
  if (ec)
    fault("cannot list the copy", dir);
  fs::remove_all(dir, ec);
  if (ec)
    fault("cannot remove the copy", dir);
}

class RunFolder {
public:
  explicit RunFolder(const fs::path &beside) {
    std::random_device random;
    m_path = beside.parent_path() / ("tarnwick-fuzz-" + std::to_string(random()) + ".d");
    m_out = m_path / "out";
  }

  const fs::path &out() const { return m_out; }

  bool make() {
    std::error_code ec;
    fs::create_directories(m_out, ec);
    return !ec;
  }

  // Nothing but "out" may be in the run's folder.
  void check() {
    std::error_code ec;
    for (fs::directory_iterator it(m_path, ec), end; !ec && it != end; it.increment(ec))
      if (it->path() != m_out)
        fault("a copy wrote outside its target folder", it->path());
    if (!fs::is_directory(fs::symlink_status(m_out, ec)))
      fault("the target folder was replaced", m_out);
    checkAndRemove(m_out);
  }

private:
  fs::path m_path;
  fs::path m_out;
};

void run(std::initializer_list<std::string> arguments) {
  std::vector<std::string> all{"tarnwick-cli"};
  all.insert(all.end(), arguments);
  cli::runCommandLine(std::move(all));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The listings go nowhere; libFuzzer writes its own lines to stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static ScratchImage image;
  static RunFolder folder(image.path());
  if (!image.write(data, size) || !folder.make())
    return 0;
  const std::string img = image.path();
  const std::string out = folder.out().string();
  run({"ls", "-lR", img});
  run({"info", "--walk", img});
  run({"info", "--check", img});
  run({"get", "-r", img, "/", out});
  run({"get", "-rf", img, "/", out});
  folder.check();
  return 0;
}
