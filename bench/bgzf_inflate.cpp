// bgzf_inflate: how fast one core inflates the blocks of a BGZF file, with libdeflate's
// libdeflate_gzip_decompress_ex and with ISA-L's isal_inflate_stateless in gzip mode, each
// checking every member's CRC and length. The file is read into memory first; each of three
// rounds inflates every block with one library, then with the other. Prints seconds and MB/s
// (1 MB = 10^6 bytes of output) per round.
//
// Build: cmake -S . -B build/bench -DVEMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench
//        (the program is build/bench/bench/bgzf_inflate)
// Run:   taskset -c 3 build/bench/bench/bgzf_inflate bench/data/proteins-1/prot1.fa.bgzf.gz

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bgzf_inflate FILE.bgzf.gz\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<unsigned char> in((std::istreambuf_iterator<char>(file)), {});
  std::vector<unsigned char> out(1 << 17);
  libdeflate_decompressor* deflate = libdeflate_alloc_decompressor();
  inflate_state isal;
  for (int round = 0; round < 3; ++round) {
    for (int library = 0; library < 2; ++library) {
      auto start = std::chrono::steady_clock::now();
      size_t at = 0, total = 0;
      // A BGZF block gives its size less one at bytes 16 and 17 (its 'BC' subfield, as bgzip
      // writes it), and its inflated length in its last four.
      while (at + 18 <= in.size()) {
        size_t bytes = (in[at + 16] | in[at + 17] << 8) + 1;
        size_t length = in[at + bytes - 4] | in[at + bytes - 3] << 8 | in[at + bytes - 2] << 16;
        bool inflated;
        if (library == 0) {
          size_t used = 0, made = 0;
          inflated = libdeflate_gzip_decompress_ex(deflate, in.data() + at, bytes, out.data(), length, &used, &made) ==
                         LIBDEFLATE_SUCCESS &&
                     used == bytes && made == length;
        } else {
          isal_inflate_init(&isal);
          isal.crc_flag = ISAL_GZIP;
          isal.next_in = in.data() + at;
          isal.avail_in = static_cast<uint32_t>(bytes);
          isal.next_out = out.data();
          isal.avail_out = static_cast<uint32_t>(length);
          inflated = isal_inflate_stateless(&isal) == ISAL_DECOMP_OK && isal.avail_in == 0 && isal.avail_out == 0;
        }
        if (!inflated) {
          std::fprintf(stderr, "bgzf_inflate: the block at %zu does not inflate\n", at);
          return 1;
        }
        total += length;
        at += bytes;
      }
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-10s %.3f s  %.0f MB/s\n", library == 0 ? "libdeflate" : "isa-l", seconds,
                  static_cast<double>(total) / seconds / 1e6);
    }
  }
  libdeflate_free_decompressor(deflate);
}
