// Compression kinds, told by a path's last extension, and the external
// programs that read and write them, found through PATH and run without a
// shell on descriptors we opened, so that no path ever reaches a command line.
#pragma once

#include <string_view>

#include "io/child_process.h"

enum class Compression { kPlain, kGzip, kBzip2, kXz, kZstd };

// Which way bytes go through a compressor.
enum class Direction { kCompress, kDecompress };

// The kind named by the suffix from the last dot of `path`, compared
// exactly (".gz" or ".GZ", never ".Gz"). Never fails.
Compression CompressionOf(std::string_view path);

// Starts the program for `kind` and `direction` with `in` as its standard
// input and `out` as its standard output. An empty owner (not running) when
// no program is found on PATH or it cannot be started.
ChildProcess SpawnCompressor(Compression kind, Direction direction, int in, int out);
