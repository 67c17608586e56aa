#include "run/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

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
  std::string folder;  // for kToCreate: the folder's path, and
  std::string entry;   // the name in it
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
    return {FileIdentity::Kind::kToCreate, folder.st_dev, folder.st_ino, false, FolderOf(path), entry};
  }
  return {};
}

FileIdentity IdentityOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0)
    return {FileIdentity::Kind::kExisting, info.st_dev, info.st_ino, S_ISREG(info.st_mode), {}, {}};
  if (errno != ENOENT) return {};
  return EntryToCreate(path);
}

// What a name's identity is compared by: nothing for a file that is not
// compared (a device, a pipe, a name that cannot be looked up).
using IdentityKey = std::tuple<FileIdentity::Kind, dev_t, ino_t, std::string>;

std::optional<IdentityKey> KeyOf(const FileIdentity& identity) {
  switch (identity.kind) {
    case FileIdentity::Kind::kExisting:
      if (!identity.regular) return std::nullopt;
      return IdentityKey(identity.kind, identity.device, identity.inode, std::string());
    case FileIdentity::Kind::kToCreate:
      return IdentityKey(identity.kind, identity.device, identity.inode, identity.entry);
    case FileIdentity::Kind::kUnknown:
      break;
  }
  return std::nullopt;
}

// The absolute path without links that `path` names, or `path` itself when
// it cannot be resolved.
std::string ResolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

// Where `identity` leads, as one absolute path.
std::string PathOf(const std::string& name, const FileIdentity& identity) {
  if (identity.kind != FileIdentity::Kind::kToCreate) return ResolvedPath(name);
  std::string folder = ResolvedPath(identity.folder);
  return folder + (folder.ends_with('/') ? "" : "/") + identity.entry;
}

// Why two names are one file: the path both lead to, or, for hard links,
// both paths; a name given twice that is not compared (a device) is just
// that.
std::string WhySame(const std::string& name, const FileIdentity& identity, const std::string& other_name,
                    const FileIdentity& other) {
  if (!KeyOf(identity)) return "the same name given twice";
  std::string path = PathOf(name, identity), other_path = PathOf(other_name, other);
  if (path == other_path) return "both name " + path;
  return path + " and " + other_path + " are hard links to one file";
}

// What a name is to the run, for the message of a clash.
enum class Role { kRead, kOutput, kTable, kStats };

struct Named {
  std::string name;
  FileIdentity identity;
  Role role;
};

// The files seen so far, by identity and by name.
class SeenFiles {
 public:
  // The first file seen that `identity` is, if it is compared at all.
  const Named* FindSame(const FileIdentity& identity) const {
    std::optional<IdentityKey> key = KeyOf(identity);
    auto found = key ? by_identity_.find(*key) : by_identity_.end();
    return found != by_identity_.end() ? &files_[found->second] : nullptr;
  }
  const Named* FindNamed(const std::string& name) const {
    auto found = by_name_.find(name);
    return found != by_name_.end() ? &files_[found->second] : nullptr;
  }

  void Add(Named file) {
    if (std::optional<IdentityKey> key = KeyOf(file.identity)) by_identity_.emplace(*key, files_.size());
    by_name_.emplace(file.name, files_.size());
    files_.push_back(std::move(file));
  }

 private:
  std::vector<Named> files_;
  std::map<IdentityKey, size_t> by_identity_;
  std::map<std::string, size_t> by_name_;
};

// The message for `written` being the same file as `earlier`, both written.
[[noreturn]] void FailAsWrittenTwice(const Named& written, const Named& earlier) {
  std::string why = WhySame(written.name, written.identity, earlier.name, earlier.identity);
  if (written.role == Role::kStats) Fail(msg::kStatsIsOutput, written.name, why);
  if (written.role == Role::kTable && earlier.role == Role::kOutput) Fail(msg::kOutputTwice, written.name, why);
  FailNamingBoth(msg::kOutputIsOutput, written.name, earlier.name, why);
}

// Refuses `name`, written in `role`, if it is a file read or one written
// before it; then counts it as written.
void CheckWritten(const std::string& name, Role role, const SeenFiles& read, SeenFiles& written) {
  Named file{name, IdentityOf(name), role};
  // Files read are compared by identity only: an input named /dev/stdin is
  // no file an output named so could destroy.
  if (const Named* input = read.FindSame(file.identity)) {
    std::string why = WhySame(name, file.identity, input->name, input->identity);
    Fail(role == Role::kStats ? msg::kStatsIsInput : msg::kOutputIsInput, name, why);
  }
  const Named* earlier = written.FindSame(file.identity);
  if (earlier == nullptr) earlier = written.FindNamed(name);
  if (earlier != nullptr) FailAsWrittenTwice(file, *earlier);
  written.Add(std::move(file));
}

}  // namespace

void CheckFilesAreDistinct(const RunFileNames& files) {
  SeenFiles read, written;
  for (const std::string& name : files.read) read.Add({name, IdentityOf(name), Role::kRead});
  for (const std::string& output : files.outputs) CheckWritten(output, Role::kOutput, read, written);
  for (const std::string& table : files.tables) CheckWritten(table, Role::kTable, read, written);
  if (files.stats) CheckWritten(*files.stats, Role::kStats, read, written);
}
