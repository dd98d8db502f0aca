// The process runner on Windows: CreateProcessW with the standard handles
// on files. Windows has no pseudo-terminal to hand a child.
#include "platform/win32.h"
#include "support.h"

#include <gtest/gtest.h>

namespace clitest {

namespace {

// The first call only measures, the second converts. The length is passed without a terminator, so
// units counts none; empty text gives 0 units and an empty result.
std::wstring wide(const std::string &text) {
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), units);
  return result;
}

// One argument as CommandLineToArgvW reads it back: quotes around it, a
// quote inside escaped, backslashes doubled only in front of a quote.
std::wstring quoteArgument(const std::wstring &argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // The run of backslashes is held back until the next character shows what it means. Before a
    // quote, 1 backslash becomes 3: two that read back as one, and one that escapes the quote.
    // Before any other character the run is written unchanged.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes at the end stand before the closing quote, so they are doubled: one left single
  // would escape that quote and run the argument into the next.
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

// TRUE in the attributes lets the child inherit the handle. A failed open gives
// INVALID_HANDLE_VALUE, which the closing loop in runProgram skips.
HANDLE inheritable(const std::wstring &path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

CliRun runProgram(const std::string &program, const std::vector<std::string> &args,
                  bool stderrTerminal) {
  CliRun run;
  if (stderrTerminal) {
    ADD_FAILURE() << "no pseudo-terminal on Windows";
    return run;
  }
  TempDir io;
  const std::string outPath = io / "out";
  const std::string errPath = io / "err";
  std::wstring path = wide(program);
  // Only the program's path is changed; arguments keep their slashes, since they may be paths
  // inside an image.
  for (wchar_t &c : path)
    if (c == L'/')
      c = L'\\';
  std::wstring commandLine = quoteArgument(path);
  for (const std::string &arg : args)
    commandLine += L" " + quoteArgument(wide(arg));

  HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable(wide(outPath), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable(wide(errPath), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line, hence data() of a string owned here. Inheritance
  // must be TRUE for the three standard handles to reach the child.
  const BOOL started = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // Taken before the handles are closed, as CloseHandle may overwrite the error.
  const DWORD startError = GetLastError();
  for (HANDLE handle : {in, out, err})
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << ": error " << startError;
    return run;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Codes above INT_MAX turn negative: 0xC0000005, an access violation, becomes -1073741819.
  run.status = static_cast<int>(status);
  run.out = readText(outPath);
  run.err = readText(errPath);
  return run;
}

} // namespace clitest
