// page_copy: how fast the kernel copies a cached file into, and a new file out of, buffers that
// start at a given offset into a page, and with writes that end on page boundaries or not.
//   read  FILE  reads FILE in 1 MiB read()s into 16 buffers in turn, each starting OFFSET bytes
//               into a page, for each OFFSET; the file should be in the page cache (read it once)
//   write FILE  writes 1.2 GB to the new file FILE (removed after) in 256 KiB write()s from a
//               buffer OFFSET bytes into a page, with lengths of exact pages or 256 KiB plus up to
//               1000 bytes (so that the file's offsets drift off its pages)
// Each case runs 3 times in turn; the median is printed.
//
// Build: cmake -S . -B build/bench -DVEMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench
//        (the program is build/bench/bench/page_copy)
// Run:   build/bench/bench/page_copy read bench/data/reads-1/reads.fa; build/bench/bench/page_copy write
// bench/data/page_copy.tmp
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

char* PageAligned(size_t bytes) {
  auto* p = static_cast<char*>(std::aligned_alloc(kPage, (bytes + kPage - 1) / kPage * kPage));
  if (p == nullptr) std::exit(1);
  std::memset(p, 'A', bytes);  // touched, so that page faults are not timed
  return p;
}

// Seconds to read the whole file; the bytes read go to `total`.
double ReadAt(const char* path, const std::vector<char*>& buffers, size_t offset, size_t& total) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  total = 0;
  for (size_t k = 0;; ++k) {
    ssize_t got = read(fd, buffers[k % buffers.size()] + offset, size_t{1} << 20);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  double seconds = Seconds(start);
  close(fd);
  return seconds;
}

double WriteAt(const char* path, const char* buffer, bool drift) {
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  unsigned random = 1;
  for (size_t total = 0; total < 1200000000;) {
    random = random * 1103515245 + 12345;
    size_t length = (size_t{256} << 10) + (drift ? (random >> 8) % 1000 : 0);
    if (write(fd, buffer, length) != static_cast<ssize_t>(length)) std::exit(1);
    total += length;
  }
  double seconds = Seconds(start);
  close(fd);
  unlink(path);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: page_copy read|write FILE\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "read") {
    std::vector<char*> buffers;
    buffers.reserve(16);
    for (int i = 0; i < 16; ++i) buffers.push_back(PageAligned((size_t{1} << 20) + kPage));
    for (size_t offset : {0, 1, 2, 8, 16, 32, 64, 128, 4095}) {
      std::vector<double> times;
      size_t total = 0;
      for (size_t r = 0; r < kRounds; ++r) times.push_back(ReadAt(argv[2], buffers, offset, total));
      double seconds = Median(times);
      std::printf("read, destination %4zu bytes into a page: %.3f s, %.1f GB/s\n", offset, seconds,
                  static_cast<double>(total) / seconds / 1e9);
    }
    return 0;
  }
  if (mode == "write") {
    char* buffer = PageAligned((size_t{256} << 10) + 2 * kPage);
    struct Case {
      const char* title;
      size_t offset;
      bool drift;
    };
    for (const Case& c :
         {Case{"exact pages from a page", 0, false}, Case{"exact pages, 16 bytes into a page", 16, false},
          Case{"drifting lengths, 16 bytes into a page", 16, true}, Case{"drifting lengths from a page", 0, true}}) {
      std::vector<double> times;
      for (size_t r = 0; r < kRounds; ++r) times.push_back(WriteAt(argv[2], buffer + c.offset, c.drift));
      std::printf("write, %s: %.3f s\n", c.title, Median(times));
    }
    return 0;
  }
  std::fprintf(stderr, "usage: page_copy read|write FILE\n");
  return 2;
}
