// Running the built program in a fresh folder, and small file and key
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hash/digest.h"

// Whether the tests run under a sanitizer, whose shadow memory does not fit
// under ulimit -v, or under ThreadSanitizer, whose own thread takes signals.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// Each test gets its own empty working folder, removed afterwards.
class ProgramTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the program with `args` in the test's folder. `env` entries
  // ("NAME=value") are added to, or replace, the inherited environment.
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // Runs the program with `--threads 1` and then with `--threads 8` before
  // `args`, expects the same status, messages and `files` from both, and
  // returns the second result.
  RunResult RunThreads(const std::vector<std::string>& args, const std::vector<std::string>& files,
                       const std::vector<std::string>& env = {});
  // Runs `script` with /bin/sh -c in the test's folder; $VEMO is the program.
  RunResult Shell(const std::string& script);

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  // `text` with each "{dir}" replaced by the test's folder as an absolute
  // path without links, as messages that resolve names show it.
  std::string WithFolder(std::string text) const;
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  // Writes `content` compressed by `program` ("gzip", "bzip2", "xz").
  void WriteCompressed(const std::string& name, const std::string& program, const std::string& content);
  // Reads a file decompressed by `program`.
  std::string ReadCompressed(const std::string& name, const std::string& program);
  // Every entry under the test's folder: files with their bytes, links with
  // their targets, folders; to show that a run left everything as it was.
  std::map<std::string, std::string> Snapshot() const;

  std::filesystem::path dir_;
};

// Reads a whole file; empty if it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The records of an output of the program, each its two lines.
std::vector<std::string> Records(const std::string& fasta);

// Whether `some` is `whole` with some records left out.
bool IsSubsequence(const std::vector<std::string>& some, const std::vector<std::string>& whole);

// A key of sixteen random bytes, as an MD5 digest's are.
Digest RandomDigest(std::mt19937_64& random);

// The folder of Biopython's tests of its FASTQ reader (python-biopython-doc,
// which scripts/setup installs), and its good FASTQ files (not error_*),
// sorted; none when it is missing.
inline const std::filesystem::path kBiopythonQuality = "/usr/share/doc/python-biopython-doc/Tests/Quality";
std::vector<std::string> BiopythonGoodFastqFiles();
