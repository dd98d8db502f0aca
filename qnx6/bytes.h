// Integers of a filesystem whose byte order is chosen by its superblock:
// one decoder and one encoder each, the order a parameter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qnx6 {

// Reads and writes unsigned integers in the byte order the caller passes with each call. The two
// templates do the work one byte at a time, so the pointer needs no alignment, and the fixed-width
// functions only choose the type.
enum class ByteOrder { Little, Big };

// Takes bytes from most to least significant, shifting the earlier ones up: 12 34 gives 0x3412 in
// Little and 0x1234 in Big.
template <typename T> T getUint(const std::uint8_t *p, ByteOrder order) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t at = order == ByteOrder::Little ? sizeof(T) - 1 - i : i;
    value = static_cast<T>((value << 8) | p[at]);
  }
  return value;
}

template <typename T> void putUint(std::uint8_t *p, T value, ByteOrder order) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t at = order == ByteOrder::Little ? i : sizeof(T) - 1 - i;
    p[at] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

inline std::uint16_t get16(const std::uint8_t *p, ByteOrder o) {
  return getUint<std::uint16_t>(p, o);
}
inline std::uint32_t get32(const std::uint8_t *p, ByteOrder o) {
  return getUint<std::uint32_t>(p, o);
}
inline std::uint64_t get64(const std::uint8_t *p, ByteOrder o) {
  return getUint<std::uint64_t>(p, o);
}
// T is deduced from v, so the parameter's type decides how many bytes are written.
inline void put16(std::uint8_t *p, std::uint16_t v, ByteOrder o) { putUint(p, v, o); }
inline void put32(std::uint8_t *p, std::uint32_t v, ByteOrder o) { putUint(p, v, o); }
inline void put64(std::uint8_t *p, std::uint64_t v, ByteOrder o) { putUint(p, v, o); }

} // namespace qnx6
