// One 256 MiB file out of an image, against what copying the same bytes
// costs without the reader: cp and cat of a plain file, and a bare
// read/write loop. The command line's get and cat run as the real program
// (its start, the image's root and the lookup included), as cp and cat do;
// both copies of the reader also run inside this process.
#include "bench/bench_data.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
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

bool outputComplete() {
  std::error_code error;
  return std::filesystem::file_size(outputPath(), error) == bench::kLargeFileSize;
}

// Times copy() once per iteration into a fresh output; with an image (not
// -1) the label names its extents.
void timeCopies(benchmark::State &state, int image, const std::function<bool(int image)> &copy) {
  const bench::LargeFileSet &files = bench::largeFiles();
  if (!files.ok) {
    state.SkipWithError("building the large images failed");
    return;
  }
  for (auto _ : state) {
    removeOutput();
    const double start = bench::now();
    const bool ok = copy(image);
    state.SetIterationTime(bench::now() - start);
    if (!ok || !outputComplete()) {
      state.SkipWithError("the copy failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bench::kLargeFileSize);
  if (image >= 0)
    state.SetLabel(std::to_string(files.extents[image]) + " extents");
}

// The reader in this process: copyFile, the dialog's copy in chunks of 20
// blocks with a report each, or extractFile, the command line's.
void copyInProcess(benchmark::State &state, bool bulk) {
  const bench::LargeFileSet &files = bench::largeFiles();
  std::unique_ptr<bench::OpenImage> opened;
  qnx4::DirNode *node = nullptr;
  if (files.ok) {
    opened = std::make_unique<bench::OpenImage>(files.image[state.range(0)]);
    node = opened->ok() ? opened->child("large") : nullptr;
    if (node == nullptr) {
      state.SkipWithError("large file not found in the image");
      return;
    }
  }
  CountingSink sink;
  timeCopies(state, static_cast<int>(state.range(0)), [&](int) {
    HANDLE out = CreateFileA(outputPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    int copied = 0;
    if (bulk) {
      HandleTarget target(out);
      copied = opened->reader().extractFile(node, target, &sink);
    } else {
      copied = opened->reader().copyFile(node, out, &sink);
    }
    return CloseHandle(out) != 0 && copied >= 0;
  });
}

void BM_ExtractLargeFile(benchmark::State &state) { copyInProcess(state, false); }
BENCHMARK(BM_ExtractLargeFile)
    ->ArgName("image")
    ->DenseRange(0, bench::kLargeImages - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_BulkExtractLargeFile(benchmark::State &state) { copyInProcess(state, true); }
BENCHMARK(BM_BulkExtractLargeFile)
    ->ArgName("image")
    ->DenseRange(0, bench::kLargeImages - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_GetLargeFile(benchmark::State &state) {
  timeCopies(state, static_cast<int>(state.range(0)), [](int image) {
    return bench::runProgram({bench::cliPath(), "get", bench::largeFiles().image[image], "/large",
                              outputPath()}) == 0;
  });
}
BENCHMARK(BM_GetLargeFile)
    ->ArgName("image")
    ->DenseRange(0, bench::kLargeImages - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_CatLargeFile(benchmark::State &state) {
  timeCopies(state, static_cast<int>(state.range(0)), [](int image) {
    return bench::runProgram({bench::cliPath(), "cat", bench::largeFiles().image[image], "/large"},
                             outputPath()) == 0;
  });
}
BENCHMARK(BM_CatLargeFile)
    ->ArgName("image")
    ->DenseRange(0, bench::kLargeImages - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_CpLargeFile(benchmark::State &state) {
  timeCopies(state, -1, [](int) {
    return bench::runProgram({"cp", bench::largeFiles().plainPath, outputPath()}) == 0;
  });
}
BENCHMARK(BM_CpLargeFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// coreutils cat of the plain file, into the output as "> out" opens it.
void BM_CoreutilsCatLargeFile(benchmark::State &state) {
  timeCopies(state, -1, [](int) {
    return bench::runProgram({"cat", bench::largeFiles().plainPath}, outputPath()) == 0;
  });
}
BENCHMARK(BM_CoreutilsCatLargeFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The limit for a chunk size: one pread and one write per chunk, nothing
// else. 10 KiB is copyFile's chunk; 1 MiB the bulk copy's window.
void BM_ReadWriteLoop(benchmark::State &state) {
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
  timeCopies(state, -1, [&buffer](int) {
    const int in = open(bench::largeFiles().plainPath.c_str(), O_RDONLY);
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
    return ok && offset == bench::kLargeFileSize;
  });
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
