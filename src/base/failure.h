// The one way a fatal condition travels: deep code throws VemoFailure, and
// main() catches it once, so that destructors still flush and close the
// outputs and reap every child before the message is printed.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/messages.h"

// A fatal condition: the line for standard error in one of the fixed forms
// of messages.h, which scripts match, the reason it happened (the system's
// error text, or what a decompressor or the input did), and the exit status.
// Copies share the texts, so that passing a failure between threads (or
// keeping the first one) never needs memory: the memory failures themselves
// are made before they can be needed.
class VemoFailure {
 public:
  VemoFailure(std::string message, int status, std::string reason = {})
      : texts_(std::make_shared<const Texts>(Texts{std::move(message), std::move(reason)})), status_(status) {}

  // The fixed line, with its newline.
  const std::string& message() const { return texts_->message; }
  // Why, without "vemo: " or a newline; empty when the line says it all.
  const std::string& reason() const { return texts_->reason; }
  // What standard error gets: the line, then "vemo: REASON" on a line of its
  // own when there is a reason.
  std::string Text() const;
  int status() const { return status_; }

 private:
  struct Texts {
    std::string message;
    std::string reason;
  };
  std::shared_ptr<const Texts> texts_;
  int status_;
};

// Formats `format` (one "%s", from messages.h) with `arg` and throws it with
// status 1 and `reason`.
[[noreturn]] void Fail(const char* format, std::string_view arg, std::string_view reason = {});
// The same with the system's text for `error` (an errno value) as reason.
[[noreturn]] void FailWithError(const char* format, std::string_view arg, int error);
// The same with a format of two "%s", filled by `first` and `second` in order.
[[noreturn]] void FailNamingBoth(const char* format, std::string_view first, std::string_view second,
                                 std::string_view reason);
// The system's text for an errno value: "No such file or directory".
std::string ErrorText(int error);
// `format` (from messages.h) with each "%s" replaced by the next of `args`.
std::string FormatText(const char* format, std::initializer_list<std::string_view> args);

// Where memory ran out, as the message names it.
enum class MemoryPlace {
  kSequences,  // "Vemo": the sequences, and everything else but the keys' sets
  kKeySets,    // "DejaVuAdd": the sets of keys
};

// The failure of memory that cannot be had in `place`. Allocates nothing.
const VemoFailure& MemoryFailure(MemoryPlace place);
[[noreturn]] void FailOutOfMemory(MemoryPlace place);

// A thread that could not be started (std::thread's std::system_error): the
// memory message, as for any resource the run cannot have, with the reason
// "cannot start a thread: " and the system's text. Allocates its texts.
VemoFailure ThreadFailure(const std::system_error& error);
[[noreturn]] void FailToStartThread(const std::system_error& error);
