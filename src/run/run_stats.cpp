/*
 * Tallies, per file, the bytes read and the fates of its records while a merge runs, and turns the
 * tallies into JSON text by plain string building. Read() and Count() add to the entry their file
 * index picks; Json() then walks those entries once, sorting them into known files and inputs and
 * summing the inputs. Text that comes from the command line goes through Quoted(), which relies on
 * Utf8Length() to tell valid sequences from stray bytes. Json() takes no lock, so it must run
 * after the last Read() and Count().
 */
#include "run/run_stats.h"

#include <cstdio>
#include <string_view>

namespace {

// The length of the valid UTF-8 sequence that `text` starts with, or 0 if it
// starts with none (a stray continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF, a sequence cut short).
size_t Utf8Length(std::string_view text) {
  // Unsigned, because the comparisons below would fail for bytes from 0x80 up where char is
  // signed. `text` must not be empty: byte 0 is read unchecked.
  auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Only the second byte's range depends on the lead. After 0xe0, a second byte below 0xa0 would
  // encode less than U+0800, which fits in two bytes; after 0xed, one above 0x9f would give a
  // surrogate (ED A0 80 is U+D800); after 0xf4, one above 0x8f would pass U+10FFFF.
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut short at the end of the text is never read past.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

void AppendEscape(std::string& out, unsigned code) {
  char escaped[16];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  out += escaped;
}

// A JSON string, valid UTF-8: quotes, backslashes and control bytes
// escaped; a byte that is no part of valid UTF-8 (file names need not be
// UTF-8) written as \udcXX, XX its value, as Python's surrogateescape reads
// it, so that os.fsencode() gives the name's bytes back.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t length = Utf8Length(text.substr(i));
      if (length == 0) {
        AppendEscape(out, 0xdc00 + c);
        length = 1;
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // JSON requires escapes below 0x20; DEL (0x7f) is escaped as well, though JSON would allow
        // it bare.
        if (c < 0x20 || c == 0x7f) {
          AppendEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Number(uint64_t value) { return std::to_string(value); }

std::string Bool(bool value) { return value ? "true" : "false"; }

// Members without braces, so that the same text can follow "path" in a file's object or "inputs"
// in the totals.
std::string Counts(const RecordCounts& c, uint64_t bytes) {
  return "\"records\": " + Number(c.read) + ", \"kept\": " + Number(c.kept) +
         ", \"duplicate\": " + Number(c.duplicate) + ", \"known\": " + Number(c.known) +
         ", \"bytes\": " + Number(bytes);
}

}  // namespace

// `paths` is kept by reference and must outlive this object. The entries are all made here, one
// per path, and never resized, so an index stays good for the whole merge.
RunStats::RunStats(const std::vector<std::string>& paths, size_t known_files)
    : paths_(paths), known_files_(known_files), inputs_(paths.size()), start_(std::chrono::steady_clock::now()) {}

void RunStats::Read(size_t input, size_t bytes, uint64_t /*position*/, int64_t /*size*/) {
  // `bytes` is what was read since the last call, not a running total. Read() touches only the
  // bytes and Count() only the counts, so they share no data.
  inputs_[input].bytes += bytes;
}

void RunStats::Count(size_t input, const RecordCounts& counts) {
  RecordCounts& total = inputs_[input].counts;
  total.read += counts.read;
  total.kept += counts.kept;
  total.duplicate += counts.duplicate;
  total.known += counts.known;
}

std::string RunStats::Json(const RunOptions& options) const {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  RecordCounts total;
  uint64_t total_bytes = 0;
  std::string inputs, known;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const Input& input = inputs_[i];
    std::string& list = i < known_files_ ? known : inputs;
    if (!list.empty()) list += ",\n    ";
    list += "{\"path\": " + Quoted(paths_[i]) + ", " + Counts(input.counts, input.bytes) + "}";
    // Known files are listed with their own counts but stay out of the totals: with one known file
    // and two inputs, index 0 is skipped here and the totals cover indexes 1 and 2.
    if (i < known_files_) continue;
    total.read += input.counts.read;
    total.kept += input.counts.kept;
    total.duplicate += input.counts.duplicate;
    total.known += input.counts.known;
    total_bytes += input.bytes;
  }
  std::string known_paths;
  for (const std::string& path : options.known) known_paths += (known_paths.empty() ? "" : ", ") + Quoted(path);
  const MergeOptions& merge = options.merge;
  char wall[32];
  std::snprintf(wall, sizeof wall, "%.3f", seconds);
  auto list = [](const std::string& items) {
    if (items.empty()) return std::string("[]");
    std::string list = "[\n    ";
    list += items;
    list += "\n  ]";
    return list;
  };
  std::string shard = "null";
  // A shard count of 1 is written as null; otherwise index 2 of 8 gives the string "2/8".
  if (merge.shard.count != 1) {
    shard = "\"";
    shard += Number(merge.shard.index);
    shard += '/';
    shard += Number(merge.shard.count);
    shard += '"';
  }
  // VEMO_VERSION is joined at compile time, so it must be a string literal, and it is not escaped.
  std::string json = "{\n  \"program\": \"vemo\",\n  \"version\": \"" VEMO_VERSION "\",\n  \"inputs\": ";
  json += list(inputs);
  json += ",\n  \"known_files\": ";
  json += list(known);
  json += ",\n  \"totals\": {\"inputs\": ";
  json += Number(inputs_.size() - known_files_);
  json += ", ";
  json += Counts(total, total_bytes);
  json += "},\n  \"options\": {\"output\": ";
  json += Quoted(options.output);
  json += ", \"revcomp\": ";
  json += Bool(merge.revcomp);
  json += ", \"threads\": ";
  json += Number(static_cast<uint64_t>(merge.threads));
  json += ", \"clusters\": ";
  json += options.clusters.empty() ? std::string("null") : Quoted(options.clusters);
  json += ", \"known\": [";
  json += known_paths;
  json += "], \"shard\": ";
  json += shard;
  json += ", \"partitions\": ";
  json += options.partitions == 0 ? std::string("null") : Number(options.partitions);
  json += ", \"full_header\": ";
  json += Bool(merge.full_header);
  json += ", \"unique_names\": ";
  json += Bool(merge.unique_names);
  json += ", \"paired\": ";
  json += Bool(merge.paired);
  json += "},\n  \"wall_seconds\": ";
  json += wall;
  json += "\n}\n";
  return json;
}
