#include "run/progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kQuietSeconds = 1.0;    // short runs show no progress
constexpr double kRedrawSeconds = 0.25;  // at most four lines a second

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

}  // namespace

Progress::Progress(bool enabled, const std::vector<std::string>& labels, size_t first_counted)
    : enabled_(enabled), labels_(labels), first_counted_(first_counted), start_(std::chrono::steady_clock::now()) {}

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
    input_start_ = now;
    input_bytes_ = 0;
  }
  bytes_ += bytes;
  input_bytes_ += bytes;
  if (size < 0) position = input_bytes_;  // a pipe: what it delivered is all we know
  if (now < kQuietSeconds ||
      std::chrono::duration<double>(std::chrono::steady_clock::now() - last_draw_).count() < kRedrawSeconds)
    return;
  last_draw_ = std::chrono::steady_clock::now();
  std::string line = "vemo: [";
  line += std::to_string(input + 1);
  line += '/';
  line += std::to_string(labels_.size());
  line += "] ";
  line += labels_[input];
  if (input < first_counted_) line += " (known)";
  line += ": ";
  line += Bytes(static_cast<double>(position));
  if (size > 0) {
    double done = static_cast<double>(position) / static_cast<double>(size);
    char percent[16];
    std::snprintf(percent, sizeof percent, " (%.0f%%", done * 100);
    line += " of ";
    line += Bytes(static_cast<double>(size));
    line += percent;
    double spent = now - input_start_;
    if (done > 0.01 && spent > 0) {
      line += ", ";
      line += Duration(spent / done - spent);
      line += " left";
    }
    line += ')';
  }
  line += " | ";
  line += Grouped(read_.load(std::memory_order_relaxed));
  line += " records, ";
  line += Grouped(written_.load(std::memory_order_relaxed));
  line += " written, ";
  line += Grouped(dropped_.load(std::memory_order_relaxed));
  line += " dropped | ";
  line += Bytes(static_cast<double>(bytes_) / now);
  line += "/s";
  Draw(line);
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
