// The dialog benchmarks' sizes, shared with the summary their main prints.
#pragma once

namespace bench {

constexpr int kListFewRows = 100;
constexpr int kListManyRows = 10000;
constexpr int kRootEntries = 10000;
constexpr int kRootEntriesLarge = 100000;

// Lets the toolkit handle what is pending (paints, idle work) between runs.
void settle();

} // namespace bench
