// A BGZF file as BgzfWriter writes it, read back and cut after a failed
// write (merge/cut_back.h). The file is walked from its start by the sizes
// its block headers give, up to the first block that is not whole, so that
// a file cut short in the middle of a block reads as the blocks before it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "io/file_descriptor.h"

// The uncompressed bytes of the BGZF file that `file` reads, from `offset`
// on, as far as its blocks are whole. Throws the memory failure when it
// cannot have a decompressor.
std::unique_ptr<ByteSource> ReadBgzf(FileDescriptor file, uint64_t offset);

// Cuts the BGZF file that `read_fd` reads and `write_fd` writes to its
// first `length` uncompressed bytes (at most what its whole blocks hold):
// the block that holds the cut is written anew with the bytes before it,
// then the end block. Returns how many bytes the file then holds, fewer
// than `length` when a write failed.
uint64_t CutBgzf(int read_fd, int write_fd, uint64_t length);
