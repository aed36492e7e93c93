// Positions from the descriptor and the reader's buffer: the descriptor's offset is what has
// been delivered, the buffer's unread bytes are not yet seen.
#include "tools/number_tracker.h"

#include <unistd.h>

#include <algorithm>

#include "data/number_text.h"
#include "failure/failure.h"

namespace pelgo_data {

// Counts the line starts at or before offset, which is the line number from 1. With starts 0 and 3
// for "ab\ncd", offset 2 gives 1 and offset 3 gives 2. LineStarts must be in ascending order.
int SourceText::LineAt(size_t offset) const {
  auto next = std::upper_bound(LineStarts.begin(), LineStarts.end(), offset);
  return static_cast<int>(next - LineStarts.begin());
}

void IndexLines(SourceText& source) {
  source.LineStarts.assign(1, 0);
  const std::string& b = source.Bytes;
  for (size_t i = 0; i < b.size(); ++i) {
    // A CR directly before an LF is not an end by itself, so CR LF counts once, while a lone CR
    // ends a line.
    bool ends = b[i] == '\n' || (b[i] == '\r' && (i + 1 == b.size() || b[i + 1] != '\n'));
    if (ends && i + 1 < b.size()) source.LineStarts.push_back(i + 1);
  }
}

size_t NumberTracker::Offset() const {
  if (file_.Fd < 0) return source_.Bytes.size();
  off_t delivered = lseek(file_.Fd, 0, SEEK_CUR);
  if (delivered < 0) return source_.Bytes.size();
  // With 128 bytes delivered and 88 of them unread in the buffer, the reader stands at offset 40.
  long long offset = static_cast<long long>(delivered) - (file_.BufferEnd - file_.BufferPos);
  return std::clamp<long long>(offset, 0, static_cast<long long>(source_.Bytes.size()));
}

ReadValue NumberTracker::Read() {
  // A failure already set before this read must not be recorded as this read's own.
  bool was_ok = pelgo::IoResult == 0;
  ReadValue v;
  v.Value = pelgo::ReadNumber(reader_);
  const pelgo::NumberToken& token = reader_.Token;
  v.Present = token.Length > 0;
  v.Token.assign(reinterpret_cast<const char*>(token.Text), static_cast<size_t>(token.Length));
  // The token ends where the reader stands now.
  size_t after = Offset();
  v.Offset = after >= v.Token.size() ? after - v.Token.size() : 0;
  // Without a token, the line the reader stands on; at the end that is the file's last line.
  v.Line = v.Present ? static_cast<int>(token.Line) : source_.LineAt(after);
  if (was_ok && pelgo::IoResult != 0 && !failed_) {
    failed_ = true;
    first_failed_ = v;
  }
  return v;
}

std::string NumberTracker::SkipLine() {
  size_t before = Offset();
  pelgo::SkipLine(reader_);
  // Keeps the length below from wrapping around if the second position comes out smaller.
  size_t after = std::max(before, Offset());
  std::string text = source_.Bytes.substr(before, after - before);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Accepts an optional sign, then decimal digits or $ and hex digits: "-$10" gives -16. A sign or $
// with no digit after it is refused. On false, value may be untouched or hold the out-of-range
// number.
bool TokenValue(const std::string& token, long long& value) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  bool hex = i < token.size() && token[i] == '$';
  if (hex) ++i;
  if (i == token.size() || token.size() > pelgo::kMaxTokenLength) return false;
  unsigned long long magnitude = 0;
  for (; i < token.size(); ++i) {
    char c = token[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    // Checked after each digit, so the 64-bit magnitude cannot wrap however many digits follow.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace pelgo_data
