#include "fasta/input_lead.h"

#include <algorithm>
#include <cstring>

namespace {

// The signatures of the compressed streams an input is told by, which
// should have been decompressed by now: an input compressed twice, or
// named for the wrong kind.
struct Signature {
  std::string_view bytes;
  const char* kind;
};
constexpr Signature kSignatures[] = {
    {"\x1f\x8b", "gzip"},
    {"\xfd\x37\x7a\x58\x5a\x00", "xz"},
    {"\x28\xb5\x2f\xfd", "zstd"},
};

bool IsBzip2(std::string_view start) {
  return start.size() >= 4 && start.substr(0, 3) == "BZh" && start[3] >= '1' && start[3] <= '9';
}

// A byte as it can be read in a message: itself if printable, else a C
// escape.
std::string Shown(char c) {
  switch (c) {
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\'':
      return "\\'";
    case '\\':
      return "\\\\";
    default:
      break;
  }
  if (c >= ' ' && c <= '~') return std::string(1, c);
  const char* digits = "0123456789abcdef";
  auto byte = static_cast<unsigned char>(c);
  return std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
}

}  // namespace

std::string FileAndLine(const char* format, std::string_view file, uint64_t line) {
  std::string text = format;
  size_t name = text.find("%s");
  text.replace(name, 2, file);
  text.replace(text.find("%llu", name + file.size()), 4, std::to_string(line));
  return text;
}

std::string NotAHeaderReason(std::string_view start) {
  for (const Signature& signature : kSignatures)
    if (start.substr(0, signature.bytes.size()) == signature.bytes)
      return std::string("the input looks like ") + signature.kind + "-compressed data";
  if (IsBzip2(start)) return "the input looks like bzip2-compressed data";
  return "the first line that is not blank starts with '" + Shown(start.empty() ? '\0' : start[0]) +
         "', not '>' or '@'";
}

VemoFailure NotAHeaderFailure(std::string_view file, const NotAHeader& refused) {
  return VemoFailure{FileAndLine(msg::kNotAHeader, file, refused.line), 1, NotAHeaderReason(refused.start)};
}

const char* InputLead::Skip(const char* p, const char* end) {
  while (p < end) {
    switch (state_) {
      case State::kLineStart:
      case State::kReturns:
        for (; p < end; ++p) {
          char c = *p;
          if (c == '\n') {
            ++line_;
            returns_ = 0;
            state_ = State::kLineStart;
          } else if (c == '\r') {
            ++returns_;
            state_ = State::kReturns;
          } else if (c == '\0') {
            state_ = State::kDropping;  // the line is blank up to the NUL
            ++p;
            break;
          } else {
            state_ = State::kFound;
            first_ = returns_ > 0 ? '\r' : c;
            // At most all but one: the byte that shows the line is not
            // blank is always kept.
            start_.assign(std::min(returns_, kShown - 1), '\r');
            return p;
          }
        }
        break;
      case State::kDropping: {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (newline == nullptr) return end;
        ++line_;
        returns_ = 0;
        state_ = State::kLineStart;
        p = newline + 1;
        break;
      }
      case State::kFound:
        return p;
    }
  }
  return p;
}

const char* InputLead::Keep(const char* p, const char* end) {
  size_t n = std::min<size_t>(kShown - start_.size(), end - p);
  start_.append(p, n);
  return p + n;
}
