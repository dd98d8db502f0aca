// The command line beyond copies: cp and cp -r out of a mounted image
// against get and get -r of the same files (a fresh mount each time, so the
// kernel keeps nothing of the last run), and scan --deep of a 2 GiB disk
// image against cat of it into /dev/null. Every side is the real program.
#include "bench/bench_data.h"
#include "bench/bench_support.h"
#include "bench/pairs.h"
#include "tools/qnx4img/image_builder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

void freshFolder(const std::string &path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  std::filesystem::create_directories(path, error);
}

using bench::fuseUsable;

// An image mounted on a folder of the work folder for one iteration.
struct Mount : bench::Mount {
  explicit Mount(const std::string &image) : bench::Mount(bench::ourMount(), image) {}
};

// Times one cp (-r) of from per iteration, the mount made and removed
// outside the time.
void timeCopyOut(benchmark::State &state, const std::string &image, bool recursive,
                 const std::string &from, const std::string &out) {
  if (!fuseUsable()) {
    state.SkipWithError("no usable /dev/fuse");
    return;
  }
  for (auto _ : state) {
    freshFolder(out);
    Mount mount(image);
    if (!mount.ok()) {
      state.SkipWithError("tarnwick-cli mount failed");
      break;
    }
    std::vector<std::string> argv{"cp"};
    if (recursive)
      argv.push_back("-r");
    argv.push_back(mount.at(from));
    argv.push_back(out);
    const double start = bench::now();
    const int status = bench::runProgram(argv);
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("cp out of the mount failed");
      break;
    }
  }
}

void BM_CpRecursiveFromMount(benchmark::State &state) {
  const bench::TreeSet &tree = bench::smallFileTree();
  if (!tree.ok) {
    state.SkipWithError("building the tree failed");
    return;
  }
  timeCopyOut(state, tree.image, true, "tree", bench::workPath("mount-cp-out"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kTreeFolders *
                          bench::kTreeFilesPerFolder);
}
BENCHMARK(BM_CpRecursiveFromMount)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CpLargeFileFromMount(benchmark::State &state) {
  const bench::LargeFileSet &files = bench::largeFiles();
  if (!files.ok) {
    state.SkipWithError("building the large images failed");
    return;
  }
  const auto image = static_cast<std::size_t>(state.range(0));
  timeCopyOut(state, files.image[image], false, "large", bench::workPath("mount-large-out"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kLargeFileSize);
  state.SetLabel(std::to_string(files.extents[image]) + " extents");
}
BENCHMARK(BM_CpLargeFileFromMount)
    ->ArgName("image")
    ->DenseRange(0, bench::kLargeImages - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 2 GiB of pseudo-random bytes, its first sector zeroed as if the table
// were lost, with two filesystems at odd sectors: what scan --deep is for.
constexpr std::uint64_t kDiskBytes = 2ull << 30;
constexpr std::uint64_t kFilesystemSectors[] = {1001, 2000001};

struct Disk {
  std::string path;
  bool ok = false;
};

bool writeDisk(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return false;
  std::vector<std::uint64_t> chunk((1u << 20) / sizeof(std::uint64_t));
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < kDiskBytes; done += 1u << 20) {
    for (std::uint64_t &word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    if (done == 0)
      std::fill_n(reinterpret_cast<char *>(chunk.data()), 512, 0);
    ok = write(fd, chunk.data(), 1u << 20) == 1 << 20;
  }
  for (std::uint64_t sector : kFilesystemSectors) {
    qnx4img::ImagePlan plan;
    plan.addDirectory("d").addFile("d/f", qnx4img::patternBytes(100000, 7));
    std::vector<std::uint8_t> image;
    ok = ok && qnx4img::buildImage(plan, {}, image, nullptr, nullptr) &&
         pwrite(fd, image.data(), image.size(), static_cast<off_t>(sector * 512)) ==
             static_cast<ssize_t>(image.size());
  }
  // Written back before any timing, so no sample shares the disk with it.
  ok = fdatasync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

const Disk &disk() {
  static const Disk made = [] {
    Disk d;
    d.path = bench::workPath("deep-scan.img");
    d.ok = writeDisk(d.path);
    return d;
  }();
  return made;
}

std::size_t lineCount(const std::string &path) {
  std::ifstream in(path);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);)
    ++count;
  return count;
}

void timeDiskRead(benchmark::State &state, bool scan) {
  if (!disk().ok) {
    state.SkipWithError("writing the 2 GiB disk failed");
    return;
  }
  const std::string out = bench::workPath("scan.out");
  for (auto _ : state) {
    const double start = bench::now();
    const int status =
        scan ? bench::runProgram({bench::cliPath(), "scan", "--deep", disk().path}, out)
             : bench::runProgram({"cat", disk().path}, "/dev/null");
    state.SetIterationTime(bench::now() - start);
    if (status != 0 || (scan && lineCount(out) != std::size(kFilesystemSectors))) {
      state.SkipWithError(scan ? "scan --deep did not find both filesystems" : "cat failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDiskBytes));
}

void BM_DeepScanDisk(benchmark::State &state) { timeDiskRead(state, true); }
BENCHMARK(BM_DeepScanDisk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CatDiskToNull(benchmark::State &state) { timeDiskRead(state, false); }
BENCHMARK(BM_CatDiskToNull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
