// What a run checks before it creates any file, so that a run that cannot
// finish fails at once and leaves every file as it was, instead of after
// gigabytes written into outputs that look complete.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

#include "fasta/fastq_parser.h"
#include "io/streams.h"

// Refuses a run whose `written` files (outputs, tables, the statistics
// file), one descriptor each, and the few more a run needs besides (see
// readiness.cpp) do not fit among the descriptors still free under the
// limit (ulimit -n). The GetStreamOut message names the first file written
// that would not have one.
void CheckDescriptorsFor(const std::vector<std::string>& written);

// Whether `extra` descriptors are free besides those CheckDescriptorsFor()
// keeps for a run, with what is open now: for inputs opened before their
// turn, which a run does without when they are not.
bool DescriptorsFreeFor(rlim_t extra);

// Refuses, with the GetStreamIn message and the system's reason, an input
// that names a file that is missing, cannot be opened for reading or is a
// folder; and one whose name gives a kind (.bz2, .xz, .zst) whose program is
// not on PATH. Descriptor names (/dev/stdin, /dev/fd/N), FIFOs and devices
// are left to be opened when reached, as is a kind told by content.
void CheckInputsCanBeOpened(const std::vector<std::string>& paths);

// The format an output is written in, told by its name (or its partitions'
// pattern): FASTQ when it ends in .fq or .fastq (or .FQ, .FASTQ), before a
// compression extension if it has one (nr.fq.gz); FASTA otherwise.
SequenceFormat OutputFormatOf(std::string_view path);

// Refuses, with the message of a FASTA input to a FASTQ output, an input
// that is a regular file whose first line that is not blank starts with
// ">", read decompressed as usual. Descriptor names, FIFOs and devices are
// left to be checked when reached: their bytes can be read only once.
void CheckInputsAreFastq(const std::vector<std::string>& paths, const ClosedDescriptors& closed);
