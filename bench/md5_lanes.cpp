// md5_lanes: time Md5Many on each path against OpenSSL's one-shot MD5(), one text after the other.
// Workloads (pseudo-random texts, fixed seed), each 1 MiB of texts:
//   reads      texts of 150 bytes (ACGT)
//   proteins   log-normal lengths around 350 (30 to 5,000) as bench/generate.cpp makes them (amino-acid letters)
//   N B        texts all of N bytes, N from 64 to 16,384 (above kMd5LaneMaxLength, OpenSSL)
// Md5Many is called on about 256 KiB of texts at a time, as vemo calls it on one batch of records
// just parsed: the texts are in the cache, as there. Every path must first give OpenSSL's digest
// for every text. Then each repetition hashes 64 MiB (the workload 64 times over) once per method,
// rotating the order of the methods; the median of 7 repetitions is reported as ns per text and
// MB/s (1 MB = 10^6 bytes), with the spread (max - min) / median and the speedup over OpenSSL.
//
// Build: cmake -S . -B build/bench -DVEMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench
//        (the program is build/bench/bench/md5_lanes)
// Run:   taskset -c 2 build/bench/bench/md5_lanes   (one core, pinned)

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hash/digest.h"
#include "hash/md5_lanes.h"

namespace {

constexpr size_t kCallBytes = size_t{1} << 18;
constexpr size_t kWorkloadBytes = size_t{1} << 20;
constexpr int kPasses = 64;

struct Texts {
  std::string name;
  std::vector<char> bytes;  // all texts back to back
  std::vector<std::string_view> views;
};

// Texts of kWorkloadBytes in all; `length` draws the length of each.
template <class Length>
Texts MakeTexts(std::string name, std::string_view alphabet, Length length, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<size_t> lengths;
  size_t total = 0;
  while (total < kWorkloadBytes) total += lengths.emplace_back(length(rng));
  Texts texts{std::move(name), std::vector<char>(total), {}};
  for (char& c : texts.bytes) c = alphabet[rng() % alphabet.size()];
  size_t offset = 0;
  for (size_t n : lengths) {
    texts.views.emplace_back(texts.bytes.data() + offset, n);
    offset += n;
  }
  return texts;
}

// Where each call of Md5Many starts: after about kCallBytes of texts.
std::vector<size_t> CallStarts(const Texts& texts) {
  std::vector<size_t> starts{0};
  size_t bytes = 0;
  for (size_t i = 0; i < texts.views.size(); ++i) {
    bytes += texts.views[i].size();
    if (bytes >= kCallBytes) starts.push_back(i + 1), bytes = 0;
  }
  if (starts.back() != texts.views.size()) starts.push_back(texts.views.size());
  return starts;
}

struct Method {
  const char* name;
  bool openssl;  // MD5() text by text, else Md5Many on `path`
  Md5Path path;
};

void Hash(const Method& method, const Texts& texts, const std::vector<size_t>& starts, std::vector<Digest>& out) {
  if (method.openssl) {
    for (size_t i = 0; i < texts.views.size(); ++i) out[i] = Md5Digest(texts.views[i]);
    return;
  }
  for (size_t k = 0; k + 1 < starts.size(); ++k)
    Md5Many(method.path, texts.views.data() + starts[k], starts[k + 1] - starts[k], out.data() + starts[k]);
}

double Seconds(const Method& method, const Texts& texts, const std::vector<size_t>& starts, std::vector<Digest>& out) {
  auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < kPasses; ++pass) Hash(method, texts, starts, out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Measure(const Texts& texts, const std::vector<Method>& methods) {
  constexpr int kReps = 7;
  std::vector<size_t> starts = CallStarts(texts);
  std::vector<Digest> want(texts.views.size()), got(texts.views.size());
  Hash(methods[0], texts, starts, want);
  for (const Method& method : methods) {
    Hash(method, texts, starts, got);
    if (!std::equal(want.begin(), want.end(), got.begin())) {
      std::fprintf(stderr, "md5_lanes: %s disagrees with OpenSSL on %s\n", method.name, texts.name.c_str());
      std::exit(1);
    }
  }
  std::vector<std::vector<double>> seconds(methods.size());
  for (int rep = 0; rep < kReps; ++rep)
    for (size_t k = 0; k < methods.size(); ++k) {
      size_t m = (rep + k) % methods.size();
      seconds[m].push_back(Seconds(methods[m], texts, starts, got));
    }
  double count = kPasses * static_cast<double>(texts.views.size());
  double bytes = kPasses * static_cast<double>(texts.bytes.size());
  double openssl = 0;
  for (size_t m = 0; m < methods.size(); ++m) {
    std::vector<double>& v = seconds[m];
    std::sort(v.begin(), v.end());
    double median = v[v.size() / 2];
    if (m == 0) openssl = median;
    std::printf("%-10s %8zu %9.1f  %-8s %9.1f %9.1f %6.1f%% %7.2fx\n", texts.name.c_str(), texts.views.size(),
                bytes / count, methods[m].name, median / count * 1e9, bytes / median / 1e6,
                (v.back() - v.front()) / median * 100, openssl / median);
  }
}

}  // namespace

int main() {
  std::vector<Method> methods{{"OpenSSL", true, Md5Path::kScalar}};
  if (Md5PathAvailable(Md5Path::kAvx2)) methods.push_back({"AVX2", false, Md5Path::kAvx2});
  if (Md5PathAvailable(Md5Path::kAvx512)) methods.push_back({"AVX-512", false, Md5Path::kAvx512});

  std::printf("%s, lanes up to %zu bytes, calls of %zu KiB, 7 repetitions, median\n\n",
              OpenSSL_version(OPENSSL_VERSION), kMd5LaneMaxLength, kCallBytes >> 10);
  std::printf("%-10s %8s %9s  %-8s %9s %9s %7s %8s\n", "case", "texts", "bytes", "method", "ns/text", "MB/s", "spread",
              "speedup");
  constexpr std::string_view kDna = "ACGT", kAmino = "ACDEFGHIKLMNPQRSTVWY";
  auto fixed = [](size_t n) { return [n](std::mt19937_64&) { return n; }; };
  auto protein = [](std::mt19937_64& rng) {
    double normal = std::normal_distribution<double>()(rng);
    return static_cast<size_t>(std::clamp(std::exp(std::log(350.0) + 0.55 * normal), 30.0, 5000.0));
  };
  Measure(MakeTexts("reads", kDna, fixed(150), 1), methods);
  Measure(MakeTexts("proteins", kAmino, protein, 2), methods);
  for (size_t n = 64; n <= 16384; n *= 2) Measure(MakeTexts(std::to_string(n) + " B", kAmino, fixed(n), n), methods);
}
