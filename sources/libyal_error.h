// The text of a libyal library's error, freed after it is read.
#pragma once

#include <string>

namespace sources {

// The innermost message says what was found ("missing segment file"), the
// outer ones only where; the last line of the backtrace is the outermost.
template <typename Error, typename Sprint, typename Free>
std::string libyalText(Error *&error, Sprint backtrace, Free release) {
  if (error == nullptr)
    return "unknown error";
  char text[4096] = {};
  backtrace(error, text, sizeof text);
  release(&error);
  std::string all(text);
  while (!all.empty() && (all.back() == '\n' || all.back() == '\r' || all.back() == ' '))
    all.pop_back();
  const std::size_t first = all.find('\n');
  std::string message = first == std::string::npos ? all : all.substr(0, first);
  // libyal's lines start with the function that failed.
  const std::size_t colon = message.find(": ");
  if (colon != std::string::npos && message.compare(0, 3, "lib") == 0)
    message = message.substr(colon + 2);
  while (!message.empty() && (message.back() == '.' || message.back() == '\r'))
    message.pop_back();
  return message.empty() ? "unknown error" : message;
}

} // namespace sources
