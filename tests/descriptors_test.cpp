// The program started with some of its standard descriptors closed, as a
// daemon or a careless script may start it: the files it opens must not
// take their places, where a compressor's redirections would clobber them.
#include <string>

#include "test_support.h"

namespace {

struct ClosedCase {
  const char* title;
  const char* redirections;
};
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.title; }

class ClosedDescriptorTest : public ProgramTest, public testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedDescriptorTest, CompressedInputAndOutputStayIntact) {
  const std::string records = ">a\nAACC\n>b\nACGT\n";
  WriteCompressed("in.fa.zst", "zstd", records + ">c\nAACC\n");
  WriteCompressed("in.fa.bz2", "bzip2", ">d\nGGGG\n");
  RunResult r = Shell(std::string("\"$VEMO\" -o out.fa.zst --clusters t.tsv.bz2 in.fa.zst in.fa.bz2 ") +
                      GetParam().redirections + "; echo $? > status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("status"), "0\n");
  EXPECT_EQ(ReadCompressed("out.fa.zst", "zstd"), records + ">d\nGGGG\n");
  EXPECT_EQ(ReadCompressed("t.tsv.bz2", "bzip2").substr(0, 4), "file");
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedDescriptorTest,
                         testing::Values(ClosedCase{"Input", "<&-"}, ClosedCase{"Output", ">&-"},
                                         ClosedCase{"InputAndOutput", "<&- >&-"}, ClosedCase{"All", "<&- >&- 2>&-"}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
