// Runs the dialog benchmarks on the display named by DISPLAY, then prints
// the ratios their goals are stated in, from medians of this one run.
#include "bench/bench_support.h"
#include "bench/dialog_bench.h"
#include "bench/median_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

// Starts the toolkit by hand, runs the registered benchmarks through a MedianReporter and turns
// its medians into a table of ratios against goals. The summary finds its figures by benchmark
// name, so the strings built here must agree with the names and argument labels used at
// registration. A benchmark that was filtered out has no positive median; ratio then gives 0 and
// printRow prints nothing. The order in main matters: benchmark flags first, then the toolkit, the
// run, and the summary last.
class BenchApp : public wxApp {
public:
  // Replaces the toolkit's own OnInit, which would parse the command line.
  bool OnInit() override { return true; }
};

void printRow(const char *label, double value, const char *unit, double goal) {
  if (value <= 0)
    return;
  // to_string gives six decimals and substr keeps three characters, so 2.0 becomes "2.000000" and
  // then "2.0". This suits goals with one digit before the point.
  std::printf("| %-52s | %8.2f%s | %-7s | %s |\n", label, value, unit,
              (std::string("<= ") + std::to_string(goal).substr(0, 3) + unit).c_str(),
              value <= goal ? "met" : "MISSED");
}

double ratio(const bench::MedianReporter &reporter, const std::string &name,
             const std::string &reference) {
  const double a = reporter.median(name);
  const double b = reporter.median(reference);
  return a > 0 && b > 0 ? a / b : 0;
}

std::string name(const char *bench, const char *kind, int count, bool read) {
  // For example, BM_ShowFolderRoot, folders, 65000 and true give
  // "BM_ShowFolderRoot/folders:65000/read:1".
  return std::string(bench) + "/" + kind + ":" + std::to_string(count) +
         "/read:" + (read ? "1" : "0");
}

void printSummary(const bench::MedianReporter &reporter) {
  using bench::kListFewRows, bench::kListManyRows, bench::kRootEntries, bench::kRootEntriesLarge;
  const std::string many = "BM_ListFill/rows:" + std::to_string(kListManyRows);
  const std::string few = "BM_ListFill/rows:" + std::to_string(kListFewRows);
  // Turns a ratio of whole times into one per folder: 10000 / 65000 is about 0.154, so a large
  // root that takes 6.5 times as long comes out as 1.0.
  const double sizes = static_cast<double>(kRootEntries) / kRootEntriesLarge;

  std::printf("\n## Dialog ratios (medians of this run)\n\n");
  std::printf("| %-52s | %9s | %-7s | %s |\n", "measure", "value", "goal", "");
  std::printf("|---|---|---|---|\n");
  printRow("10,000 rows into the list / 100 rows", ratio(reporter, many, few), "x", 2.0);
  for (bool read : {true, false}) {
    const std::string folders = name("BM_ShowFolderRoot", "folders", kRootEntries, read);
    const std::string large = name("BM_ShowFolderRoot", "folders", kRootEntriesLarge, read);
    const std::string files = name("BM_ShowFileRoot", "files", kRootEntries, read);
    // Without either folder median the heading is left out along with its rows.
    if (reporter.median(folders) <= 0 && reporter.median(large) <= 0)
      continue;
    std::printf("| %-52s |           |         |  |\n",
                read ? "first visit (root read from the image):" : "shown again (root in memory):");
    printRow("  root of 10,000 folders shown / of 10,000 files", ratio(reporter, folders, files),
             "x", 2.0);
    printRow("  per folder at 65,000 folders / at 10,000", ratio(reporter, large, folders) * sizes,
             "x", 1.5);
  }
  const std::string repaint = "BM_CopySmallFiles/repaint:1";
  const std::string quiet = "BM_CopySmallFiles/repaint:0";
  printRow("2,000 small files copied, repainting / not", ratio(reporter, repaint, quiet), "x", 1.1);
  std::printf("\n");
  for (const std::string &bench : {few, many, quiet, repaint})
    if (reporter.median(bench) > 0)
      std::printf("%-40s median %9.3f ms\n", bench.c_str(), reporter.median(bench) * 1e3);
  for (bool read : {true, false})
    for (const std::string &bench : {name("BM_ShowFileRoot", "files", kRootEntries, read),
                                     name("BM_ShowFolderRoot", "folders", kRootEntries, read),
                                     name("BM_ShowFolderRoot", "folders", kRootEntriesLarge, read)})
      if (reporter.median(bench) > 0)
        std::printf("%-40s median %9.3f ms, %8.0f reads\n", bench.c_str(),
                    reporter.median(bench) * 1e3, reporter.reads(bench));
  for (int count : {kRootEntries, kRootEntriesLarge}) {
    const std::string bench = "BM_ExpandFolderRoot/folders:" + std::to_string(count);
    // Medians are in seconds: 0.13 s for 65,000 folders prints as 130 ms and 2.00 us a folder.
    if (reporter.median(bench) > 0)
      std::printf("%-40s median %9.3f ms, %6.2f us a folder\n", bench.c_str(),
                  reporter.median(bench) * 1e3, reporter.median(bench) * 1e6 / count);
  }
}

} // namespace

int main(int argc, char **argv) {
  // Takes the benchmark flags out of argv; whatever remains is refused on the next line, before
  // the toolkit sees it.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // Must come before wxEntryStart, which uses the instance already set.
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "dialog bench: the toolkit did not start (is DISPLAY set?)\n");
    return 1;
  }
  // SetActiveTarget hands back the previous target, which the caller must delete. Logging to
  // stderr avoids message boxes that would wait for a click.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  // wxEntry is not used here, so OnInit has to be called explicitly. No main loop runs; settle()
  // handles pending events.
  wxTheApp->CallOnInit();
  std::printf("work folder: %s\n", bench::workDir().c_str());
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printSummary(reporter);
  benchmark::Shutdown();
  // The dialog is left to the process end, as in the program.
  std::fflush(stdout);
  // _Exit runs no destructors and need not flush stdio, hence the fflush before it. The status is
  // 0 even if a goal reads MISSED.
  std::_Exit(0);
}
