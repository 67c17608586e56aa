// Every fixed text the user sees, in one place, so that tests and scripts
// compare exact strings. Each holds one "%s" (see Fail() in failure.h),
// except the usage line, which is printf'ed with the program's name, the
// FASTQ line, which also holds a line number (see fastq_parser.h), and the
// line of two outputs that are one file, which names both (FailNamingBoth()),
// and the reasons with more than one "%s", filled by FormatText().
#pragma once

namespace msg {
inline constexpr const char* kUsage = "Usage: %s -o filename -revcomp file1 [file2 [file3 ...]]\n";
// What a malformed value was expected to be, written before the usage line,
// with the program's name and the value given.
inline constexpr const char* kBadThreads = "%s: --threads takes a whole number from 1 to 256, not '%s'\n";
inline constexpr const char* kBadShard =
    "%s: --shard takes I/N, N a whole number from 1 to 65536 and I one from 1 to N, not '%s'\n";
inline constexpr const char* kBadPartitions = "%s: --partitions takes a whole number from 1 to 1024, not '%s'\n";
inline constexpr const char* kNoPartitionMark =
    "%s: with --partitions, %s needs a '%%' where the partition's number goes, not '%s'\n";
inline constexpr const char* kOddMates =
    "%s: --paired takes the inputs as mates in order, an even number of them, not %zu\n";
inline constexpr const char* kOddKnownMates =
    "%s: with --paired, the known files are mates in order, an even number of them, not %zu\n";
inline constexpr const char* kNoMateMark =
    "%s: with --paired, -o needs a '%%' where the mate's number goes, not '%s'\n";
inline constexpr const char* kNoPartitionAndMateMarks =
    "%s: with --paired and --partitions, -o needs a '%%' for the partition's number, then one for the mate's, not "
    "'%s'\n";
inline constexpr const char* kShardAndPartitions = "%s: --shard and --partitions cannot be given together\n";
inline constexpr const char* kNoOutput = "%s: no output file: give one with -o FILE\n";
inline constexpr const char* kVersion = "vemo %s\n";
inline constexpr const char* kOpenIn = "GetStreamIn/FATAL error: unable to read file >%s<\n";
// The open-for-writing message says "read", as it always has; scripts match it.
inline constexpr const char* kOpenOut = "GetStreamOut/FATAL error: unable to read file >%s<\n";
inline constexpr const char* kRead = "Vemo/FATAL error: unable to read file >%s<\n";
inline constexpr const char* kWrite = "Vemo/FATAL error: unable to write file >%s<\n";
inline constexpr const char* kOutputIsInput = "Vemo/FATAL error: output file >%s< is also an input\n";
inline constexpr const char* kOutputTwice = "Vemo/FATAL error: output file >%s< is also the cluster table\n";
inline constexpr const char* kStatsIsOutput = "Vemo/FATAL error: statistics file >%s< is also an output\n";
inline constexpr const char* kStatsIsInput = "Vemo/FATAL error: statistics file >%s< is also an input\n";
// Two outputs, or two tables, that are one file: the later name, then the
// earlier.
inline constexpr const char* kOutputIsOutput = "Vemo/FATAL error: output file >%s< is also output file >%s<\n";
// With --partitions, a name inherited from before the run could not be known.
inline constexpr const char* kPartitionedUnnamed =
    "Vemo/FATAL error: the first record of file >%s< has no name of its own, so with --partitions its name would "
    "depend on the files before it\n";
inline constexpr const char* kInterrupted = "Vemo/FATAL error: interrupted\n";
inline constexpr const char* kMalformedFastq = "Vemo/FATAL error: malformed FASTQ in file >%s< at line %llu\n";
inline constexpr const char* kNotAHeader =
    "Vemo/FATAL error: file >%s< does not start with a FASTA or FASTQ header (line %llu)\n";
// With --paired, inputs from --inputs-from lists that make an odd count.
inline constexpr const char* kOddMatesListed = "Vemo/FATAL error: --paired needs an even number of inputs, not %s\n";
inline constexpr const char* kWhyOddMates = "the inputs are mates in order: mate 1, then mate 2, of each pair";
// A FASTA input where the output is FASTQ.
inline constexpr const char* kFastaForFastq =
    "Vemo/FATAL error: file >%s< is FASTA, so its records cannot be written to a FASTQ output\n";
// With --paired: a mate's file that ends before the other's, named first,
// then the other and the line of its record without a mate.
inline constexpr const char* kMateMissing =
    "Vemo/FATAL error: file >%s< ends before its mate >%s<, whose record at line %llu has no mate\n";
// Two mates of other names: each file with the line of its record.
inline constexpr const char* kMatesDiffer =
    "Vemo/FATAL error: the mates at line %llu of file >%s< and line %llu of file >%s< have different names\n";
inline constexpr const char* kNoMemory = "Fatal error: failed to allocate memory in %s\n";
// The line after a failure's own that says why: the system's error text or
// what a decompressor, compressor or input did.
inline constexpr const char* kReason = "vemo: %s\n";

// Reasons, the text after "vemo: " on the line after a failure's own.
// A program looked for: its candidates, "lbzip2, bzip2".
inline constexpr const char* kNotOnPath = "%s not found on PATH";
// A standard descriptor named by a path ("standard input").
inline constexpr const char* kClosedAtStart = "%s was closed when vemo started";
inline constexpr const char* kDescriptorNotOpen = "descriptor %s is not open";
inline constexpr const char* kDescriptorReadOnly = "descriptor %s is open for reading only";
inline constexpr const char* kCutWhileRead = "the file got shorter while it was read";
// How a decompressor or compressor ended: its name, then the number.
inline constexpr const char* kChildExited = "%s exited with status %s";
inline constexpr const char* kChildKilled = "%s was killed by signal %s";
inline constexpr const char* kChildLost = "%s could not be waited for: %s";
inline constexpr const char* kChildLeftInput = "%s ended before it had read its whole input";
inline constexpr const char* kBzip2Trailing = "bytes after the last bzip2 stream are no bzip2 stream";
inline constexpr const char* kGzipCut = "gzip stream ends before its end";
inline constexpr const char* kGzipCrc = "gzip data is corrupt (CRC mismatch)";
inline constexpr const char* kGzipLength = "gzip data is corrupt (length mismatch)";
inline constexpr const char* kGzipCorrupt = "gzip data is corrupt (invalid deflate data)";
inline constexpr const char* kGzipHeader = "gzip data is corrupt (invalid member header)";
inline constexpr const char* kGzipTrailing = "bytes after the last gzip member are no gzip member";
inline constexpr const char* kGzipNone = "the file holds no gzip member";
// A signal's name: "SIGINT".
inline constexpr const char* kInterruptedBy = "interrupted by %s";
inline constexpr const char* kInterruptedTwice = "interrupted twice";
// The outputs a second signal left: "out.fa.xz", "a.fa, b.fa and 3 more".
inline constexpr const char* kAbandoned = "interrupted twice: %s abandoned, left incomplete";
inline constexpr const char* kAndMore = "%s and %s more";
// On a terminal, at the first signal: the outputs still being finished.
inline constexpr const char* kFinishingOne = "vemo: interrupted, finishing %s (Ctrl-C again to abandon it)";
inline constexpr const char* kFinishingMany = "vemo: interrupted, finishing %s (Ctrl-C again to abandon them)";
// Reasons of the FASTQ output and of pairs.
inline constexpr const char* kWhyFastaForFastq = "its records have no qualities: a FASTQ output needs FASTQ inputs";
inline constexpr const char* kWhyMateMissing = "every record of a mate's file needs one in the other, in order";
// Then the two names, each in quotes, and kWhyMateNamesEnd.
inline constexpr const char* kWhyMateNames = "the names ";
inline constexpr const char* kWhyMateNamesEnd = " differ, once a trailing /1 and /2 are dropped";
inline constexpr const char* kWhyPartitionedUnnamed = "its first records come before any header with a name";
inline constexpr const char* kWhyUnread = "%s exited before reading everything written to it";
}  // namespace msg
