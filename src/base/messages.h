// Every fixed text the user sees, in one place, so that tests and scripts
// compare exact strings. Each holds one "%s" (see Fail() in failure.h),
// except the usage line, which is printf'ed with the program's name, and the
// FASTQ line, which also holds a line number (see fastq_parser.h).
#pragma once

namespace msg {
inline constexpr const char* kUsage = "Usage: %s -o filename -revcomp file1 [file2 [file3 ...]]\n";
inline constexpr const char* kOpenIn = "GetStreamIn/FATAL error: unable to read file >%s<\n";
// The open-for-writing message says "read", as it always has; scripts match it.
inline constexpr const char* kOpenOut = "GetStreamOut/FATAL error: unable to read file >%s<\n";
inline constexpr const char* kRead = "Vemo/FATAL error: unable to read file >%s<\n";
inline constexpr const char* kWrite = "Vemo/FATAL error: unable to write file >%s<\n";
inline constexpr const char* kOutputIsInput = "Vemo/FATAL error: output file >%s< is also an input\n";
inline constexpr const char* kOutputTwice = "Vemo/FATAL error: output file >%s< is also the cluster table\n";
inline constexpr const char* kMalformedFastq = "Vemo/FATAL error: malformed FASTQ in file >%s< at line %llu\n";
inline constexpr const char* kNoMemory = "Fatal error: failed to allocate memory in %s\n";
}  // namespace msg
