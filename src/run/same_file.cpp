#include "run/same_file.h"

#include <sys/stat.h>

#include "base/failure.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void CheckOutputIsNoInput(const std::vector<std::string>& inputs, const std::string& output) {
  struct stat out;
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
  for (const std::string& input : inputs) {
    struct stat in;
    if (::stat(input.c_str(), &in) == 0 && SameFile(in, out)) Fail(msg::kOutputIsInput, output);
  }
}

void CheckTableIsNotOutput(const std::string& output, const std::string& table) {
  if (output == table) Fail(msg::kOutputTwice, table);
  struct stat out, tab;
  if (::stat(output.c_str(), &out) == 0 && S_ISREG(out.st_mode) && ::stat(table.c_str(), &tab) == 0 &&
      SameFile(out, tab))
    Fail(msg::kOutputTwice, table);
}
