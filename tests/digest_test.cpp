#include <gtest/gtest.h>

#include "digest.h"

namespace {

TEST(DigestTest, MatchesPublishedMd5Values) {
  EXPECT_EQ(DigestText(VemoDigestMD5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(DigestText(VemoDigestMD5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(DigestText(VemoDigestMD5("The quick brown fox jumps over the lazy dog")),
            "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(DigestTest, EveryByteCounts) {
  std::string with_nul("AC\0GT", 5);
  EXPECT_NE(VemoDigestMD5(with_nul), VemoDigestMD5("AC"));
  EXPECT_NE(VemoDigestMD5("ACGT"), VemoDigestMD5("ACGT\r"));
}

}  // namespace
