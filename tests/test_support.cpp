/*
 * Runs a command in a child process inside the test's folder and hands back its status and output,
 * with the file helpers that prepare and check such runs. Direct runs and shell scripts both end
 * in one function that forks, redirects the standard descriptors to files, waits and reads those
 * files back. The compression helpers go through the shell in turn. Calls block until the child
 * ends, and share the folder made in SetUp, so they must not overlap within a test.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Names are compared up to the first '=': given "PATH=/x", the inherited PATH entry is dropped
// before the new one is appended. Keeping both would leave it to the child which of the two it
// sees.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item = *entry;
    std::string name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const std::string& e : extra) replaced |= e.substr(0, e.find('=')) == name;
    if (!replaced) merged.push_back(item);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

RunResult Execute(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env) {
  std::filesystem::path out = dir / ".stdout", err = dir / ".stderr";
  // These arrays only point into the strings of argv and merged, so both must stay alive and
  // unchanged until execve.
  std::vector<char*> args, vars;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> merged = MergedEnvironment(env);
  for (const std::string& v : merged) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Moved above 2 first: when the test runs with a standard descriptor
    // closed (CI gives no standard input), a file opened here could be one.
    auto high = [](int fd) {
      if (fd < 0) return fd;
      // Takes the lowest free descriptor from 10 up, closed on exec. The copies dup2 makes on 0, 1
      // and 2 don't inherit that flag, so only they reach the program.
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      close(fd);
      return moved;
    };
    int o = high(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    int e = high(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    int n = high(open("/dev/null", O_RDONLY));
    if (o < 0 || e < 0 || n < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    execve(args[0], args.data(), vars.data());
    // Reached only if execve failed. _exit skips the exit handlers and the stdio buffers copied
    // from the test process, which would otherwise be flushed twice.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  // Removed so that neither file shows up in a later Snapshot.
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

}  // namespace

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void ProgramTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vemo-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, hence a string of our own that it can change.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ProgramTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

RunResult ProgramTest::Run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv{VEMO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return Execute(dir_, argv, env);
}

RunResult ProgramTest::RunThreads(const std::vector<std::string>& args, const std::vector<std::string>& files,
                                  const std::vector<std::string>& env) {
  std::vector<std::string> one{"--threads", "1"}, eight{"--threads", "8"};
  one.insert(one.end(), args.begin(), args.end());
  eight.insert(eight.end(), args.begin(), args.end());
  RunResult first = Run(one, env);
  std::vector<std::string> contents;
  // Read before the second run, which writes the same names again. A file missing after both runs
  // compares equal, as empty text.
  for (const std::string& file : files) contents.push_back(Read(file));
  RunResult second = Run(eight, env);
  EXPECT_EQ(first.status, second.status);
  EXPECT_EQ(first.err, second.err);
  EXPECT_EQ(first.out, second.out);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(contents[i], Read(files[i])) << files[i];
  return second;
}

RunResult ProgramTest::Shell(const std::string& script) {
  return Execute(dir_, {"/bin/sh", "-c", script}, {std::string("VEMO=") + VEMO_BINARY});
}

void ProgramTest::Write(const std::string& name, const std::string& content) const {
  std::ofstream(Path(name), std::ios::binary) << content;
}

std::string ProgramTest::Read(const std::string& name) const { return ReadFile(Path(name)); }

std::string ProgramTest::WithFolder(std::string text) const {
  const std::string mark = "{dir}", folder = std::filesystem::canonical(dir_).string();
  // The search resumes behind the inserted path, so a "{dir}" within the path itself is not
  // replaced again.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + folder.size()))
    text.replace(at, mark.size(), folder);
  return text;
}

// The script sees only fixed names, so `name` needs no shell quoting, while `program` is pasted in
// as it stands.
void ProgramTest::WriteCompressed(const std::string& name, const std::string& program, const std::string& content) {
  Write(".plain", content);
  RunResult r = Shell(program + " -c < .plain > .packed && rm .plain");
  ASSERT_EQ(r.status, 0) << r.err;
  std::filesystem::rename(Path(".packed"), Path(name));
}

std::string ProgramTest::ReadCompressed(const std::string& name, const std::string& program) {
  std::filesystem::copy_file(Path(name), Path(".packed"));
  RunResult r = Shell(program + " -cd < .packed > .plain; rm .packed");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string content = Read(".plain");
  std::filesystem::remove(Path(".plain"));
  return content;
}

std::map<std::string, std::string> ProgramTest::Snapshot() const {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
    std::string name = entry.path().lexically_relative(dir_).string();
    // Links are tested first because is_directory and is_regular_file follow them and would report
    // the target.
    if (entry.is_symlink()) {
      entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else if (!entry.is_regular_file()) {
      entries[name] = "special file";  // a FIFO is not read: that would wait for a writer
    } else {
      entries[name] = "file: " + ReadFile(entry.path());
    }
  }
  return entries;
}

// A last header without a sequence line is dropped, and each record ends in a newline even if the
// text did not.
std::vector<std::string> Records(const std::string& fasta) {
  std::vector<std::string> records;
  std::istringstream in(fasta);
  std::string name, text;
  while (std::getline(in, name) && std::getline(in, text)) records.push_back(name + "\n" + text + "\n");
  return records;
}

// Whether `some` is `whole` with some records left out.
bool IsSubsequence(const std::vector<std::string>& some, const std::vector<std::string>& whole) {
  // Counts the records of `some` matched so far, in order. For A, B within A, C, B it goes 1, 1, 2
  // and the answer is true; A, A within a single A stops at 1.
  size_t at = 0;
  for (const std::string& record : whole)
    if (at < some.size() && some[at] == record) ++at;
  return at == some.size();
}

Digest RandomDigest(std::mt19937_64& random) {
  Digest digest;
  // Copies whole words of 8 bytes, so the digest's size must be a multiple of 8.
  for (size_t i = 0; i < digest.bytes.size(); i += 8) {
    uint64_t word = random();
    std::memcpy(digest.bytes.data() + i, &word, 8);
  }
  return digest;
}

std::vector<std::string> BiopythonGoodFastqFiles() {
  std::vector<std::string> names;
  if (!std::filesystem::exists(kBiopythonQuality)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(kBiopythonQuality)) {
    std::string name = entry.path().filename().string();
    if (name.find(".fastq") != std::string::npos && name.rfind("error_", 0) != 0) names.push_back(name);
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}
