#include "base/failure.h"

#include <cstring>
#include <utility>

namespace {

// `format` with its first "%s" replaced by `arg`; the rest as it is.
std::string Format(const char* format, std::string_view arg) {
  const char* hole = std::strstr(format, "%s");
  std::string line(format, hole);
  line.append(arg);
  line.append(hole + 2);
  return line;
}

// Made when the program starts, while memory is still to be had.
const VemoFailure kNoMemoryInVemo(Format(msg::kNoMemory, "Vemo"), 1);
const VemoFailure kNoMemoryInSet(Format(msg::kNoMemory, "DejaVuAdd"), 1);

}  // namespace

std::string VemoFailure::Text() const {
  if (reason().empty()) return message();
  std::string text = message();
  const char* hole = std::strstr(msg::kReason, "%s");
  text.append(msg::kReason, hole);
  text.append(reason());
  text.append(hole + 2);
  return text;
}

void Fail(const char* format, std::string_view arg, std::string_view reason) {
  throw VemoFailure(Format(format, arg), 1, std::string(reason));
}

void FailNamingBoth(const char* format, std::string_view first, std::string_view second, std::string_view reason) {
  // The second hole is found in the format, never in `first`, which may hold
  // "%s" itself.
  const char* hole = std::strstr(format, "%s");
  std::string line(format, hole);
  line.append(first);
  line.append(Format(hole + 2, second));
  throw VemoFailure(std::move(line), 1, std::string(reason));
}

void FailWithError(const char* format, std::string_view arg, int error) { Fail(format, arg, ErrorText(error)); }

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r, which may return a static text instead of filling
  // the buffer; unlike strerror, it is safe on any thread.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string FormatText(const char* format, std::initializer_list<std::string_view> args) {
  std::string text;
  const char* at = format;
  for (std::string_view arg : args) {
    const char* hole = std::strstr(at, "%s");
    if (hole == nullptr) break;
    text.append(at, hole);
    text.append(arg);
    at = hole + 2;
  }
  text.append(at);
  return text;
}

const VemoFailure& MemoryFailure(MemoryPlace place) {
  switch (place) {
    case MemoryPlace::kKeySets:
      return kNoMemoryInSet;
    case MemoryPlace::kSequences:
      break;
  }
  return kNoMemoryInVemo;
}

void FailOutOfMemory(MemoryPlace place) { throw MemoryFailure(place); }

VemoFailure ThreadFailure(const std::system_error& error) {
  return {MemoryFailure(MemoryPlace::kSequences).message(), 1, "cannot start a thread: " + error.code().message()};
}

void FailToStartThread(const std::system_error& error) { throw ThreadFailure(error); }
