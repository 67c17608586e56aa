// Compression kinds, told by a path's last extension or by a stream's first
// bytes. gzip is read and written in this process (gzip_reader.h,
// bgzf_writer.h); the other kinds go through external programs found through
// PATH and run without a shell on descriptors we opened, so that no path ever
// reaches a command line.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/child_process.h"

enum class Compression { kPlain, kGzip, kBzip2, kXz, kZstd };

// Which way bytes go through a compressor.
enum class Direction { kCompress, kDecompress };

// The kind named by the suffix from the last dot of `path`, compared
// exactly (".gz" or ".GZ", never ".Gz"). Never fails.
Compression CompressionOf(std::string_view path);

// The kind whose signature `start` begins with (gzip 1f 8b, bzip2 "BZh" and
// a digit, xz fd "7zXZ" 00, zstd 28 b5 2f fd), or kPlain.
Compression CompressionOfContent(std::string_view start);

// Whether more bytes after `start` could still make it begin with a
// signature: false once it holds one, or cannot be the start of any.
bool CouldStartSignature(std::string_view start);

// Whether `kind` is read and written by an external program.
bool UsesProgram(Compression kind);

// An external compressor: its full path and its argument vector, from its
// own name on. It reads standard input and writes standard output, so no path
// of ours appears here.
struct CompressorCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// The program that serves `kind` in `direction`, found through PATH, told to
// start `threads` threads where it can (xz -T, zstd -T, lbzip2 -n) rather
// than one for every processor. Nothing for a kind that uses no program,
// or when none is found.
std::optional<CompressorCommand> FindCompressor(Compression kind, Direction direction, int threads = 1);

// The programs FindCompressor() looks for, fastest first, as a failure's
// reason names them: "lbzip2, bzip2".
std::string CompressorNames(Compression kind, Direction direction);

// Starts `command` with `in` as its standard input and `out` as its
// standard output (and `diagnostics` as its standard error), in a process
// group of its own, with the signal state the process started with. An
// empty owner (not running), errno telling why, when it cannot be started.
ChildProcess SpawnCompressor(const CompressorCommand& command, Direction direction, int in, int out,
                             int diagnostics = STDERR_FILENO);
