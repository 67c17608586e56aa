#include "run/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/failure.h"

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Where a name leads: an existing file, or the entry in an existing folder
// that opening it for writing would create.
struct FileIdentity {
  enum class Kind { kUnknown, kExisting, kToCreate };
  Kind kind = Kind::kUnknown;
  dev_t device = 0;
  ino_t inode = 0;  // the file's, or the folder's for kToCreate
  bool regular = false;
  std::string entry;  // for kToCreate
};

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
    if (got < 0) return {};
    if (static_cast<size_t>(got) < target.size()) {
      target.resize(got);
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// A missing name: follows the dangling links the way open(O_CREAT) does, to
// the entry it would create. The folder is looked up by the kernel, so
// "..", links among the folders and mount points resolve as they would.
FileIdentity EntryToCreate(std::string path) {
  for (int hops = 0; hops <= kMaxLinks && !path.empty(); ++hops) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) {
      if (!S_ISLNK(info.st_mode)) return {};  // appeared meanwhile
      std::string target = ReadLink(path);
      if (target.empty()) return {};
      path = target[0] == '/' ? target : FolderOf(path).append("/").append(target);
      continue;
    }
    if (errno != ENOENT) return {};
    size_t slash = path.rfind('/');
    std::string entry = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat folder;
    if (entry.empty() || ::stat(FolderOf(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return {};
    return {FileIdentity::Kind::kToCreate, folder.st_dev, folder.st_ino, false, entry};
  }
  return {};
}

FileIdentity IdentityOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0)
    return {FileIdentity::Kind::kExisting, info.st_dev, info.st_ino, S_ISREG(info.st_mode), {}};
  if (errno != ENOENT) return {};
  return EntryToCreate(path);
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.kind != b.kind || a.device != b.device || a.inode != b.inode) return false;
  switch (a.kind) {
    case FileIdentity::Kind::kExisting:
      return a.regular;
    case FileIdentity::Kind::kToCreate:
      return a.entry == b.entry;
    case FileIdentity::Kind::kUnknown:
      break;
  }
  return false;
}

void CheckIsNoInput(const std::vector<FileIdentity>& inputs, const FileIdentity& output, const std::string& name) {
  for (const FileIdentity& input : inputs) {
    if (SameFile(input, output)) Fail(msg::kOutputIsInput, name);
  }
}

}  // namespace

void CheckOutputsAreNoInputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                             const std::vector<std::string>& tables, const std::string& stats) {
  std::vector<FileIdentity> read;
  read.reserve(inputs.size());
  for (const std::string& input : inputs) read.push_back(IdentityOf(input));
  std::vector<FileIdentity> written;
  for (const std::string& output : outputs) {
    written.push_back(IdentityOf(output));
    CheckIsNoInput(read, written.back(), output);
  }
  for (const std::string& table : tables) {
    FileIdentity tab = IdentityOf(table);
    CheckIsNoInput(read, tab, table);
    for (size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i] == table || SameFile(written[i], tab)) Fail(msg::kOutputTwice, table);
    written.push_back(tab);
  }
  if (stats.empty()) return;
  FileIdentity summary = IdentityOf(stats);
  CheckIsNoInput(read, summary, stats);
  std::vector<std::string> names = outputs;
  names.insert(names.end(), tables.begin(), tables.end());
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == stats || SameFile(written[i], summary)) Fail(msg::kStatsIsOutput, stats);
}
