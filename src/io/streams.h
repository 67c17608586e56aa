// Files opened for the merge: plain; gzip, read and written in this process;
// or bzip2, xz and zstd through an external program (see compression.h). The
// kind is the path's last extension; an input whose name gives none is told
// by its first bytes. Every descriptor is close-on-exec. Failures throw
// VemoFailure with the message the user sees.
#pragma once

#include <memory>
#include <string>

#include "io/byte_stream.h"

// Opens `path` for reading, decompressed as its name or else its first bytes
// say, inflating BGZF blocks on up to `threads` threads. Refuses
// directories. Throws the GetStreamIn message when it cannot open the input
// or start its decompressor, the read message when its first bytes cannot
// be read.
std::unique_ptr<ByteSource> OpenInput(const std::string& path, int threads);

// Creates or empties `path` and returns a stream into it, compressed if its
// kind says so; gzip on up to `threads` threads. Throws the GetStreamOut
// message when the file cannot be created or the compressor cannot be
// started.
//
// The stream writes every byte it is given at once (callers write large
// blocks) and reports every write error (a full disk, a reader that went
// away). Destroyed without Close() because the run is failing, it still
// finishes a compressed file, reporting nothing.
std::unique_ptr<ByteSink> OpenOutput(const std::string& path, int threads);
