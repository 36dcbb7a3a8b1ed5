#include "tools/render/guard.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

namespace vrem::render {

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) { stopSignal = signal; }

std::mutex registryLock;
std::set<std::string>& Registry() {
  static std::set<std::string> paths;
  return paths;
}

void Register(const std::string& path) {
  const std::lock_guard lock(registryLock);
  Registry().insert(path);
}

void Unregister(const std::string& path) {
  const std::lock_guard lock(registryLock);
  Registry().erase(path);
}

// A link names what is to be replaced, as a save through a link does: the
// file or folder it leads to, by the name the kernel resolved in opening it,
// so that a link the kernel will not follow (another user's in a sticky
// folder) is not followed here either. A link that leads nowhere, or that
// the kernel refuses, is itself what is replaced.
fs::path ThroughLink(const fs::path& place) {
  struct stat status;
  if (lstat(place.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return place;
  const int fd = open(place.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return place;
  char name[PATH_MAX];
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
  close(fd);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof name)) return place;
  return std::string(name, static_cast<std::size_t>(length));
}

// The temporary's own descriptor for its lock: opened apart from any the
// writer is given, so that the lock stays until the temporary goes.
int Lock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  close(fd);
  return -1;
}

// Whether `name` is a temporary's: the stem and mkstemp's six letters or digits.
bool IsTemporaryOf(const std::string& name, const std::string& stem) {
  return name.size() == stem.size() + 6 && name.compare(0, stem.size(), stem) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Removes this user's temporaries of `stem` in `parent` that no render
// holds. One made in the last seconds is left, as a render may not have
// locked it yet.
void RemoveLeftTemporaries(const fs::path& parent, const std::string& stem,
                           const Temporary::CheckFolder& checkOld) {
  constexpr double kNewSeconds = 2;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto seconds = [](const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    if (!IsTemporaryOf(entry.path().filename().string(), stem)) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat status {};
    if (fstat(fd, &status) == 0 && status.st_uid == geteuid() &&
        seconds(status.st_ctim) + kNewSeconds < seconds(now) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      try {
        if (S_ISDIR(status.st_mode) && checkOld) checkOld(entry.path().string());
        fs::remove_all(entry.path(), error);
      } catch (const std::exception&) {
        // Not one of ours to remove.
      }
    }
    close(fd);
  }
}

}  // namespace

std::runtime_error Failure(const std::string& what, const std::string& path, int error) {
  return std::runtime_error(what + " '" + path + "': " + std::strerror(error));
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns and sees the signal
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a closed reader shows as a failed write instead
}

bool Stopped() { return stopSignal != 0; }

int StopSignal() { return stopSignal; }

void ThrowIfStopped() {
  if (stopSignal != 0) throw Interrupted{stopSignal};
}

Temporary::Temporary(const std::string& target, bool folder, CheckFolder checkOld)
    : target_(target), folder_(folder), checkOld_(std::move(checkOld)) {
  fs::path place(target);
  if (place.filename().empty()) place = place.parent_path();  // "frames/"
  place = ThroughLink(place);
  if (struct stat status;
      !folder && stat(place.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
    pipe_ = true;
    target_ = place.string();
    return;
  }
  // Renaming over a file needs only the folder's permission; a user who may
  // not write the file itself (another's, or one made read-only) may not
  // replace it either, as a write in place would fail.
  if (faccessat(AT_FDCWD, place.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
    throw Failure("cannot write", target, errno);
  const fs::path parent = place.parent_path().empty() ? fs::path(".") : place.parent_path();
  std::string name = ".";
  name += place.filename().string();
  name += ".";
  RemoveLeftTemporaries(parent, name, checkOld_);
  name += "XXXXXX";
  std::string pattern = (parent / name).string();
  if (folder) {
    if (!mkdtemp(pattern.data())) throw Failure("cannot create a folder beside", target, errno);
  } else {
    descriptor_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor_ < 0) throw Failure("cannot write", target, errno);
  }
  path_ = pattern;
  target_ = place.string();
  Register(path_);
  lock_ = Lock(path_);
}

Temporary::~Temporary() {
  if (descriptor_ >= 0) close(descriptor_);
  if (lock_ >= 0) close(lock_);
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  Unregister(path_);
}

int Temporary::TakeDescriptor() {
  // A stop signal ends the wait for a reader (no SA_RESTART).
  while (pipe_ && descriptor_ < 0 &&
         (descriptor_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC)) < 0) {
    ThrowIfStopped();
    if (errno != EINTR) throw Failure("cannot write", target_, errno);
  }
  const int descriptor = descriptor_;
  descriptor_ = -1;
  return descriptor;
}

void Temporary::Commit() {
  if (descriptor_ >= 0) close(descriptor_), descriptor_ = -1;
  if (pipe_) return;
  if (folder_) {
    const mode_t mask = umask(0);
    umask(mask);
    chmod(path_.c_str(), 0777 & ~mask);
    CommitFolder();
    return;
  }
  // mkostemp made it private: the output keeps the mode of the file it
  // replaces, or gets the one a new file would have.
  struct stat old {};
  if (stat(target_.c_str(), &old) == 0) {
    chmod(path_.c_str(), old.st_mode & 07777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    chmod(path_.c_str(), 0666 & ~mask);
  }
  if (rename(path_.c_str(), target_.c_str()) != 0) throw Failure("cannot write", target_, errno);
  Unregister(path_);
  path_.clear();
}

namespace {

// Whether a rename failed because another render's folder took the target's
// place meanwhile, and may be tried again.
bool Raced(int error, int tries) { return (error == ENOTEMPTY || error == EEXIST) && tries < 100; }

}  // namespace

// A new folder takes the old one's place in one step where the filesystem
// exchanges two names. Where it cannot (NFS, exFAT), the old folder makes way
// under a temporary's name first, and for that moment the target is absent.
// The old folder, once checked, is removed; where the check fails, it is put
// back as it was. Where another render's folder takes the place meanwhile,
// that one makes way in turn: of renders racing onto one folder, the last to
// finish wins, as with files.
void Temporary::CommitFolder() {
  // Checks the old folder at `old`, putting it back where the check fails;
  // one that cannot be put back stays under its temporary's name, which the
  // check keeps any later render from removing.
  const auto checkOld = [&](const std::string& old, const auto& putBack) {
    if (!checkOld_) return;
    try {
      checkOld_(old);
    } catch (...) {
      if (!putBack()) {
        const int error = errno;
        if (old == path_) {
          Unregister(path_);
          path_.clear();
        }
        throw Failure("cannot put back '" + target_ + "', left as", old, error);
      }
      throw;
    }
  };
  const auto committed = [&] {
    Unregister(path_);
    path_.clear();
  };
  std::error_code ignored;
  for (int tries = 0;; ++tries) {
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
      const std::string old = path_;  // the names are exchanged
      checkOld(old, [&] {
        return renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0;
      });
      committed();
      fs::remove_all(old, ignored);
      return;
    }
    if (errno == EINVAL) break;
    if (errno != ENOENT) throw Failure("cannot replace", target_, errno);
    if (rename(path_.c_str(), target_.c_str()) == 0) return committed();
    if (!Raced(errno, tries)) throw Failure("cannot write", target_, errno);
  }
  for (int tries = 0;; ++tries) {
    std::string aside = path_.substr(0, path_.size() - 6) + "XXXXXX";
    if (!mkdtemp(aside.data())) throw Failure("cannot replace", target_, errno);
    if (rename(target_.c_str(), aside.c_str()) != 0) {
      const int error = errno;
      rmdir(aside.c_str());
      if (error != ENOENT) throw Failure("cannot replace", target_, error);
      aside.clear();
    }
    const auto putBack = [&] {
      return aside.empty() || rename(aside.c_str(), target_.c_str()) == 0;
    };
    if (!aside.empty()) checkOld(aside, putBack);
    if (rename(path_.c_str(), target_.c_str()) == 0) {
      committed();
      if (!aside.empty()) fs::remove_all(aside, ignored);
      return;
    }
    const int error = errno;
    if (!Raced(error, tries)) {
      putBack();
      throw Failure("cannot write", target_, error);
    }
    // The folder moved aside was to be replaced by both renders.
    if (!aside.empty()) fs::remove_all(aside, ignored);
  }
}

void RemoveTemporaries() {
  const std::lock_guard lock(registryLock);
  for (const std::string& path : Registry()) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  Registry().clear();
}

}  // namespace vrem::render
