#include "run/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/failure.h"
#include "base/messages.h"

namespace {

constexpr double kQuietSeconds = 1.0;    // short runs show no progress
constexpr double kRedrawSeconds = 0.25;  // at most four lines a second
constexpr size_t kAssumedColumns = 80;   // when the terminal does not say
constexpr std::string_view kEllipsis = "...";

std::string Bytes(double bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// 1234567 as "1,234,567".
std::string Grouped(size_t value) {
  std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string Duration(double seconds) {
  long long whole = std::llround(seconds);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", share * 100);
  return text;
}

// One thing the terminal shows: a character or an escape, and its columns.
struct Glyph {
  std::string text;
  size_t width;
};
using Glyphs = std::vector<Glyph>;

Glyph ByteEscape(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return {text, 4};
}

// The length of the UTF-8 sequence at `p` and its code point, or 0 if the
// bytes there are no well-formed sequence.
size_t DecodeUtf8(const unsigned char* p, const unsigned char* end, char32_t& code) {
  unsigned char lead = p[0];
  size_t length;
  char32_t low;  // the smallest code point of that length, against overlong forms
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f, low = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f, low = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07, low = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3f);
  }
  if (code < low || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

bool IsHiddenControl(char32_t code) {
  return (code >= 0x80 && code <= 0x9f) || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
         (code >= 0x2066 && code <= 0x2069);
}

Glyph AsciiGlyph(unsigned char byte) {
  switch (byte) {
    case '\033':
      return {"\\e", 2};
    case '\t':
      return {"\\t", 2};
    case '\n':
      return {"\\n", 2};
    case '\r':
      return {"\\r", 2};
    case '\\':
      return {"\\\\", 2};
    default:
      if (byte < 0x20 || byte == 0x7f) return ByteEscape(byte);
      return {std::string(1, static_cast<char>(byte)), 1};
  }
}

// Adds what the bytes of `text` show as.
void AppendShown(Glyphs& glyphs, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      glyphs.push_back(AsciiGlyph(*p++));
      continue;
    }
    char32_t code;
    size_t length = DecodeUtf8(p, end, code);
    if (length == 0) {
      glyphs.push_back(ByteEscape(*p++));
    } else if (IsHiddenControl(code)) {
      for (size_t i = 0; i < length; ++i) glyphs.push_back(ByteEscape(*p++));
    } else {
      // Wide (East Asian, emoji) characters start at U+1100; counting every
      // one from there as two columns may waste some, never wraps.
      glyphs.push_back({std::string(reinterpret_cast<const char*>(p), length), code < 0x1100 ? size_t{1} : size_t{2}});
      p += length;
    }
  }
}

// Adds text known to be printable ASCII.
void AppendPlain(Glyphs& glyphs, std::string_view text) {
  for (char c : text) glyphs.push_back({std::string(1, c), 1});
}

size_t Width(const Glyphs& glyphs) {
  size_t width = 0;
  for (const Glyph& glyph : glyphs) width += glyph.width;
  return width;
}

// `name` in at most `room` columns, cut in its middle, where the start and
// the end of a path say the most.
Glyphs ShortenMiddle(const Glyphs& name, size_t room) {
  if (Width(name) <= room) return name;
  Glyphs shortened;
  if (room <= kEllipsis.size()) {
    AppendPlain(shortened, kEllipsis.substr(0, room));
    return shortened;
  }
  size_t budget = room - kEllipsis.size();
  size_t head_room = budget / 2, tail_room = budget - head_room;
  size_t head = 0, width = 0;
  while (head < name.size() && width + name[head].width <= head_room) width += name[head++].width;
  size_t tail = name.size();
  width = 0;
  while (tail > head && width + name[tail - 1].width <= tail_room) width += name[--tail].width;
  shortened.assign(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(head));
  AppendPlain(shortened, kEllipsis);
  shortened.insert(shortened.end(), name.begin() + static_cast<std::ptrdiff_t>(tail), name.end());
  return shortened;
}

// The glyphs' text, cut after `limit` columns.
std::string Join(const Glyphs& glyphs, size_t limit) {
  std::string text;
  size_t width = 0;
  for (const Glyph& glyph : glyphs) {
    if (width + glyph.width > limit) break;
    width += glyph.width;
    text += glyph.text;
  }
  return text;
}

// The fields of a progress line after the name, in the order they appear.
enum Field { kPosition, kEstimate, kRecords, kCounts, kRate, kFields };

}  // namespace

std::string TerminalText(std::string_view text) {
  Glyphs glyphs;
  AppendShown(glyphs, text);
  std::string shown;
  for (const Glyph& glyph : glyphs) shown += glyph.text;
  return shown;
}

std::string ProgressLine(const ProgressState& state, size_t columns) {
  size_t limit = columns > 1 ? columns - 1 : 0;
  std::string counter = '[' + std::to_string(state.input + 1) + '/' + std::to_string(state.inputs) + "] ";
  Glyphs name;
  AppendShown(name, state.label);
  std::string tag = state.known ? " (known)" : "";
  std::string fields[kFields];
  fields[kPosition] = ": " + Bytes(static_cast<double>(state.position));
  if (state.size >= 0) {
    fields[kPosition] += " of " + Bytes(static_cast<double>(state.size));
    if (state.run_done < 0 && state.size > 0)
      fields[kPosition] += " (" + Percent(static_cast<double>(state.position) / static_cast<double>(state.size)) + ')';
  }
  if (state.run_done >= 0) {
    fields[kEstimate] = " | total " + Percent(state.run_done);
    if (state.seconds_left >= 0) fields[kEstimate] += ", " + Duration(state.seconds_left) + " left";
  }
  fields[kRecords] = " | " + Grouped(state.records) + " records";
  fields[kCounts] = ", " + Grouped(state.written) + " written, " + Grouped(state.dropped) + " dropped";
  fields[kRate] = " | " + Bytes(state.bytes_per_second) + "/s";

  // From the fullest line down: how many fields are shown, in the order of
  // importance, how narrow the name may get for them, and whether the line
  // starts with the program's name (the least needed on the terminal that
  // started it).
  struct Choice {
    int fields;
    size_t least_name;
    bool named;
  };
  static constexpr Field kImportance[] = {kEstimate, kRecords, kPosition, kCounts, kRate};
  static constexpr Choice kChoices[] = {{5, 20, true}, {4, 20, true}, {3, 20, true},
                                        {2, 20, true}, {1, 20, true}, {1, 8, false}};
  constexpr std::string_view kProgram = "vemo: ";
  size_t name_width = Width(name);
  Choice chosen{0, 0, true};
  for (const Choice& choice : kChoices) {
    size_t width = (choice.named ? kProgram.size() : 0) + counter.size() + tag.size();
    for (int i = 0; i < choice.fields; ++i) width += fields[kImportance[i]].size();
    if (width <= limit && limit - width >= std::min(name_width, choice.least_name)) {
      chosen = choice;
      break;
    }
  }
  bool shown[kFields] = {};
  size_t width = (chosen.named ? kProgram.size() : 0) + counter.size() + tag.size();
  for (int i = 0; i < chosen.fields; ++i) {
    shown[kImportance[i]] = true;
    width += fields[kImportance[i]].size();
  }
  Glyphs line;
  if (chosen.named) AppendPlain(line, kProgram);
  AppendPlain(line, counter);
  Glyphs shortened = ShortenMiddle(name, limit > width ? limit - width : 0);
  line.insert(line.end(), shortened.begin(), shortened.end());
  AppendPlain(line, tag);
  for (int field = 0; field < kFields; ++field) {
    if (shown[field]) AppendPlain(line, fields[field]);
  }
  return Join(line, limit);  // cut only where even the name finds no room
}

std::string FinishingLine(const std::vector<std::string>& outputs, size_t columns) {
  size_t limit = columns > 1 ? columns - 1 : 0;
  std::string_view format = outputs.size() == 1 ? msg::kFinishingOne : msg::kFinishingMany;
  size_t hole = format.find("%s");
  Glyphs before, after;
  AppendPlain(before, format.substr(0, hole));
  AppendPlain(after, format.substr(hole + 2));
  std::vector<Glyphs> names(outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) AppendShown(names[i], outputs[i]);
  // The names shown, and what says how many are not.
  auto listed = [&](size_t shown, const Glyphs& first) {
    Glyphs line = before;
    line.insert(line.end(), first.begin(), first.end());
    for (size_t i = 1; i < shown; ++i) {
      AppendPlain(line, ", ");
      line.insert(line.end(), names[i].begin(), names[i].end());
    }
    if (shown < names.size()) {
      std::string more = FormatText(msg::kAndMore, {"", std::to_string(names.size() - shown)});
      AppendPlain(line, more);
    }
    line.insert(line.end(), after.begin(), after.end());
    return line;
  };
  for (size_t shown = names.size(); shown >= 1; --shown) {
    Glyphs line = listed(shown, names[0]);
    if (Width(line) <= limit) return Join(line, limit);
  }
  // One name, shortened in its middle to the room the rest leaves.
  size_t rest = Width(listed(1, {}));
  size_t room = limit > rest ? std::max(limit - rest, size_t{8}) : size_t{8};
  return Join(listed(1, ShortenMiddle(names[0], room)), limit);
}

size_t TerminalColumns() {
  struct winsize window;
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 ? window.ws_col : kAssumedColumns;
}

double RunDone(const std::vector<int64_t>& sizes, size_t input, uint64_t position) {
  if (input >= sizes.size()) return -1;
  double done = 0, total = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] < 0) return -1;
    total += static_cast<double>(sizes[i]);
    if (i < input) done += static_cast<double>(sizes[i]);
  }
  done += std::min(static_cast<double>(position), static_cast<double>(sizes[input]));
  return total > 0 ? done / total : 1;
}

std::vector<int64_t> FileSizes(const std::vector<std::string>& paths) {
  std::vector<int64_t> sizes;
  sizes.reserve(paths.size());
  for (const std::string& path : paths) {
    struct stat info;
    sizes.push_back(::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1);
  }
  return sizes;
}

Progress::Progress(bool enabled, const std::vector<std::string>& labels, size_t first_counted,
                   std::vector<int64_t> sizes)
    : enabled_(enabled),
      labels_(labels),
      first_counted_(first_counted),
      sizes_(std::move(sizes)),
      start_(std::chrono::steady_clock::now()) {
  sizes_.resize(labels_.size(), -1);
}

Progress::~Progress() {
  if (drawn_) Draw("");
}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Read(size_t input, size_t bytes, uint64_t position, int64_t size) {
  if (!enabled_) return;
  double now = Seconds();
  if (input != input_) {
    input_ = input;
    input_bytes_ = 0;
  }
  bytes_ += bytes;
  input_bytes_ += bytes;
  if (size < 0) position = input_bytes_;            // a pipe: what it delivered is all we know
  if (input < sizes_.size()) sizes_[input] = size;  // as it is now, if it changed since
  if (now < kQuietSeconds ||
      std::chrono::duration<double>(std::chrono::steady_clock::now() - last_draw_).count() < kRedrawSeconds)
    return;
  last_draw_ = std::chrono::steady_clock::now();
  ProgressState state;
  state.input = input;
  state.inputs = labels_.size();
  state.label = labels_[input];
  state.known = input < first_counted_;
  state.position = position;
  state.size = size;
  state.run_done = RunDone(sizes_, input, position);
  if (state.run_done > 0.01) state.seconds_left = now / state.run_done - now;
  state.records = read_.load(std::memory_order_relaxed);
  state.written = written_.load(std::memory_order_relaxed);
  state.dropped = dropped_.load(std::memory_order_relaxed);
  state.bytes_per_second = static_cast<double>(bytes_) / now;
  // Asked at every redraw, so a resized terminal is followed at once.
  Draw(ProgressLine(state, TerminalColumns()));
}

void Progress::Summarize() {
  if (!enabled_) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", Seconds());
  size_t inputs = labels_.size() - first_counted_;
  std::string line = "vemo: ";
  line += Grouped(inputs);
  line += inputs == 1 ? " input, " : " inputs, ";
  line += Grouped(read_);
  line += " records read, ";
  line += Grouped(written_);
  line += " written, ";
  line += Grouped(dropped_);
  line += " dropped, ";
  line += Bytes(static_cast<double>(bytes_));
  line += ", ";
  line += seconds;
  line += '\n';
  Draw(line);
  drawn_ = false;
}

void Progress::Draw(const std::string& line) {
  // Carriage return and erase-line redraw in place; the summary ends the line.
  std::string text = "\r\033[K" + line;
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;  // a terminal that cannot be written to is no reason to fail
  drawn_ = !line.empty() && line.back() != '\n';
}
