// What a failed or stopped render leaves behind: nothing. Outputs are written
// under temporary names beside their targets and renamed over them only when
// complete; SIGINT, SIGTERM and SIGHUP stop the render between frames.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace vrem::render {

// Thrown once a stop signal has been caught; the exit status is 128 + signal.
struct Interrupted {
  int signal;
};

void CatchStopSignals();
void ThrowIfStopped();
bool Stopped();
int StopSignal();  // the signal caught, or 0

// "what 'path': the reason", for a system call that failed with `error`.
std::runtime_error Failure(const std::string& what, const std::string& path, int error);

// A file or folder beside `target` (".name.XXXXXX"), removed unless
// committed; where `target` is a link, beside what it leads to. A target
// this user may not write is not replaced. It is locked
// while the render runs, and the kernel lets the lock go however the render
// ends: so the temporaries of `target` that are not locked, which a killed
// render left, are removed when the next one is made. For a folder,
// `checkOld` throws unless an old folder may be removed: the one it
// replaces, once swapped out (then it is put back as it was, for what came
// into it meanwhile), and one a killed render left. A target that is a
// pipe (a FIFO, where a player waits) is no file to replace: it is written
// in place, as a stream.
class Temporary {
 public:
  using CheckFolder = std::function<void(const std::string& folder)>;
  Temporary(const std::string& target, bool folder, CheckFolder checkOld = nullptr);
  ~Temporary();
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::string& path() const { return pipe_ ? target_ : path_; }
  // The name it takes when committed ("frames" for "frames/"), through any link.
  const std::string& target() const { return target_; }
  // The open descriptor of a temporary file (owned by the caller after this);
  // of a pipe, opened for writing now, which waits for its reader.
  int TakeDescriptor();
  // Whether the target is a pipe: then path() is the target itself, and
  // Commit() leaves it as it is.
  bool IsPipe() const { return pipe_; }
  // Puts the temporary in the target's place: a file is renamed over it, a
  // folder swapped with the old one, which is then removed.
  void Commit();

 private:
  void CommitFolder();

  std::string target_;
  std::string path_;
  bool folder_;
  bool pipe_ = false;
  CheckFolder checkOld_;
  int descriptor_ = -1;
  int lock_ = -1;
};

// Removes every temporary that is not committed yet: for an exit that skips
// destructors, such as one from a stalled encoder.
void RemoveTemporaries();

}  // namespace vrem::render
