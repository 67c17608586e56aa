// A regular file read in stretches at once gives exactly what one pread()
// of the whole would: the same bytes, the same count at the end of the
// file, and the failure of any stretch.
#include "io/stretch_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/pages.h"
#include "io/file_descriptor.h"

namespace {

std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
  return bytes;
}

// A file that holds `bytes` and is gone once closed; null if none could be
// made.
std::FILE* TemporaryFileOf(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

TEST(StretchReaderTest, ReadsWhatOneReadWouldAtEveryLengthAndEnd) {
  constexpr size_t kStretched = StretchReader::kStretchedFrom;
  const std::string file_bytes = Pattern(3 * kStretched + 777);
  std::FILE* file = TemporaryFileOf(file_bytes);
  ASSERT_NE(file, nullptr);
  const size_t end = file_bytes.size();
  // Two threads: with three helpers, the reader reads a stretch no thread
  // has taken itself.
  WorkerPool workers(2);
  for (size_t helpers : {0, 1, 2, 3}) {
    StretchReader reader(workers, helpers);
    struct Case {
      std::string title;
      size_t offset, length;
    };
    std::vector<Case> cases = {
        {"short, read whole", 10, 1000},           {"just too short to stretch", 0, kStretched - 1},
        {"the shortest stretched", 0, kStretched}, {"stretched, at an odd offset", 12345, 2 * kStretched + 3},
        {"at the end", end, 2 * kStretched},       {"past the end", end + 5000, 2 * kStretched},
    };
    // The file ends just before, at and just after the end of every stretch.
    const size_t length = 2 * kStretched + 4096;
    const size_t stretch = length / (helpers + 1) / kPageBytes * kPageBytes;
    for (size_t boundary = 1; boundary <= helpers + 1; ++boundary) {
      size_t ends_at = boundary == helpers + 1 ? length : stretch * boundary;
      for (size_t shift : {ends_at - 1, ends_at, ends_at + 1})
        cases.push_back({"the end " + std::to_string(shift) + " bytes in", end - shift, length});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.title + ", " + std::to_string(helpers) + " helpers");
      std::string buffer(c.length, '\xee');
      ssize_t got = reader.ReadAt(::fileno(file), buffer.data(), c.length, static_cast<off_t>(c.offset));
      std::string expected = c.offset < end ? file_bytes.substr(c.offset, c.length) : "";
      ASSERT_EQ(got, static_cast<ssize_t>(expected.size()));
      EXPECT_TRUE(buffer.compare(0, expected.size(), expected) == 0);
    }
    // The helpers serve any file: the next input of a run is another.
    const std::string other_bytes = Pattern(2 * kStretched + 5).substr(3);
    std::FILE* other = TemporaryFileOf(other_bytes);
    ASSERT_NE(other, nullptr);
    std::string buffer(4 * kStretched, '\xee');
    ASSERT_EQ(reader.ReadAt(::fileno(other), buffer.data(), buffer.size(), 0),
              static_cast<ssize_t>(other_bytes.size()));
    EXPECT_TRUE(buffer.compare(0, other_bytes.size(), other_bytes) == 0);
    std::fclose(other);
  }
  std::fclose(file);
}

TEST(StretchReaderTest, FailsWithTheErrorOfTheRead) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // A descriptor open for writing only: every read of it fails.
  FileDescriptor write_only(::open(("/proc/self/fd/" + std::to_string(::fileno(file))).c_str(), O_WRONLY));
  ASSERT_TRUE(write_only.IsOpen());
  ASSERT_EQ(::ftruncate(write_only.Get(), 4 * StretchReader::kStretchedFrom), 0);
  WorkerPool workers(2);
  StretchReader reader(workers, 2);
  for (size_t length : {size_t{100}, 2 * StretchReader::kStretchedFrom}) {
    std::string buffer(length, '\0');
    errno = 0;
    EXPECT_EQ(reader.ReadAt(write_only.Get(), buffer.data(), length, 0), -1) << length;
    EXPECT_EQ(errno, EBADF) << length;
  }
  std::fclose(file);
}

}  // namespace
