// Shared by the pelgo-data tests: running pelgo-data and pelgo-headless in a directory, and
// small data files to start from.
#pragma once
#include <string>
#include <vector>

#include "process_util.h"

namespace pelgo_test {

inline ChildResult RunData(const fs::path& dir, std::vector<std::string> args) {
  ChildOptions options;
  options.dir = dir;
  options.args = std::move(args);
  return RunChild(PELGO_DATA_BIN, options);
}

// pelgo-headless with these keys (then Escape), in dir.
inline ChildResult RunProgram(const fs::path& dir, const std::string& keys) {
  ChildOptions options;
  options.dir = dir;
  options.args = {"--keys", keys};
  options.timeout_ms = 60000;
  return RunChild(PELGO_HEADLESS_BIN, options);
}

// Lines joined with CR LF, each ended by it.
inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace pelgo_test
