// The failure convention every layer stands on: each file operation leaves its failure number in
// IoResult, and CheckFileResult, called right after it, reports the first failure and ends the
// program with it. Whoever knows the file, the operation and the reason describes the failure,
// and the report on standard output is followed by that description on standard error.
#pragma once

namespace pelgo {

// Failure numbers of the program's own (the rest come from the host system's errors).
constexpr int kFileNotFound = 2;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kDiskFull = 101;
constexpr int kInvalidNumber = 106;
constexpr int kWriteProtected = 150;
constexpr int kDeviceFailure = 162;
// A value read from a file lies outside the program's tables.
constexpr int kRangeError = 201;

// Failure number of the first operation that failed since the last CheckFileResult, or 0.
inline int IoResult = 0;

// Records a failure unless an earlier one is still waiting for its check.
void SetIoFailure(int failure);

// Describes the failure waiting for its check ("pelgo.in line 7: malformed number \"1O\"").
// As with the number, the first failure's description is kept: a description while no failure
// waits, or once the waiting one has its description, is dropped.
void DescribeIoFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The description of the failure waiting for its check, or of the last one reported; "" when
// it has none.
const char* IoFailureDetail();

// What a failure number means, in the host system's words ("No such file or directory").
const char* FailureReason(int failure);

// Maps a host errno to a failure number.
int FailureNumberFromErrno(int err);

// Returns when every file operation since the last check succeeded; otherwise writes
// "Runtime error NNN at XXXX:XXXX." to standard output, then "pelgo: " and the failure's
// description to standard error, and ends the program with the failure number as status.
// The location names the call site, so each check in the program reports its own location.
void CheckFileResult(const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Ends the program as Ctrl-Break does at a key read: "^C" and CR LF on standard output, status
// 255. Nothing is saved.
[[noreturn]] void EndWithBreak();

// Location digits for a call site: "XXXX:XXXX".
void FormatFailureLocation(const char* file, int line, char out[10]);

}  // namespace pelgo
