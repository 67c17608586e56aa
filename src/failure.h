// Fatal conditions and the exact texts the user sees for them.
//
// Deep code never calls exit(): it throws VemoFailure, which main() catches
// once, so that destructors still flush and close the output and reap every
// compressor before the message is printed and the process ends.
#pragma once

#include <string>
#include <string_view>

namespace msg {
inline constexpr const char* kUsage =
    "Usage: %s -o filename -revcomp file1 [file2 [file3 ...]]\n";
inline constexpr const char* kOpenIn = "GetStreamIn/FATAL error: unable to read file >%s<\n";
// The open-for-writing message says "read", as it always has; scripts match it.
inline constexpr const char* kOpenOut = "GetStreamOut/FATAL error: unable to read file >%s<\n";
inline constexpr const char* kRead = "Vemo/FATAL error: unable to read file >%s<\n";
inline constexpr const char* kWrite = "Vemo/FATAL error: unable to write file >%s<\n";
inline constexpr const char* kOutputIsInput = "Vemo/FATAL error: output file >%s< is also an input\n";
inline constexpr const char* kOutputTwice = "Vemo/FATAL error: output file >%s< is also the cluster table\n";
inline constexpr const char* kNoMemory = "Fatal error: failed to allocate memory in %s\n";
}  // namespace msg

// A fatal condition: the complete line for standard error and the exit status.
struct VemoFailure {
  std::string message;
  int status;
};

// Formats `format` (one "%s") with `arg` and throws it with status 1.
[[noreturn]] void Fail(const char* format, std::string_view arg);

// The failure of memory that cannot be had in the operation `where`.
VemoFailure MemoryFailure(const char* where);

// Reports memory that cannot be had in the operation `where` ("Vemo",
// "DejaVuAdd"). Kind 1 is the only kind there is. Never returns.
[[noreturn]] void VemoError(int kind, const char* where);
