/*
 * Builds fatal messages by splicing text into a format, then throws them.
 */
#include "failure.h"

#include <cstring>

// Only `format` is searched, so a "%s" inside `arg` is kept literally.
void Fail(const char* format, std::string_view arg) {
  const char* hole = std::strstr(format, "%s");
  std::string line(format, hole);
  line.append(arg);
  line.append(hole + 2);
  throw VemoFailure{std::move(line), 1};
}

void VemoError(int kind, const char* where) {
  (void)kind;
  Fail(msg::kNoMemory, where);
}
