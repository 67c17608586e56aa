// md5_choice: time one MD5 digest per text with OpenSSL 3 libcrypto, using three APIs:
//   MD5()        one-shot MD5(data, len, out)                                  (deprecated in 3.0)
//   EVP          EVP_MD fetched once, one EVP_MD_CTX reused for every text
//                (EVP_DigestInit_ex2 / EVP_DigestUpdate / EVP_DigestFinal_ex)
//   MD5_Init     MD5_Init / MD5_Update / MD5_Final on a stack MD5_CTX          (deprecated in 3.0)
// Workloads (pseudo-random ACGT texts, fixed seed):
//   short  2,000,000 texts of 100..300 bytes
//   reads  2,000,000 texts of 150 bytes
//   long   64 texts of 4 MiB
// Every method first has to give the same digest as the others for every text. Then each
// repetition hashes every text once per method, rotating the order of the methods; the median
// of 7 repetitions is reported as ns per text and MB/s (1 MB = 10^6 bytes), with the spread
// (max - min) / median.
//
// Build: cmake -S . -B build/bench -DVEMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench
//        (the program is build/bench/bench/md5_choice)
// Run:   taskset -c 2 build/bench/bench/md5_choice          (single-threaded; pinning is optional)

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Digest = std::array<unsigned char, MD5_DIGEST_LENGTH>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "md5_choice: %s\n", what);
  std::exit(1);
}

// The deprecation warnings of the legacy MD5 API are silenced here and nowhere else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void md5_oneshot(std::string_view s, Digest& out) {
  MD5(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out.data());
}

void md5_lowlevel(std::string_view s, Digest& out) {
  MD5_CTX c;
  if (MD5_Init(&c) != 1 || MD5_Update(&c, s.data(), s.size()) != 1 || MD5_Final(out.data(), &c) != 1)
    fail("MD5_Init/MD5_Update/MD5_Final failed");
}
#pragma GCC diagnostic pop

class EvpMd5 {
 public:
  EvpMd5() : md_(EVP_MD_fetch(nullptr, "MD5", nullptr)), ctx_(EVP_MD_CTX_new()) {
    if (md_ == nullptr || ctx_ == nullptr) fail("EVP_MD_fetch/EVP_MD_CTX_new failed");
  }
  ~EvpMd5() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  EvpMd5(const EvpMd5&) = delete;
  EvpMd5& operator=(const EvpMd5&) = delete;

  void operator()(std::string_view s, Digest& out) {
    unsigned int n = 0;
    if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1 || EVP_DigestUpdate(ctx_, s.data(), s.size()) != 1 ||
        EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1)
      fail("EVP digest failed");
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

// The texts of one workload, made from its description.
struct Corpus {
  const char* name;
  std::vector<char> bytes;  // all texts back to back
  std::vector<std::string_view> texts;
};

Corpus make_corpus(const char* name, std::size_t count, std::size_t min_len, std::size_t max_len, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> length(min_len, max_len);
  std::vector<std::size_t> lengths(count);
  std::size_t total = 0;
  for (auto& len : lengths) total += len = length(rng);

  Corpus w{name, std::vector<char>(total), {}};
  for (std::size_t i = 0; i < total; i += 32) {  // 32 letters per 64-bit draw
    std::uint64_t r = rng();
    for (std::size_t j = i; j < std::min(i + 32, total); ++j, r >>= 2) w.bytes[j] = "ACGT"[r & 3];
  }
  w.texts.reserve(count);
  for (std::size_t off = 0; auto len : lengths) {
    w.texts.emplace_back(w.bytes.data() + off, len);
    off += len;
  }
  return w;
}

std::string hex(const Digest& d) {
  std::string s;
  for (unsigned char c : d) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
  return s;
}

template <class Hash>
double seconds_for_pass(const std::vector<std::string_view>& texts, Hash&& hash, std::uint64_t& sink) {
  Digest d;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::string_view s : texts) {
    hash(s, d);
    std::uint64_t x;
    std::memcpy(&x, d.data(), sizeof x);
    sink ^= x;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  constexpr int kMethods = 3, kReps = 7;
  const char* const method_names[kMethods] = {"MD5()", "EVP reused ctx", "MD5_Init/Update/Final"};
  EvpMd5 evp;
  std::uint64_t sink = 0;

  auto run = [&](int method, const Corpus& w) {
    switch (method) {
      case 0:
        return seconds_for_pass(
            w.texts, [](std::string_view s, Digest& d) { md5_oneshot(s, d); }, sink);
      case 1:
        return seconds_for_pass(
            w.texts, [&](std::string_view s, Digest& d) { evp(s, d); }, sink);
      default:
        return seconds_for_pass(
            w.texts, [](std::string_view s, Digest& d) { md5_lowlevel(s, d); }, sink);
    }
  };

  // Known answers (RFC 1321) and cross-method agreement.
  for (auto [text, want] :
       {std::pair{"", "d41d8cd98f00b204e9800998ecf8427e"}, std::pair{"abc", "900150983cd24fb0d6963f7d28e17f72"}}) {
    Digest a, b, c;
    md5_oneshot(text, a), evp(text, b), md5_lowlevel(text, c);
    if (hex(a) != want || hex(b) != want || hex(c) != want) fail("known-answer test failed");
  }

  std::printf("%s, %d repetitions, median\n\n", OpenSSL_version(OPENSSL_VERSION), kReps);
  std::printf("%-6s %9s %10s  %-22s %9s %9s %7s\n", "case", "texts", "bytes/text", "method", "ns/text", "MB/s",
              "spread");

  // What is hashed: `count` texts of `min_len` to `max_len` bytes.
  struct Workload {
    const char* name;
    std::size_t count, min_len, max_len;
  };
  for (const Workload& workload : {Workload{"short", 2'000'000, 100, 300}, Workload{"reads", 2'000'000, 150, 150},
                                   Workload{"long", 64, 4u << 20, 4u << 20}}) {
    const Corpus w = make_corpus(workload.name, workload.count, workload.min_len, workload.max_len, 20240601);

    for (std::string_view s : w.texts) {
      Digest a, b, c;
      md5_oneshot(s, a), evp(s, b), md5_lowlevel(s, c);
      if (a != b || a != c) fail("methods disagree on a digest");
    }

    std::vector<double> secs[kMethods];
    for (int rep = 0; rep < kReps; ++rep)
      for (int k = 0; k < kMethods; ++k) {
        const int m = (rep + k) % kMethods;
        secs[m].push_back(run(m, w));
      }

    const double n = static_cast<double>(w.texts.size()), bytes = static_cast<double>(w.bytes.size());
    for (int m = 0; m < kMethods; ++m) {
      auto& v = secs[m];
      std::sort(v.begin(), v.end());
      const double med = v[v.size() / 2];
      std::printf("%-6s %9zu %10.1f  %-22s %9.1f %9.1f %6.1f%%\n", w.name, w.texts.size(), bytes / n, method_names[m],
                  med / n * 1e9, bytes / med / 1e6, (v.back() - v.front()) / med * 100);
    }
  }
  std::printf("\n(checksum %016llx)\n", static_cast<unsigned long long>(sink));
}
