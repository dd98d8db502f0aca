// Runs the benchmarks, then prints the ratios the goals are stated in, all
// from medians of this one run.
#include "bench/bench_data.h"
#include "bench/bench_support.h"
#include "bench/median_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Runs the registered benchmarks, then prints a Markdown table that sets their ratios against
// goals. main passes a MedianReporter to the run, and printSummary then asks it for medians,
// counters and read counts by benchmark name. Those names, arguments included, have to be spelled
// just as the benchmarks report them. printRatio divides two medians, while printPaired takes a
// ratio the benchmark worked out itself; both leave the row out when a value they need is not
// above zero. In printRatio a goal of 0 prints the ratio with no verdict.
void printRatio(const bench::MedianReporter &reporter, const char *label, const char *name,
                const char *reference, double goal) {
  const double a = reporter.median(name);
  const double b = reporter.median(reference);
  if (a <= 0 || b <= 0)
    return;
  const double ratio = a / b;
  // The goal is cut to four characters, so 1.1 shows as "1.10" and 11.0 as "11.0". The verdict
  // uses the unrounded ratio: 1.104 prints as 1.10x and still misses a goal of 1.1. The temporary
  // string behind c_str() lives until printf returns.
  std::printf("| %-44s | %8.2fx | %-8s | %s |\n", label, ratio,
              goal > 0 ? (std::string("<= ") + std::to_string(goal).substr(0, 4) + "x").c_str()
                       : "",
              goal > 0 ? (ratio <= goal ? "met" : "MISSED") : "");
}

// A ratio a benchmark measured itself, in strict pairs (its "ratio" counter).
void printPaired(const bench::MedianReporter &reporter, const std::string &label,
                 const std::string &name, double goal) {
  // Unlike printRatio, this has no form without a goal: a goal of 0 would print as "<= 0.00x" and
  // be missed by every ratio that gets this far.
  const double ratio = reporter.counter(name, "ratio");
  if (ratio <= 0)
    return;
  std::printf("| %-44s | %8.2fx | %-8s | %s |\n", label.c_str(), ratio,
              (std::string("<= ") + std::to_string(goal).substr(0, 4) + "x").c_str(),
              ratio <= goal ? "met" : "MISSED");
}

// Has to run after the benchmarks, since it only reads what the reporter has gathered. The rows
// appear in the order of the calls.
void printSummary(const bench::MedianReporter &reporter) {
  std::printf("\n## Ratios (medians of this run)\n\n");
  std::printf("| %-44s | %9s | %-8s | %s |\n", "measure", "value", "goal", "");
  std::printf("|---|---|---|---|\n");
  // The command line: tarnwick-cli get and cat, whole program runs.
  const char *images[bench::kLargeImages] = {"1 extent", "1,001 extents", "58,255 extents"};
  // Indexed by image number, as are the labels above and the images in LargeFileSet, so the three
  // have to keep one order. The image of 58,255 extents is allowed more time than the other two.
  const double getGoals[bench::kLargeImages] = {1.1, 1.1, 1.3};
  for (int i = 0; i < bench::kLargeImages; ++i) {
    const std::string label = std::string("get 256 MiB, ") + images[i] + " / cp";
    const std::string name = "BM_GetLargeFile/image:" + std::to_string(i);
    printRatio(reporter, label.c_str(), name.c_str(), "BM_CpLargeFile", getGoals[i]);
  }
  for (int i = 0; i < bench::kLargeImages; ++i) {
    const std::string label = std::string("cat IMG FILE > out, ") + images[i] + " / cat";
    const std::string name = "BM_CatLargeFile/image:" + std::to_string(i);
    // Only the image with one extent has a goal here; the other two rows show their ratio alone.
    printRatio(reporter, label.c_str(), name.c_str(), "BM_CoreutilsCatLargeFile", i == 0 ? 1.1 : 0);
  }
  // The reader inside this process: the bulk copy, and the dialog's copyFile
  // in the chunks of 20 blocks it keeps.
  for (int i = 0; i < bench::kLargeImages; ++i) {
    const std::string label = std::string("extractFile, ") + images[i] + " / cp";
    const std::string name = "BM_BulkExtractLargeFile/image:" + std::to_string(i);
    printRatio(reporter, label.c_str(), name.c_str(), "BM_CpLargeFile", 0);
  }
  for (int i = 0; i < bench::kLargeImages; ++i) {
    const std::string label = std::string("copyFile, ") + images[i] + " / cp";
    const std::string name = "BM_ExtractLargeFile/image:" + std::to_string(i);
    printRatio(reporter, label.c_str(), name.c_str(), "BM_CpLargeFile", 0);
  }
  // 10,240 bytes are the 20 blocks of 512 that copyFile moves at a time, so this row compares it
  // with a bare loop of the same chunk size.
  printRatio(reporter, "copyFile, 1 extent / 10 KiB loop", "BM_ExtractLargeFile/image:0",
             "BM_ReadWriteLoop/chunk:10240", 0);
  printRatio(reporter, "10 KiB loop / cp", "BM_ReadWriteLoop/chunk:10240", "BM_CpLargeFile", 0);
  printRatio(reporter, "128 KiB loop / cp", "BM_ReadWriteLoop/chunk:131072", "BM_CpLargeFile", 0);
  printRatio(reporter, "1 MiB loop / cp", "BM_ReadWriteLoop/chunk:1048576", "BM_CpLargeFile", 0);
  printRatio(reporter, "coreutils cat / cp", "BM_CoreutilsCatLargeFile", "BM_CpLargeFile", 0);
  printRatio(reporter, "hash -c sha256, 256 MiB / sha256sum", "BM_HashSha256", "BM_Sha256sum", 1.1);
  printRatio(reporter, "bodyfile, 100,000 / 10,000 entries (linear: 10)",
             "BM_Bodyfile/entries:100000", "BM_Bodyfile/entries:10000", 0);
  printRatio(reporter, "get -r 10,000 small files / cp -r", "BM_GetRecursive", "BM_CpRecursive",
             2.0);
  // The mount: cp out of it against get of the same files.
  printRatio(reporter, "cp -r out of the mount / get -r, 10,000 files", "BM_CpRecursiveFromMount",
             "BM_GetRecursive", 1.5);
  // The reference changes with the image here, so a fragmented file read through the mount is held
  // against get of that same fragmented file and not against the one with a single extent.
  for (int i = 0; i < bench::kLargeImages; ++i) {
    const std::string label = std::string("cp out of the mount / get, ") + images[i];
    const std::string name = "BM_CpLargeFileFromMount/image:" + std::to_string(i);
    const std::string reference = "BM_GetLargeFile/image:" + std::to_string(i);
    printRatio(reporter, label.c_str(), name.c_str(), reference.c_str(), 1.5);
  }
  // Through the mount against a peer, in pairs (bench/mount_bench.cpp).
  for (int i = 0; i < bench::kLargeImages; ++i)
    printPaired(reporter, std::string("cat out of the mount / tarnwick-cli cat, ") + images[i],
                "BM_PairCatFromMount/image:" + std::to_string(i), 1.5);
  printPaired(reporter, "find, 10,000 entries / squashfuse", "BM_PairFindInMount/entries:10000",
              1.0);
  printPaired(reporter, "find, 100,000 entries / squashfuse", "BM_PairFindInMount/entries:100000",
              1.0);
  printPaired(reporter, "8 md5sum at once, mount / host files", "BM_PairParallelMd5FromMount", 2.0);
  printRatio(reporter, "scan --deep 2 GiB / cat > /dev/null", "BM_DeepScanDisk", "BM_CatDiskToNull",
             1.5);

#ifdef TARNWICK_BENCH_CONTAINERS
  // A compressed E01 read in place, against exporting it to raw first.
  for (const char *set : {"0", "1"}) {
    // The one digit picks the label here and also ends the benchmark names below, so label and
    // data set cannot drift apart.
    const std::string what = set[0] == '0' ? "10,000 small files" : "256 MiB file";
    printRatio(reporter, ("get -r from E01 / ewfexport + get -r, " + what).c_str(),
               (std::string("BM_GetRecursiveFromE01/set:") + set).c_str(),
               (std::string("BM_EwfexportThenGetRecursive/set:") + set).c_str(), 1.5);
    printRatio(reporter, ("info --verify / ewfverify, " + what).c_str(),
               (std::string("BM_VerifyE01/set:") + set).c_str(),
               (std::string("BM_Ewfverify/set:") + set).c_str(), 1.2);
  }
#endif

  // Medians are in seconds, as the factors of 1e6 for microseconds below show. The three values
  // are fetched once because several rows share them.
  const double inodes = reporter.median("BM_ReadDirectory/halfLinks:0");
  const double links = reporter.median("BM_ReadDirectory/halfLinks:1");
  const double block = reporter.median("BM_ReadBlock");
  if (inodes > 0) {
    // The directory also holds "." and "..".
    const double slotsPerSecond = (bench::kDirectoryEntries + 2) / inodes;
    std::printf("| %-44s | %8.1fM | %-8s | %s |\n", "readDirectory, inode entries: slots/s",
                slotsPerSecond / 1e6, ">= 10M", slotsPerSecond >= 10e6 ? "met" : "MISSED");
  }
  const double inodeReads = reporter.reads("BM_ReadDirectory/halfLinks:0");
  const double linkReads = reporter.reads("BM_ReadDirectory/halfLinks:1");
  // Zero reads is a valid result, so only negative values drop the row; the times above have to be
  // greater than zero because they are divided by.
  if (inodeReads >= 0 && linkReads >= 0) {
    // Both directories have the same number of entries, and 10,000 of them are links in the
    // second. The difference is therefore what the links add: 10,000 more reads come to 1.00 per
    // link.
    const double perLink = (linkReads - inodeReads) / (bench::kDirectoryEntries / 2);
    std::printf("| %-44s | %8.2f  | %-8s | %s |\n", "512-byte reads per link entry, on top",
                perLink, "<= 1", perLink <= 1.0 ? "met" : "MISSED");
  }
  if (inodes > 0 && links > 0 && block > 0) {
    const double perLink = (links - inodes) / (bench::kDirectoryEntries / 2);
    // Divided by the time of one readBlock, the extra time reads as a number of block reads: 5 us
    // more per link at 2.5 us a block gives 2.00.
    std::printf("| %-44s | %8.2f  | %-8s | %s |\n", "time per link entry on top, in readBlocks",
                perLink / block, "", "");
    std::printf("\nreadBlock: %.2f us; link entry on top of an inode entry: %.2f us\n", block * 1e6,
                perLink * 1e6);
  }

  // Ten times the entries in ten times the time at most, with a margin.
  printRatio(reporter, "QNX6 tree listed, 100,000 / 10,000 entries",
             "BM_Qnx6ListTree/entries:100000", "BM_Qnx6ListTree/entries:10000", 11.0);
  // QNX6 through the commands and the mount (bench/qnx6_tree_bench.cpp).
  printPaired(reporter, "QNX6 get -r 10,000 small files / cp -a", "BM_PairQnx6GetTree/files:10000",
              1.1);
  printPaired(reporter, "QNX6 get -r 100,000 small files / cp -a",
              "BM_PairQnx6GetTree/files:100000", 1.1);
  // Linear: the time per entry no more than 1.3 times that of the smaller tree.
  const double perEntry10k = reporter.counter("BM_Qnx6ListLong/entries:10000", "ns_per_entry");
  for (const char *size : {"100000", "1000000"}) {
    const double perEntry =
        reporter.counter(std::string("BM_Qnx6ListLong/entries:") + size, "ns_per_entry");
    // The limit stands twice in this row, as the text "<= 1.30x" and as the number 1.3; a change
    // to one needs the other.
    if (perEntry > 0 && perEntry10k > 0)
      std::printf("| %-44s | %8.2fx | %-8s | %s |\n",
                  (std::string("QNX6 ls -lR per entry, ") + size + " / 10,000").c_str(),
                  perEntry / perEntry10k, "<= 1.30x",
                  perEntry / perEntry10k <= 1.3 ? "met" : "MISSED");
  }
  printPaired(reporter, "QNX6 find, 10,000 entries / squashfuse",
              "BM_PairQnx6FindInMount/entries:10000", 1.0);
  printPaired(reporter, "QNX6 find, 100,000 entries / squashfuse",
              "BM_PairQnx6FindInMount/entries:100000", 1.0);
  printPaired(reporter, "QNX6 cat out of the mount / tarnwick-cli cat", "BM_PairQnx6CatFromMount",
              1.5);
  printPaired(reporter, "QNX6 8 md5sum at once, mount / host files",
              "BM_PairQnx6ParallelMd5FromMount", 2.0);

  // Names past 48 bytes: one record read each, on top of the link's own.
  printRatio(reporter, "10,000 long names / 10,000 link names, load", "BM_LoadNames/long:1",
             "BM_LoadNames/long:0", 2.0);
  const double shortReads = reporter.reads("BM_LoadNames/long:0");
  const double longReads = reporter.reads("BM_LoadNames/long:1");
  if (shortReads >= 0 && longReads >= 0) {
    // Both images hold 10,000 names, so the difference is the cost of the records alone; one more
    // read for each name gives 1.00.
    const double perName = (longReads - shortReads) / bench::kLongNameEntries;
    std::printf("| %-44s | %8.2f  | %-8s | %s |\n", "512-byte reads per long name, on top", perName,
                "<= 1", perName <= 1.0 ? "met" : "MISSED");
    const double first = reporter.counter("BM_LoadNames/long:1", "firstReads");
    if (first >= 0)
      std::printf("\nlong names: %.0f reads a load, %.0f more in the first (finding "
                  "/.longfilenames)\n",
                  longReads, first - longReads);
  }

  // get -r against cp -a of the same trees; on a terminal against discarded.
  printRatio(reporter, "get -r 10,000 small files / cp -a", "BM_GetTree/files:10000",
             "BM_CpArchiveTree/files:10000", 1.1);
  printRatio(reporter, "get -r 100,000 small files / cp -a", "BM_GetTree/files:100000",
             "BM_CpArchiveTree/files:100000", 1.1);
  printRatio(reporter, "get -r 10,000 on a terminal / stderr discarded",
             "BM_GetTreeOnTerminal/files:10000", "BM_GetTree/files:10000", 1.05);
  // The same comparison as the row before, but from the benchmark's own ratio counter and not from
  // two separate medians.
  printPaired(reporter, "get -r 10,000 on a terminal / discarded, pairs",
              "BM_PairGetTreeOnTerminal", 1.05);

  // A hostile image's cost: peak memory against the image, and the time of
  // a directory claiming 64 GiB.
  const double peak = reporter.counter("BM_ListSharedNames", "peakMiB");
  const double image = reporter.counter("BM_ListSharedNames", "imageMiB");
  if (peak >= 0 && image > 0) {
    // The allowed peak grows with the image, plus a fixed 64 MiB: an image of 50 MiB may use 12 *
    // 50 + 64 = 664 MiB. The text drops the fraction of the bound, while the verdict uses it in
    // full.
    const double bound = 12 * image + 64;
    std::printf("| %-44s | %7.0f MiB | %-8s | %s |\n", "ls -R, 80,000 names on one record: peak",
                peak, ("<= " + std::to_string(static_cast<int>(bound)) + " MiB").c_str(),
                peak <= bound ? "met" : "MISSED");
  }
  // Shown in milliseconds and without a goal.
  const double sparse = reporter.median("BM_ListSparseDirectory");
  if (sparse > 0)
    std::printf("| %-44s | %8.1f ms | %-8s | %s |\n", "ls -R, a directory claiming 64 GiB",
                sparse * 1e3, "", "");
}

} // namespace

// A missed goal changes only the table: the exit status is still 0. An argument the benchmark
// library does not know ends the program with 1 before anything is run.
int main(int argc, char **argv) {
  // Initialize takes the flags it knows out of argv, so whatever remains for the next check is
  // unknown.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  std::printf("work folder: %s\n", bench::workDir().c_str());
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The reporter is filled while the benchmarks run, so the table can only be printed after them.
  printSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
