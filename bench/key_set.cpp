// key_set: time one key range's decider deciding keys in batches, as vemo's deciding threads do, and
// report the set's bytes a key.
// Workloads (pseudo-random digests, fixed seed), N keys in all, in batches of 4,096 keys:
//   distinct   every key new (short reads: most are kept)
//   half       each key new or, one time in two, a repeat of an earlier one (the protein set)
// Each workload runs 5 times into a new set; reported: the median ns a key, the spread
// (max - min) / median, and the set's bytes a key at the end.
//
// Build: cmake -S . -B build/bench -DVEMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench
//        (the program is build/bench/bench/key_set)
// Run:   taskset -c 2 build/bench/bench/key_set [N]   (one core, pinned; N defaults to 8,000,000)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "merge/key_decider.h"

namespace {

constexpr size_t kBatchKeys = 4096;
constexpr int kRepetitions = 5;

Digest RandomKey(std::mt19937_64& random) {
  Digest key;
  for (unsigned char& byte : key.bytes) byte = static_cast<unsigned char>(random() >> 56);
  return key;
}

std::vector<Digest> Workload(size_t count, bool repeats) {
  std::mt19937_64 random(42);
  std::vector<Digest> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i)
    keys.push_back(repeats && i > 0 && random() % 2 == 0 ? keys[random() % i] : RandomKey(random));
  return keys;
}

struct Run {
  double ns_a_key;
  double bytes_a_key;
};

Run Decide(const std::vector<Digest>& keys) {
  auto decider = std::make_unique<KeyDecider>(0, Shard{}, KeyRange{});
  KeyedBatch batch;
  size_t kept = 0;
  auto start = std::chrono::steady_clock::now();
  for (size_t from = 0; from < keys.size(); from += kBatchKeys) {
    size_t to = std::min(keys.size(), from + kBatchKeys);
    batch.keys.assign(keys.begin() + static_cast<ptrdiff_t>(from), keys.begin() + static_cast<ptrdiff_t>(to));
    batch.status.resize(batch.keys.size());
    RouteToKeyRanges(batch, 1);
    size_t decided = 0;
    decider->Decide(batch, decided);
    for (RecordStatus status : batch.status) kept += status == RecordStatus::kKept;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds * 1e9 / static_cast<double>(keys.size()),
          static_cast<double>(decider->Bytes()) / static_cast<double>(kept)};
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8'000'000;
  std::printf("| workload | keys | ns a key | spread | bytes a kept key |\n|---|---|---|---|---|\n");
  for (bool repeats : {false, true}) {
    std::vector<Digest> keys = Workload(count, repeats);
    std::vector<double> ns;
    double bytes = 0;
    for (int r = 0; r < kRepetitions; ++r) {
      Run run = Decide(keys);
      ns.push_back(run.ns_a_key);
      bytes = run.bytes_a_key;
    }
    std::sort(ns.begin(), ns.end());
    double median = ns[ns.size() / 2];
    std::printf("| %s | %zu | %.1f | %.0f%% | %.1f |\n", repeats ? "half" : "distinct", count, median,
                100 * (ns.back() - ns.front()) / median, bytes);
  }
}
