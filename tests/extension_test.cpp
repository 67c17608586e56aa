#include <gtest/gtest.h>

#include "io/compression.h"

namespace {

struct ExtensionCase {
  const char* path;
  Compression kind;
};

class ExtensionTest : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTest, KindFollowsTheLastSuffixExactly) {
  EXPECT_EQ(CompressionOf(GetParam().path), GetParam().kind) << GetParam().path;
}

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

}  // namespace
