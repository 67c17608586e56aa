// Files opened for the merge: plain; gzip, read and written in this process;
// or bzip2, xz and zstd through an external program (see compression.h). The
// kind is the path's last extension; an input whose name gives none is told
// by its first bytes. Every descriptor is close-on-exec. Failures throw
// VemoFailure with the message the user sees.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/stop_signal.h"
#include "base/worker_pool.h"
#include "io/compression.h"
#include "io/file_descriptor.h"
#include "io/stretch_reader.h"

// The standard descriptors (0, 1, 2) that were closed when the program
// started. main() opens /dev/null on them so that no file of ours lands
// there; a path naming one of them must not reach that /dev/null.
struct ClosedDescriptors {
  std::array<bool, 3> standard{};

  bool IsClosed(int fd) const { return fd >= 0 && fd <= 2 && standard[static_cast<size_t>(fd)]; }
};

// The descriptor a path names without naming a file: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N, exactly so
// written. Nothing for any other path.
std::optional<int> DescriptorNamed(const std::string& path);

// The threads a stream may use: the run's shared pool, for what is done in
// this process (BGZF blocks, large reads), and how many an external
// compressor is told to start (xz -T, zstd -T, lbzip2 -n).
struct StreamThreads {
  WorkerPool* pool = nullptr;  // none: the caller's thread alone
  int programs = 1;
};

// What reads a run's large plain files in stretches at once on the threads
// of `pool`, when a run of `threads` has threads for them (none otherwise).
std::unique_ptr<StretchReader> StretchReaderFor(int threads, WorkerPool& pool);

// Opens `path` for reading, decompressed as its name or else its first bytes
// say, inflating BGZF blocks on the threads of `threads.pool`; a large plain
// file is read through `stretches`, if given, which must outlive the input. Refuses
// directories and closed standard descriptors. Throws the GetStreamIn
// message when it cannot open the input or start its decompressor, the read
// message when its first bytes cannot be read; each with its reason.
//
// With `stop`, which must outlive the input, every read that may wait on a
// writer (a FIFO, a pipe, a decompressor reading one) also waits on the
// stop, and once the run has stopped any read throws the stop's failure.
// A FIFO is opened without waiting for its writer.
std::unique_ptr<ByteSource> OpenInput(const std::string& path, StreamThreads threads,
                                      const ClosedDescriptors& closed = {}, StretchReader* stretches = nullptr,
                                      const StopSignal* stop = nullptr);

// An output resolved before anything is created: its kind, the program that
// will compress it, and the descriptor it names, if any, already duplicated.
struct OutputPlan {
  std::string path;
  Compression kind = Compression::kPlain;
  std::optional<CompressorCommand> compressor;
  FileDescriptor descriptor;
};

// Resolves `path` as an output, creating and changing nothing; its
// compressor, if a program, is told to start `threads` threads. Throws the
// GetStreamOut message for an empty path, a descriptor name whose
// descriptor is closed or not open for writing, or a kind whose program is
// not on PATH.
OutputPlan PlanOutput(const std::string& path, const ClosedDescriptors& closed = {}, int threads = 1);

// Opens the planned output and returns a stream into it; gzip is compressed
// on the threads of `pool`, if given, which must outlive the stream, and
// on the caller's alone otherwise. A descriptor name is written through the
// descriptor itself, so that one opened for appending appends. A path is
// created if missing; a regular file is emptied, anything else (a FIFO, a
// terminal, a device) is opened as it is. Throws the GetStreamOut message
// when the file cannot be opened or the compressor cannot be started. With
// `stop`, a FIFO that has no reader yet is waited for beside the stop, whose
// failure is thrown if it comes first.
//
// The stream writes every byte it is given at once (callers write large
// blocks) and reports every write error (a full disk, a file-size limit, a
// reader that went away) with its reason. Destroyed without Close() because
// the run is failing, it still finishes a compressed file, reporting
// nothing. A gzip file whose write failed is cut back to its whole members,
// a valid gzip file still.
std::unique_ptr<ByteSink> OpenOutput(OutputPlan plan, WorkerPool* pool, const StopSignal* stop = nullptr);

// The paths of the outputs opened anywhere in the process and not yet
// finished, in the order they were opened: those a stop is finishing, or
// that a second signal would leave incomplete.
std::vector<std::string> OutputsBeingWritten();
