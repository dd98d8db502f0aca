// One large file out of an image, against what copying the same bytes costs
// without the reader: cp of a plain file, and a bare read/write loop with
// the reader's 10 KiB chunks.
#include "bench/bench_data.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

class CountingSink final : public ProgressSink {
public:
  bool setProgress(int percent) override {
    m_last = percent;
    return true;
  }
  int m_last = 0;
};

const std::string &outputPath() {
  static const std::string path = bench::workPath("large.out");
  return path;
}

void removeOutput() {
  std::error_code error;
  std::filesystem::remove(outputPath(), error);
}

void BM_ExtractLargeFile(benchmark::State &state) {
  const bench::LargeFileSet &files = bench::largeFiles();
  const int variant = static_cast<int>(state.range(0));
  if (!files.ok) {
    state.SkipWithError("building the large images failed");
    return;
  }
  bench::OpenImage image(files.image[variant]);
  qnx4::DirNode *node = image.ok() ? image.child("large") : nullptr;
  if (node == nullptr) {
    state.SkipWithError("large file not found in the image");
    return;
  }
  CountingSink sink;
  for (auto _ : state) {
    removeOutput();
    const double start = bench::now();
    HANDLE out = CreateFileA(outputPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    const int copied = image.reader().copyFile(node, out, &sink);
    CloseHandle(out);
    state.SetIterationTime(bench::now() - start);
    if (copied < 0 || std::filesystem::file_size(outputPath()) != bench::kLargeFileSize) {
      state.SkipWithError("copyFile failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kLargeFileSize);
  state.SetLabel(std::to_string(files.extents[variant]) + " extents");
}
BENCHMARK(BM_ExtractLargeFile)
    ->ArgName("thousandExtents")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_CpLargeFile(benchmark::State &state) {
  const bench::LargeFileSet &files = bench::largeFiles();
  if (!files.ok) {
    state.SkipWithError("writing the plain file failed");
    return;
  }
  for (auto _ : state) {
    removeOutput();
    const double start = bench::now();
    const int status = bench::runProgram({"cp", files.plainPath, outputPath()});
    state.SetIterationTime(bench::now() - start);
    if (status != 0) {
      state.SkipWithError("cp failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kLargeFileSize);
}
BENCHMARK(BM_CpLargeFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The limit for a chunk size: one pread and one write per chunk, nothing
// else. 10 KiB is the reader's chunk; the larger ones show what a larger
// chunk would buy.
void BM_ReadWriteLoop(benchmark::State &state) {
  const bench::LargeFileSet &files = bench::largeFiles();
  if (!files.ok) {
    state.SkipWithError("writing the plain file failed");
    return;
  }
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    removeOutput();
    const double start = bench::now();
    const int in = open(files.plainPath.c_str(), O_RDONLY);
    const int out = open(outputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    off_t offset = 0;
    bool ok = in >= 0 && out >= 0;
    while (ok) {
      const ssize_t got = pread(in, buffer.data(), buffer.size(), offset);
      if (got <= 0)
        break;
      ok = write(out, buffer.data(), static_cast<std::size_t>(got)) == got;
      offset += got;
    }
    close(in);
    close(out);
    state.SetIterationTime(bench::now() - start);
    if (!ok || offset != bench::kLargeFileSize) {
      state.SkipWithError("read/write loop failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kLargeFileSize);
}
BENCHMARK(BM_ReadWriteLoop)
    ->ArgName("chunk")
    ->Arg(10240)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
