#include "base/failure.h"

#include <cstring>

namespace {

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

void Fail(const char* format, std::string_view arg) { throw VemoFailure(Format(format, arg), 1); }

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
