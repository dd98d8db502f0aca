// A QCOW2 file's metadata checked before libqcow sees it: the library
// trusts its header and cluster tables (a data cluster running past the end
// of a cut-short file makes it copy past a buffer of its own).
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace sources {

// Why the QCOW2 file in in (fileSize bytes) cannot be read safely, in the
// words of an error message; empty when it can. Reads the header, the L1
// table and every L2 table it names (never more than the file's own bytes),
// holding at most one cluster.
std::string qcowFault(std::istream &in, std::uint64_t fileSize);

} // namespace sources
