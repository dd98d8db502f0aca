// The dialog benchmarks' sizes, shared with the summary their main prints.
#pragma once

namespace bench {

constexpr int kListFewRows = 100;
constexpr int kListManyRows = 10000;
constexpr int kRootEntries = 10000;
// A QNX4 directory holds at most 65,533 subdirectories (its link count is
// 16 bits, 2 + subdirectories), so the large root is as large as one can be.
constexpr int kRootEntriesLarge = 65000;
// Copy File of many one-chunk files.
constexpr int kCopyFiles = 2000;
constexpr unsigned kCopyFileBytes = 700;

// Lets the toolkit handle what is pending (paints, idle work) between runs.
void settle();

} // namespace bench
