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

const VemoFailure& MemoryFailure(const char* where) {
  return std::strcmp(where, "DejaVuAdd") == 0 ? kNoMemoryInSet : kNoMemoryInVemo;
}

void FailOutOfMemory(const char* where) { throw MemoryFailure(where); }
