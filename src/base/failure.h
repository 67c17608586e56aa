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

// Where memory ran out, as the message names it.
enum class MemoryPlace {
  kSequences,  // "Vemo": the sequences, and everything else but the keys' sets
  kKeySets,    // "DejaVuAdd": the sets of keys
};

// The failure of memory that cannot be had in `place`. Allocates nothing.
const VemoFailure& MemoryFailure(MemoryPlace place);
[[noreturn]] void FailOutOfMemory(MemoryPlace place);

// A place spelled as the word its message shows, for callers that name it
// so: the word is read when the call is compiled, and any other than "Vemo"
// and "DejaVuAdd" does not compile.
class MemoryPlaceWord {
 public:
  consteval MemoryPlaceWord(const char* word) : place_(PlaceNamed(word)) {}
  MemoryPlace place() const { return place_; }

 private:
  static consteval MemoryPlace PlaceNamed(std::string_view word) {
    if (word == "DejaVuAdd") return MemoryPlace::kKeySets;
    if (word != "Vemo") throw "a memory place is Vemo or DejaVuAdd";
    return MemoryPlace::kSequences;
  }

  MemoryPlace place_;
};
inline const VemoFailure& MemoryFailure(MemoryPlaceWord word) { return MemoryFailure(word.place()); }
