// The merge engine: every input's records in order, each written once per
// distinct key, under the name of its first occurrence. It reads from and
// writes to abstract byte streams; opening files is the caller's.
#pragma once

#include <cstddef>

#include "base/byte_stream.h"
#include "base/stop_signal.h"
#include "merge/input_reader.h"
#include "merge/merge_observer.h"
#include "merge/merge_options.h"
#include "merge/shard.h"

// The blocks a run of `threads` reads in, unless told otherwise. On one
// thread, 256 KiB: a block, parsed in place, keyed and written out, stays
// within the core's second-level cache (1 MiB on this project's AMD
// processor) from its read to its write, where a block of 1 MiB spills out
// of it. With threads, 1 MiB: a piece goes from core to core anyway, and
// smaller ones cost more hand-offs.
size_t BlockBytesFor(int threads);

// The size at which a piece is cut for blocks of `block_bytes`: nearly a
// block. A file gives whole blocks, a BGZF input the whole blocks it
// inflated ahead, which may fall up to one BGZF block (64 KiB) short of one;
// each block then makes a piece of its own, and none is copied onto another.
size_t PieceBytesFor(size_t block_bytes);

// The threads of a run of `threads`: one for each key range's decider
// (KeyRangeCount), and the rest shared (SharedThreadsFor) by the keying of
// batches and the work of the streams (BGZF blocks, large reads), so that
// the run computes on `threads` threads in all, besides the few that read,
// emit, write and watch for signals.
size_t KeyRangeCount(int threads);
int SharedThreadsFor(int threads);
// The deciders' threads, which run the shared jobs while they have nothing
// to decide: the guests of the run's pool (worker_pool.h).
int DeciderThreadsFor(int threads);

// Merges the sources into the sinks, then closes them. Stops with the first
// failure, after writing every record accepted before it, and throws it;
// `stop` also lets a caller stop the run.
void MergeStreams(const MergeSources& sources, const MergeSinks& sinks, const MergeOptions& options, StopSignal& stop,
                  MergeObserver* observer = nullptr);

// The same without known inputs, table or observer.
void MergeStreams(size_t count, const InputOpener& open, ByteSink& out, const MergeOptions& options);
