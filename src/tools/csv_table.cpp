// libcsv does the quoting rules; this file only collects its fields into rows.
#include "tools/csv_table.h"

#include <csv.h>

namespace pelgo_data {

namespace {

// The context handed to both libcsv callbacks: fields gather in Current until the row ends and
// then move to Rows. Rows and RowLines point to the caller's vectors, and RowLines may be null.
struct Collector {
  std::vector<CsvRow>* Rows;
  std::vector<int>* RowLines;
  CsvRow Current;
  int Line = 1;     // the line being parsed
  int RowLine = 1;  // where the current row started
};

// A null data pointer becomes an empty field, so the columns after it keep their places.
void OnField(void* data, size_t length, void* context) {
  auto* c = static_cast<Collector*>(context);
  c->Current.emplace_back(data == nullptr ? "" : std::string(static_cast<char*>(data), length));
}

void OnRowEnd(int, void* context) {
  auto* c = static_cast<Collector*>(context);
  c->Rows->push_back(std::move(c->Current));
  if (c->RowLines != nullptr) c->RowLines->push_back(c->RowLine);
  // A moved-from vector has unspecified contents, so it is cleared before the next row's fields
  // arrive.
  c->Current.clear();
}

// Writes one code point as one to four bytes: the first byte's high bits tell the length, and each
// later byte carries six bits. U+20AC, for example, becomes E2 82 AC.
void AppendUtf8(unsigned code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // How many continuation bytes the lead byte calls for. 4 marks a byte that cannot lead: a
    // stray continuation byte, C0 and C1 (which could only start overlong forms), and F5 and up.
    size_t more = c < 0x80                ? 0
                  : c >= 0xC2 && c < 0xE0 ? 1
                  : c >= 0xE0 && c < 0xF0 ? 2
                  : c >= 0xF0 && c < 0xF5 ? 3
                                          : 4;
    if (more == 4) return false;
    for (size_t k = 1; k <= more; ++k) {
      // The bound is tested first, so a sequence cut off by the end of the text makes it not
      // UTF-8.
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += more + 1;
  }
  return true;
}

// Windows-1252's characters for 0x80..0x9F (0 where it has none; Latin-1's control codes then).
constexpr unsigned short kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string FromWindows1252(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    unsigned c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c < 0xA0 && kWindows1252High[c - 0x80] != 0) c = kWindows1252High[c - 0x80];
    AppendUtf8(c, out);
  }
  return out;
}

std::string FromUtf16(const std::string& bytes, bool big_endian) {
  std::string out;
  auto unit = [&](size_t i) {
    unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8) | b : (b << 8) | a;
  };
  // Starts at 2 to pass over the byte order mark; an odd last byte is dropped.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    unsigned code = unit(i);
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
      unsigned low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half of the pair gives ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
        // U+1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate without its partner becomes U+FFFD, as UTF-8 has no valid form for it.
    AppendUtf8(code >= 0xD800 && code < 0xE000 ? 0xFFFD : code, out);
  }
  return out;
}

// Spaces and tabs at the ends need quotes because libcsv strips them from unquoted fields on
// reading. The comma is the only separator tested, as AppendCsvRow writes no other.
bool NeedsQuotes(const std::string& field) {
  if (field.empty()) return false;
  if (field.front() == ' ' || field.front() == '\t' || field.back() == ' ' ||
      field.back() == '\t') {
    return true;
  }
  return field.find_first_of(",\"\r\n") != std::string::npos;
}

}  // namespace

CsvText DecodeCsvText(const std::string& bytes) {
  CsvText text;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.Utf8 = bytes.substr(3);
  } else if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
    text.Utf8 = FromUtf16(bytes, bytes[0] == '\xFE');
    // UTF-8 is tried before Windows-1252 because the Windows-1252 conversion accepts whatever
    // bytes it gets and so has to come last.
    text.Converted = "UTF-16";
  } else if (IsUtf8(bytes)) {
    text.Utf8 = bytes;
  } else {
    text.Utf8 = FromWindows1252(bytes);
    text.Converted = "Latin-1 (Windows-1252)";
  }
  return text;
}

char DetectSeparator(const std::string& text) {
  int counts[3] = {};
  const char separators[3] = {',', ';', '\t'};
  bool quoted = false;
  for (char c : text) {
    // A doubled quote flips this twice, so the field stays quoted; a line break inside quotes does
    // not end the header.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    for (int k = 0; k < 3; ++k) counts[k] += c == separators[k];
  }
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    // Only a larger count wins, so a tie goes to the earlier separator: "a;b;c,d" counts 1, 2, 0
    // and gives the semicolon, "a;b,c" gives the comma.
    if (counts[k] > counts[best]) best = k;
  }
  return separators[best];
}

const char* SeparatorName(char separator) {
  return separator == ';' ? "semicolons" : separator == '\t' ? "tabs" : "commas";
}

bool ParseCsv(const std::string& text, std::vector<CsvRow>& rows, std::string& error,
              char separator, std::vector<int>* row_lines) {
  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    error = "cannot start the CSV parser";
    return false;
  }
  csv_set_delim(&parser, static_cast<unsigned char>(separator));
  Collector collector{&rows, row_lines, {}};
  // A line at a time, so that each row knows the line it starts on.
  bool ok = true;
  for (size_t at = 0; ok && at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end < text.size() && text[end - 1] == '\r' && text[end] == '\n') ++end;
    size_t length = end - at;
    // While a quoted field runs over several lines the state is not 0, so RowLine stays at the
    // line where the row began.
    if (parser.pstate == 0) collector.RowLine = collector.Line;  // libcsv's ROW_NOT_BEGUN
    // csv_parse returns the number of bytes it consumed, which falls short of length when strict
    // mode meets a misplaced quote.
    ok = csv_parse(&parser, text.data() + at, length, OnField, OnRowEnd, &collector) == length;
    at = end;
    ++collector.Line;
  }
  // Delivers a last row that has no line end; CSV_STRICT_FINI makes it fail when a quote is still
  // open. Rows collected before a failure stay in the caller's vector.
  ok = ok && csv_fini(&parser, OnField, OnRowEnd, &collector) == 0;
  if (!ok) {
    error = "row " + std::to_string(collector.RowLine) +
            ": a quote is never closed, or stands inside a field that is not quoted (fields "
            "separated by " +
            SeparatorName(separator) + "); quote a whole field and double the quotes in it";
  }
  csv_free(&parser);
  return ok;
}

void AppendCsvRow(const CsvRow& fields, std::string& out) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& field = fields[i];
    if (!NeedsQuotes(field)) {
      out += field;
      continue;
    }
    // The worst case: every character is a quote and gets doubled, plus the two outer quotes. a"b
    // reserves 8 bytes and uses 6, so the rest is cut off.
    std::string quoted(field.size() * 2 + 2, '\0');
    size_t written = csv_write(quoted.data(), quoted.size(), field.data(), field.size());
    quoted.resize(written);
    out += quoted;
  }
  out += "\r\n";
}

}  // namespace pelgo_data
