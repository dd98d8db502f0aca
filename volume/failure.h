// The one failure of the volume layer: what went wrong, where, and which
// blocks it concerns. Returned with the result, never left behind in a
// per-thread slot for the caller to pick up.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace volume {

enum class FailureKind {
  Damage,      // the bytes contradict the format
  Io,          // the source could not be read (or opened)
  Memory,      // not enough memory for what the bytes ask
  Refused,     // sound bytes, but a bound of ours says no (a cycle, a second visit)
  Unsupported, // no way to do that here (not such an entry, not such a source)
};

struct Failure {
  FailureKind kind = FailureKind::Damage;
  std::string path;                  // inside the volume, "/" based; empty for the volume itself
  std::vector<std::uint64_t> blocks; // the blocks concerned, when there are any
  std::string detail;                // the system's text or what was found, for the message
};

const char *kindName(FailureKind kind);

// A failure whose detail is the system's text for the thread's last error
// (empty when none is set): where a call of the platform layer or the
// reader has just failed, this turns its way of telling into ours.
Failure lastError(FailureKind kind, std::string path, std::vector<std::uint64_t> blocks);

// A value or the failure that stands in its place.
template <typename T> class Result {
public:
  Result(T value) : m_value(std::move(value)) {}
  Result(Failure failure) : m_value(std::move(failure)) {}

  bool ok() const { return m_value.index() == 0; }
  explicit operator bool() const { return ok(); }
  T &value() { return std::get<0>(m_value); }
  const T &value() const { return std::get<0>(m_value); }
  T &operator*() { return value(); }
  T *operator->() { return &value(); }
  const Failure &failure() const { return std::get<1>(m_value); }

private:
  std::variant<T, Failure> m_value;
};

struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

} // namespace volume
