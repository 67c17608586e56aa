// The compressed streams alone, without the merge: how fast inputs are read
// and an output is written, on a given number of threads.
//
//   cmake -S . -B build/bench -DVEMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench
//   build/bench/bench/stream_speed read THREADS FILE...     reads the files one after the other
//   build/bench/bench/stream_speed write THREADS FILE OUT   writes FILE, held in memory, to OUT
//
// Prints the bytes handed on or taken and the wall time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/failure.h"
#include "io/streams.h"

namespace {

constexpr size_t kBlock = size_t{1} << 18;  // as the merge reads and writes

size_t ReadAll(int threads, int count, char** paths) {
  std::vector<char> buffer(kBlock);
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    WorkerPool workers(threads <= 1 ? 0 : threads);
    std::unique_ptr<ByteSource> in = OpenInput(paths[i], {&workers, threads});
    while (size_t got = in->Read(buffer.data(), buffer.size())) total += got;
    in->Close();
  }
  return total;
}

std::vector<char> Load(const char* path) {
  std::vector<char> data;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) Fail(msg::kOpenIn, path);
  std::vector<char> buffer(kBlock);
  while (size_t got = std::fread(buffer.data(), 1, buffer.size(), file))
    data.insert(data.end(), buffer.data(), buffer.data() + got);
  std::fclose(file);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  bool read = argc >= 4 && std::strcmp(argv[1], "read") == 0;
  bool write = argc == 5 && std::strcmp(argv[1], "write") == 0;
  if (!read && !write) {
    std::fputs("usage: stream_speed read THREADS FILE... | write THREADS FILE OUT\n", stderr);
    return 2;
  }
  int threads = std::atoi(argv[2]);
  try {
    std::vector<char> data = write ? Load(argv[3]) : std::vector<char>();
    auto start = std::chrono::steady_clock::now();
    size_t bytes = data.size();
    if (read) {
      bytes = ReadAll(threads, argc - 3, argv + 3);
    } else {
      WorkerPool workers(threads <= 1 ? 0 : threads);
      std::unique_ptr<ByteSink> out = OpenOutput(PlanOutput(argv[4], {}, threads), &workers);
      for (size_t at = 0; at < data.size(); at += kBlock)
        out->Write(data.data() + at, std::min(kBlock, data.size() - at));
      out->Close();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s, %d threads: %zu bytes in %.2f s, %.0f MB/s\n", argv[1], threads, bytes, seconds,
                static_cast<double>(bytes) / seconds / 1e6);
  } catch (const VemoFailure& failure) {
    std::fputs(failure.Text().c_str(), stderr);
    return 1;
  }
  return 0;
}
