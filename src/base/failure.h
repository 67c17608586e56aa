// The one way a fatal condition travels: deep code throws VemoFailure, and
// main() catches it once, so that destructors still flush and close the
// outputs and reap every child before the message is printed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/messages.h"

// A fatal condition: the complete line for standard error and the exit
// status. Copies share the text, so that passing a failure between threads
// (or keeping the first one) never needs memory: the memory failures
// themselves are made before they can be needed.
class VemoFailure {
 public:
  VemoFailure(std::string message, int status)
      : message_(std::make_shared<const std::string>(std::move(message))), status_(status) {}

  const std::string& message() const { return *message_; }
  int status() const { return status_; }

 private:
  std::shared_ptr<const std::string> message_;
  int status_;
};

// Formats `format` (one "%s", from messages.h) with `arg` and throws it with
// status 1.
[[noreturn]] void Fail(const char* format, std::string_view arg);

// The failure of memory that cannot be had in the operation `where`:
// "DejaVuAdd" for the sets of keys, "Vemo" for everything else. Allocates
// nothing.
const VemoFailure& MemoryFailure(const char* where);
[[noreturn]] void FailOutOfMemory(const char* where);
