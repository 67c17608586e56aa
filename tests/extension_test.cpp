/*
 * Checks three decisions about files: the compression a path's suffix stands for, the compression
 * the first bytes show, and whether a path names an open descriptor. Each has a struct that pairs
 * an input with its expected answer, a parameterized test that makes the call, and a table of
 * cases. The functions are called directly on strings, so no files are opened, and the cases share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "io/compression.h"
#include "io/streams.h"

namespace {

struct ExtensionCase {
  const char* path;
  Compression kind;
};

class ExtensionTest : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTest, KindFollowsTheLastSuffixExactly) {
  EXPECT_EQ(CompressionOf(GetParam().path), GetParam().kind) << GetParam().path;
}

// A suffix counts in all lower or all upper case, never mixed: ".GZ" is gzip, ".Gz" is plain. It
// must end the path, so "reads.gz.fa" and "a.gz " with its blank are plain, and one on a folder,
// as in "dir.gz/reads", says nothing about the file. A name that is nothing but the suffix still
// counts.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExtensionTest,
    testing::Values(ExtensionCase{"reads.fa.gz", Compression::kGzip}, ExtensionCase{"READS.FA.GZ", Compression::kGzip},
                    ExtensionCase{"reads.fa.Gz", Compression::kPlain}, ExtensionCase{"reads.gZ", Compression::kPlain},
                    ExtensionCase{"db.bz2", Compression::kBzip2}, ExtensionCase{"db.bzip2", Compression::kBzip2},
                    ExtensionCase{"db.BZ2", Compression::kBzip2}, ExtensionCase{"db.BZIP2", Compression::kBzip2},
                    ExtensionCase{"db.Bz2", Compression::kPlain}, ExtensionCase{"db.BZip2", Compression::kPlain},
                    ExtensionCase{"db.bz", Compression::kPlain}, ExtensionCase{"db.tgz", Compression::kPlain},
                    ExtensionCase{"db.fa.xz", Compression::kXz}, ExtensionCase{"db.XZ", Compression::kXz},
                    ExtensionCase{"db.Xz", Compression::kPlain}, ExtensionCase{"reads.gz.fa", Compression::kPlain},
                    ExtensionCase{"dir/.gz", Compression::kGzip}, ExtensionCase{".bz2", Compression::kBzip2},
                    ExtensionCase{"dir/.xz", Compression::kXz}, ExtensionCase{"dir.gz/reads", Compression::kPlain},
                    ExtensionCase{"reads", Compression::kPlain}, ExtensionCase{"reads.", Compression::kPlain},
                    ExtensionCase{"", Compression::kPlain}, ExtensionCase{"-", Compression::kPlain},
                    ExtensionCase{"a.gzip", Compression::kPlain}, ExtensionCase{"a.gz ", Compression::kPlain},
                    ExtensionCase{"db.fa.zst", Compression::kZstd}, ExtensionCase{"DB.ZST", Compression::kZstd},
                    ExtensionCase{"db.Zst", Compression::kPlain}, ExtensionCase{"db.zstd", Compression::kPlain},
                    ExtensionCase{"db.zst.fa", Compression::kPlain}));

// The first bytes of some input and the two answers expected for them. The bytes are a std::string
// because a signature may hold a NUL.
struct ContentCase {
  std::string start;
  Compression kind;
  bool could_become;  // more bytes could still make it a signature
};

class ContentTest : public testing::TestWithParam<ContentCase> {};

TEST_P(ContentTest, KindFollowsTheFirstBytes) {
  const ContentCase& c = GetParam();
  EXPECT_EQ(CompressionOfContent(c.start), c.kind);
  // This is true just while the bytes are an unfinished signature, the empty start included. It
  // turns false both when a signature is complete and when a byte rules them all out, so the kind
  // has to be asked for separately.
  EXPECT_EQ(CouldStartSignature(c.start), c.could_become);
}

// "BZh" is undecided until its fourth byte: 9 or 1 makes it bzip2, 0 or x makes it plain. The xz
// signature ends in a NUL, so its cases give their length, and 5 of its 6 bytes are not yet
// enough. Its literal is split after \xfd because the 7 that follows would be read as another hex
// digit. '(' is 0x28, the first byte of zstd's signature, but the A after it settles the case as
// plain.
INSTANTIATE_TEST_SUITE_P(
    Starts, ContentTest,
    testing::Values(ContentCase{"", Compression::kPlain, true}, ContentCase{">a\nACGT\n", Compression::kPlain, false},
                    ContentCase{"\x1f", Compression::kPlain, true}, ContentCase{"\x1f\x8b", Compression::kGzip, false},
                    ContentCase{"\x1f\x8b\x08\x00", Compression::kGzip, false},
                    ContentCase{"\x1f\x8c", Compression::kPlain, false}, ContentCase{"B", Compression::kPlain, true},
                    ContentCase{"BZh", Compression::kPlain, true}, ContentCase{"BZh9", Compression::kBzip2, false},
                    ContentCase{"BZh1", Compression::kBzip2, false}, ContentCase{"BZh0", Compression::kPlain, false},
                    ContentCase{"BZhx", Compression::kPlain, false},
                    ContentCase{std::string("\xfd"
                                            "7zXZ",
                                            5),
                                Compression::kPlain, true},
                    ContentCase{std::string("\xfd"
                                            "7zXZ\0",
                                            6),
                                Compression::kXz, false},
                    ContentCase{std::string("\xfd"
                                            "7zXY\0",
                                            6),
                                Compression::kPlain, false},
                    ContentCase{"\x28\xb5\x2f", Compression::kPlain, true},
                    ContentCase{"\x28\xb5\x2f\xfd", Compression::kZstd, false},
                    ContentCase{"(ACGT", Compression::kPlain, false}));

// A path and the descriptor number it stands for; nullopt means that the path is treated as an
// ordinary file name.
struct DescriptorNameCase {
  const char* path;
  std::optional<int> fd;
};

class DescriptorNameTest : public testing::TestWithParam<DescriptorNameCase> {};

TEST_P(DescriptorNameTest, OnlyExactNamesOfDescriptorsCount) {
  EXPECT_EQ(DescriptorNamed(GetParam().path), GetParam().fd) << GetParam().path;
}

// The number must be written just as the system writes it: "01", "+1" and "1x" are refused, and so
// is 99999999999, which does not fit a 32-bit int. Spelling counts as well: "//dev/stdout" would
// open the same file but is not matched. "/proc/1/fd/1" belongs to the process numbered 1, so it
// is no name for a descriptor of this one.
INSTANTIATE_TEST_SUITE_P(
    Paths, DescriptorNameTest,
    testing::Values(DescriptorNameCase{"/dev/stdin", 0}, DescriptorNameCase{"/dev/stdout", 1},
                    DescriptorNameCase{"/dev/stderr", 2}, DescriptorNameCase{"/dev/fd/0", 0},
                    DescriptorNameCase{"/dev/fd/17", 17}, DescriptorNameCase{"/proc/self/fd/1", 1},
                    DescriptorNameCase{"/proc/self/fd/255", 255}, DescriptorNameCase{"/dev/fd/", std::nullopt},
                    DescriptorNameCase{"/dev/fd/01", std::nullopt}, DescriptorNameCase{"/dev/fd/-1", std::nullopt},
                    DescriptorNameCase{"/dev/fd/+1", std::nullopt}, DescriptorNameCase{"/dev/fd/1x", std::nullopt},
                    DescriptorNameCase{"/dev/fd/99999999999", std::nullopt},
                    DescriptorNameCase{"/dev/stdout.gz", std::nullopt},
                    DescriptorNameCase{"//dev/stdout", std::nullopt}, DescriptorNameCase{"dev/stdout", std::nullopt},
                    DescriptorNameCase{"/proc/1/fd/1", std::nullopt}, DescriptorNameCase{"out.fa", std::nullopt}));

}  // namespace
