/*
 * Keeps one process-wide file server and a ring of 256 error texts, both under one mutex.
 * serveFile puts a path to the server. errorWithText stores a text and returns a code for it,
 * which servedErrorText turns back into the text.
 */
#include "platform/served_files.h"

#include <array>
#include <mutex>

namespace platform {

namespace {

std::mutex g_lock;
FileServer g_server;

// Above every errno value and within the 16 bits a native status carries.
constexpr DWORD kFirstTextCode = 0x6000;
constexpr std::size_t kTextSlots = 256;
std::array<std::string, kTextSlots> g_texts;
std::size_t g_nextSlot = 0;

} // namespace

void installFileServer(FileServer server) {
  std::lock_guard guard(g_lock);
  g_server = std::move(server);
}

Served serveFile(const std::string &path) {
  FileServer server;
  {
    // Copied out so that the server runs unlocked: it may call errorWithText, which takes the same
    // mutex.
    std::lock_guard guard(g_lock);
    server = g_server;
  }
  if (!server)
    return {};
  return server(path);
}

DWORD errorWithText(const std::string &text) {
  std::lock_guard guard(g_lock);
  for (std::size_t slot = 0; slot < kTextSlots; ++slot)
    if (g_texts[slot] == text && !text.empty())
      return kFirstTextCode + static_cast<DWORD>(slot);
  const std::size_t slot = g_nextSlot;
  // After 0x60FF the codes start again at 0x6000, overwriting the oldest text.
  g_nextSlot = (g_nextSlot + 1) % kTextSlots;
  g_texts[slot] = text;
  return kFirstTextCode + static_cast<DWORD>(slot);
}

bool servedErrorText(DWORD code, std::string &text) {
  if (code < kFirstTextCode || code >= kFirstTextCode + kTextSlots)
    return false;
  std::lock_guard guard(g_lock);
  text = g_texts[code - kFirstTextCode];
  return true;
}

} // namespace platform
