#include <gtest/gtest.h>

#include "general.h"

namespace {

struct ExtensionCase {
  const char* path;
  int kind;
};

class ExtensionTest : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTest, KindFollowsTheLastSuffixExactly) {
  EXPECT_EQ(GetExtension(GetParam().path), GetParam().kind) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExtensionTest,
    testing::Values(ExtensionCase{"reads.fa.gz", kGzip}, ExtensionCase{"READS.FA.GZ", kGzip},
                    ExtensionCase{"reads.fa.Gz", kPlain}, ExtensionCase{"reads.gZ", kPlain},
                    ExtensionCase{"db.bz2", kBzip2}, ExtensionCase{"db.bzip2", kBzip2},
                    ExtensionCase{"db.BZ2", kBzip2}, ExtensionCase{"db.BZIP2", kBzip2},
                    ExtensionCase{"db.Bz2", kPlain}, ExtensionCase{"db.BZip2", kPlain},
                    ExtensionCase{"db.bz", kPlain}, ExtensionCase{"db.tgz", kPlain},
                    ExtensionCase{"db.fa.xz", kXz}, ExtensionCase{"db.XZ", kXz},
                    ExtensionCase{"db.Xz", kPlain}, ExtensionCase{"reads.gz.fa", kPlain},
                    ExtensionCase{"dir/.gz", kGzip}, ExtensionCase{".bz2", kBzip2},
                    ExtensionCase{"dir/.xz", kXz}, ExtensionCase{"dir.gz/reads", kPlain},
                    ExtensionCase{"reads", kPlain}, ExtensionCase{"reads.", kPlain},
                    ExtensionCase{"", kPlain}, ExtensionCase{"-", kPlain},
                    ExtensionCase{"a.gzip", kPlain}, ExtensionCase{"a.gz ", kPlain},
                    ExtensionCase{"db.fa.zst", kZstd}, ExtensionCase{"DB.ZST", kZstd},
                    ExtensionCase{"db.Zst", kPlain}, ExtensionCase{"db.zstd", kPlain},
                    ExtensionCase{"db.zst.fa", kPlain}));

}  // namespace
