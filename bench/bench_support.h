// What the benchmarks share: their work folder, running outside programs,
// and the table of ratios printed after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

// Folder for the benchmarks' images, plain files and outputs: TARNWICK_BENCH_DIR,
// or bench-data under the current folder. Created on first use.
const std::string &workDir();
std::string workPath(const std::string &name);

// Runs a program (looked up in PATH) and waits; its exit status, or -1.
// With stdoutPath its standard output goes to that file, created or cut as
// a shell's "> path" does.
int runProgram(const std::vector<std::string> &argv, const std::string &stdoutPath = {});

// How a program's standard error is given to it.
enum class ErrorTo { Inherited, Discarded, Terminal };
// The same, with its standard error so (Terminal: a pseudo-terminal whose
// output is read and dropped as it comes), and its peak resident memory in
// KiB in maxRssKiB when not null (measured by GNU time, /usr/bin/time).
int runMeasured(const std::vector<std::string> &argv, const std::string &stdoutPath,
                ErrorTo errorTo, long *maxRssKiB = nullptr);

// Seconds of a monotonic clock.
double now();

// The tarnwick-cli to run: TARNWICK_CLI, or the one built with the benchmarks.
std::string cliPath();

// name / reference, both benchmark names (with arguments), reported as
// their median times' ratio after the run.
struct Ratio {
  std::string label;
  std::string name;
  std::string reference;
  double goal; // at most this; 0 = no goal
};

} // namespace bench
