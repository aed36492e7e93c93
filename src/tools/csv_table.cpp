// libcsv does the quoting rules; this file only collects its fields into rows.
#include "tools/csv_table.h"

#include <csv.h>

namespace pelgo_data {

namespace {

struct Collector {
  std::vector<CsvRow>* Rows;
  CsvRow Current;
};

// libcsv passes a field as a pointer and a length with no terminating zero, so the string is built
// from both.
void OnField(void* data, size_t length, void* context) {
  auto* c = static_cast<Collector*>(context);
  c->Current.emplace_back(data == nullptr ? "" : std::string(static_cast<char*>(data), length));
}

void OnRowEnd(int, void* context) {
  auto* c = static_cast<Collector*>(context);
  // The row is moved out, which leaves Current in an unspecified state; the clear makes it empty
  // for the next row.
  c->Rows->push_back(std::move(c->Current));
  c->Current.clear();
}

// Blanks at either end call for quotes because libcsv drops them from an unquoted field when it is
// read back.
bool NeedsQuotes(const std::string& field) {
  if (field.empty()) return false;
  if (field.front() == ' ' || field.front() == '\t' || field.back() == ' ' ||
      field.back() == '\t') {
    return true;
  }
  return field.find_first_of(",\"\r\n") != std::string::npos;
}

}  // namespace

bool ParseCsv(const std::string& text, std::vector<CsvRow>& rows, std::string& error) {
  size_t start = 0;
  // Left in place, the mark would become part of the first header name and no column would match
  // it.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    error = "cannot start the CSV parser";
    return false;
  }
  Collector collector{&rows, {}};
  size_t length = text.size() - start;
  size_t parsed = csv_parse(&parser, text.data() + start, length, OnField, OnRowEnd, &collector);
  // csv_fini delivers the last row when the text has no final line end, and in strict mode fails
  // on an open quote.
  bool ok = parsed == length && csv_fini(&parser, OnField, OnRowEnd, &collector) == 0;
  if (!ok) {
    // Adding start back counts the byte from the beginning of the text, mark included.
    error = std::string("malformed CSV near byte ") + std::to_string(start + parsed + 1) + ": " +
            csv_strerror(csv_error(&parser));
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
    // The worst case is a field of nothing but quotes: each is doubled, plus the enclosing pair.
    // For a"b the buffer has 8 bytes and 6 are used.
    std::string quoted(field.size() * 2 + 2, '\0');
    size_t written = csv_write(quoted.data(), quoted.size(), field.data(), field.size());
    quoted.resize(written);
    out += quoted;
  }
  out += "\r\n";
}

}  // namespace pelgo_data
