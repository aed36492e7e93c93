// The map and route files read by the program's own loaders (LoadAddressMapFrom and
// LoadRoutesFrom, with an observer), so that the same loops, range tests and failure numbers
// apply. Each number keeps where it stood, so that a finding can name its line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelgo_data {

constexpr int kPoints = 121;    // the depot and 120 addresses
constexpr int kMaxCount = 120;  // addresses in one route
constexpr int kRoutes = 4;

// A file's bytes, to find lines and the text of tokens in.
struct SourceText {
  std::string Bytes;
  std::vector<size_t> LineStarts;  // an editor's lines: LF, CR LF or CR ends one
  // 1-based line of the byte at offset.
  int LineAt(size_t offset) const;
};

// One number as the program read it.
struct ReadValue {
  int16_t Value = 0;
  bool Present = false;  // false: end of file or Ctrl-Z, which reads as 0
  std::string Token;     // the token's text
  int Line = 0;          // line of the token, or where the reader stood
  size_t Offset = 0;     // where the token starts
};

enum class FailureKind { None, Open, Number, Range, Read, Close };

// The failure the program would report for the file, and where.
struct FileFailure {
  FailureKind Kind = FailureKind::None;
  int Number = 0;    // the program's failure number; 0 when it reads the file to the end
  std::string What;  // the program's description, after the file's name and line
  int Line = 0;      // the line it names; 0 for the file as a whole
};

struct MapRecord {
  ReadValue Index, X, Y;
  std::string Rest;  // the rest of the line after the third number, which the program skips
};

struct MapFile {
  std::string Path;
  SourceText Source;
  FileFailure Failure;
  std::vector<MapRecord> Records;  // in file order, up to a failing one (not included)
  int16_t X[kPoints] = {};         // as the program stores them
  int16_t Y[kPoints] = {};
  int RecordOf[kPoints];  // the record that set the point last, or -1
  size_t EndOffset = 0;   // where reading stopped: what follows is never read
  bool Failed() const { return Failure.Number != 0; }
};

struct RouteFile {
  std::string Path;
  SourceText Source;
  FileFailure Failure;
  // Per route 1..4: the count as read and each address read, with the rest of its line, up to
  // a failing one (not included).
  ReadValue Count[kRoutes + 1];
  std::string CountRest[kRoutes + 1];
  std::vector<ReadValue> Points[kRoutes + 1];
  std::vector<std::string> PointRest[kRoutes + 1];
  int RoutesRead = 0;  // routes whose count was read without failure
  size_t EndOffset = 0;
  bool Failed() const { return Failure.Number != 0; }
};

// Loaded as LoadAddressMap (then ComputeDistances) and LoadRoutes do, into the program's own
// tables, which start from zero. Both return false when the program would fail (Failure says
// how); what was read before the failure is kept.
bool ReadMapFile(const std::string& path, MapFile& map);
bool ReadRouteFile(const std::string& path, RouteFile& routes);

// The text after the third number of point p's record (its name), trimmed; "" when none.
std::string PointName(const MapFile& map, int p);

// The first word of text, and whether the whole text is numbers by the files' rules (a name
// like that after a record reads as more records put on its line).
bool FirstIsNumber(const std::string& text, std::string& first, bool& all_numbers);

// Whether a word is a number by the files' rules, and its full value before the program keeps
// its low 16 bits.
bool TokenValue(const std::string& token, long long& value);

}  // namespace pelgo_data
