// The one way a fatal condition travels: deep code throws VemoFailure, and
// main() catches it once, so that destructors still flush and close the
// outputs and reap every child before the message is printed.
#pragma once

#include <string>
#include <string_view>

#include "base/messages.h"

// A fatal condition: the complete line for standard error and the exit status.
struct VemoFailure {
  std::string message;
  int status;
};

// Formats `format` (one "%s", from messages.h) with `arg` and throws it with
// status 1.
[[noreturn]] void Fail(const char* format, std::string_view arg);

// The failure of memory that cannot be had in the operation `where`
// ("Vemo" for sequence text and buffers, "DejaVuAdd" for the sets of keys).
VemoFailure MemoryFailure(const char* where);
[[noreturn]] void FailOutOfMemory(const char* where);
