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

}  // namespace

void Fail(const char* format, std::string_view arg) { throw VemoFailure{Format(format, arg), 1}; }

VemoFailure MemoryFailure(const char* where) { return VemoFailure{Format(msg::kNoMemory, where), 1}; }

void FailOutOfMemory(const char* where) { throw MemoryFailure(where); }
