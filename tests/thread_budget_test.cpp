// --threads is a budget for the whole run: however many outputs it writes,
// the threads it starts stay within the count asked for and the few that
// read, emit, write and watch for signals, and its memory within the bytes
// in flight and a small buffer per output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/worker_pool.h"
#include "io/bgzf_writer.h"
#include "io/file_descriptor.h"
#include "test_support.h"

extern char** environ;

namespace {

// Besides the threads asked for: the main thread (the splitter), the
// reader, the emitter, the background writer (up to 16 outputs) and the
// signal watcher; ThreadSanitizer adds one of its own.
constexpr int kFixedThreads = 5 + (kUnderThreadSanitizer ? 1 : 0);

// Distinct random reads, some 40 MB of them, written as BGZF so that the
// blocks are inflated on the pool too.
std::string WriteBgzfReads(const std::filesystem::path& path, size_t records) {
  std::mt19937_64 random(7);
  std::string text;
  for (size_t i = 0; i < records; ++i) {
    text += ">r" + std::to_string(i) + "\n";
    for (int j = 0; j < 150; ++j) text += "ACGT"[random() % 4];
    text += "\n";
  }
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  EXPECT_TRUE(file.IsOpen());
  WorkerPool alone(0);
  BgzfWriter writer(file.Get(), alone);
  EXPECT_TRUE(writer.Write(text.data(), text.size()) && writer.Finish());
  return text;
}

int TaskCount(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// The processor time the process has used so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Whether the process holds `path` open.
bool HoldsOpen(pid_t pid, const std::filesystem::path& path) {
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code unread;
    if (std::filesystem::read_symlink(it->path(), unread) == path) return true;
  }
  return false;
}

struct BudgetCase {
  int threads;
  int partitions;
};

class ThreadBudgetTest : public ProgramTest, public testing::WithParamInterface<BudgetCase> {};

// The run reads a BGZF input, then waits on a FIFO held open and empty: by
// then every thread it starts for the input has started, and none has
// ended, so their count is sampled once the run is idle. Then the FIFO
// ends, and the run's peak resident memory comes from wait4().
TEST_P(ThreadBudgetTest, ThreadsAndMemoryStayWithinTheBudget) {
  const BudgetCase& c = GetParam();
  constexpr size_t kRecords = 250000;
  WriteBgzfReads(Path("in.fa.gz"), kRecords);
  ASSERT_EQ(::mkfifo(Path("late.fa").c_str(), 0600), 0);
  // Read and write: open without waiting for a reader, and a writer the run
  // waits on until it is closed.
  FileDescriptor late(::open(Path("late.fa").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(late.IsOpen());

  std::string threads = std::to_string(c.threads), partitions = std::to_string(c.partitions);
  std::string out = Path("p.%.fa.gz").string(), in = Path("in.fa.gz").string(), fifo = Path("late.fa").string();
  std::vector<std::string> args = {VEMO_BINARY, "--threads", threads, "--partitions", partitions, "-o", out, in, fifo};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, VEMO_BINARY, nullptr, nullptr, argv.data(), environ), 0);

  // Idle on the FIFO: it is open, and no processor time goes by.
  while (!HoldsOpen(pid, std::filesystem::canonical(Path("late.fa"))) && ::waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (long before = -2, now = CpuTicks(pid); now != before; before = now, now = CpuTicks(pid))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int tasks = TaskCount(pid);
  late.Close();

  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(tasks, 1);
  EXPECT_LE(tasks, c.threads + kFixedThreads);
  // The bytes in flight (64 MiB), the pool's slots of blocks to compress and
  // a buffer of about a MiB for each of 64 outputs, with room to spare; a
  // writer that queued twice its threads' jobs of its own would pass it.
  if (!kUnderSanitizer) {
    EXPECT_LT(usage.ru_maxrss, 150 * 1024) << usage.ru_maxrss << " KB";
  }

  RunResult kept = Shell("gzip -dc p.*.fa.gz | grep -c '>'");
  EXPECT_EQ(kept.out, std::to_string(kRecords) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, ThreadBudgetTest,
                         testing::Values(BudgetCase{4, 16}, BudgetCase{4, 64}, BudgetCase{8, 16}, BudgetCase{8, 64}),
                         [](const testing::TestParamInfo<BudgetCase>& info) {
                           return std::to_string(info.param.threads) + "Threads" +
                                  std::to_string(info.param.partitions) + "Partitions";
                         });

struct ProgramCase {
  const char* title;
  std::string program;
  std::string suffix;
  int threads;
  std::string compress;    // the arguments it is given to write
  std::string decompress;  // and to read
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.title; }

class ProgramThreadsTest : public ProgramTest, public testing::WithParamInterface<ProgramCase> {};

// External compressors are told the run's thread count, not every
// processor: a stand-in notes its arguments and runs the real program,
// whose output the next run reads back.
TEST_P(ProgramThreadsTest, CompressorsAreToldTheRunsThreads) {
  const ProgramCase& c = GetParam();
  if (!std::filesystem::exists("/usr/bin/" + c.program))
    GTEST_SKIP() << "/usr/bin/" << c.program << " is not installed";
  std::filesystem::create_directory(Path("bin"));
  Write("bin/" + c.program,
        "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/arguments\"\nexec /usr/bin/" + c.program + " \"$@\"\n");
  std::filesystem::permissions(Path("bin/" + c.program), std::filesystem::perms::owner_all);
  const std::string records = ">a\nACGT\n>b\nTTGA\n";
  Write("in.fa", records);
  std::string threads = std::to_string(c.threads);
  std::vector<std::string> env = {"PATH=" + Path("bin").string() + ":/usr/bin:/bin"};
  RunResult wrote = Run({"--threads", threads, "-o", "out.fa" + c.suffix, "in.fa"}, env);
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  RunResult read = Run({"--threads", threads, "-o", "back.fa", "out.fa" + c.suffix}, env);
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(Read("back.fa"), records);
  EXPECT_EQ(Read("bin/arguments"), c.compress + "\n" + c.decompress + "\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramThreadsTest,
                         testing::Values(ProgramCase{"Xz", "xz", ".xz", 3, "-T3 -c", "-T3 -cd"},
                                         // On one thread xz writes its blocks otherwise: two keep
                                         // the output the same for every count.
                                         ProgramCase{"XzOneThread", "xz", ".xz", 1, "-T2 -c", "-T1 -cd"},
                                         ProgramCase{"Zstd", "zstd", ".zst", 3, "-q -T3 -c", "-q -cd"},
                                         ProgramCase{"Lbzip2", "lbzip2", ".bz2", 3, "-n 3 -c", "-n 3 -cd"}),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.title); });

}  // namespace
