// The POSIX profile store between real processes: writers racing on one
// file, writers killed at random moments, paths that are no regular file,
// and users without root's rights. Each case forks the processes it needs
// and ends them by their pid.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/profile_store.h"
#include "tests/support/profile_file_systems.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace profile = vrem::platform::profile;
using profile::kSystemFileSystem;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;  // and group nogroup
constexpr uid_t kOtherUser = 65532;

// Runs body in a child process, whose exit status is what body returns.
pid_t Start(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The child's exit status, or -1 if it had to be killed after timeoutMs.
int Finish(pid_t pid, int timeoutMs = 120000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int InChild(const std::function<int()>& body, int timeoutMs = 120000) {
  return Finish(Start(body), timeoutMs);
}

// Gives up root for good: supplementary groups, then the group, then the user.
bool BecomeUser(uid_t uid, gid_t gid) {
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

bool Write(const profile::FileSystem& files, const char* section, const char* key,
           const std::string& value, const std::string& path) {
  return profile::Write(files, section, key, value.c_str(), path.c_str());
}

std::string Read(const char* section, const char* key, const std::string& path) {
  char buffer[64];
  profile::Read(kSystemFileSystem, section, key, "default", buffer, sizeof buffer, path.c_str());
  return buffer;
}

// The folder as a folder without unnamed temporary files (an old kernel, or
// a file system without them) looks to the store.
struct Variant {
  const char* name;
  profile::FileSystem files;
};
const Variant kVariants[] = {{"unnamed temporary files", kSystemFileSystem},
                             {"named temporary files", test::WithoutUnnamedFiles()}};

class ProfileStoreProcesses : public test::ScratchFolderTest {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static void SkipUnlessRoot() {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to become other users";
  }
};

// Writer w's key of round r, which is also its value.
std::string KeyOf(int w, int r) {
  std::string key = std::to_string(w);
  key += '.';
  key += std::to_string(r);
  return key;
}

TEST_F(ProfileStoreProcesses, WritersInManyProcessesLoseNoUpdate) {
  constexpr int kWriters = 8, kRounds = 100;
  WriteFile(path_, "[vrem]\nMaxFPS=60\n");
  // A reader meanwhile, without a lock, sees a whole file every time.
  const pid_t reader = Start([&] {
    for (;;)
      if (Read("vrem", "MaxFPS", path_) != "60") return 1;
  });
  // Eight writers of the plug-in's section, and another program writing a
  // section of its own, all at once; each key once, so any lost update shows.
  std::vector<pid_t> writers;
  for (int w = 0; w <= kWriters; ++w) {
    writers.push_back(Start([&, w] {
      const char* section = w < kWriters ? "vrem" : "other program";
      for (int r = 0; r < kRounds; ++r) {
        const std::string key = KeyOf(w, r);
        for (int timeouts = 0; !Write(kSystemFileSystem, section, key.c_str(), key, path_);)
          if (++timeouts == 10) return 1;
      }
      return 0;
    }));
  }
  for (const pid_t pid : writers) EXPECT_EQ(Finish(pid), 0) << "a writer gave up or died";
  EXPECT_EQ(waitpid(reader, nullptr, WNOHANG), 0) << "the reader saw a torn file";
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  int lost = 0;
  for (int w = 0; w <= kWriters; ++w) {
    for (int r = 0; r < kRounds; ++r) {
      const std::string key = KeyOf(w, r);
      const bool kept = Read(w < kWriters ? "vrem" : "other program", key.c_str(), path_) == key;
      if (!kept && lost++ == 0) ADD_FAILURE() << "first lost: " << key;
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(Read("vrem", "MaxFPS", path_), "60");
  EXPECT_EQ(Names(), std::vector<std::string>{"plugins.ini"});
}

TEST_F(ProfileStoreProcesses, AWriterKilledAtAnyMomentLeavesTheOldFileOrTheNew) {
  constexpr int kKills = 100;
  const std::string head = "[vrem]\nCounter=";
  std::string tail = "\n";
  for (int line = 0; line < 4096; ++line)
    tail += "Padding" + std::to_string(line) + "=0123456789abcdef0123456789abcdef\n";
  std::mt19937 random(8);
  int ready[2];  // each writer says when it starts, so that the kills fall among its writes
  ASSERT_EQ(pipe(ready), 0);
  for (const Variant& v : kVariants) {
    WriteFile(path_, head + "0" + tail);
    long last = 0;
    int progressed = 0;
    for (int k = 0; k < kKills; ++k) {
      const pid_t writer = Start([&] {
        if (write(ready[1], "x", 1) != 1) return 1;
        for (long n = last + 1;; ++n) Write(v.files, "vrem", "Counter", std::to_string(n), path_);
      });
      char signal;
      ASSERT_EQ(read(ready[0], &signal, 1), 1);
      usleep(static_cast<useconds_t>(random() % 10000));
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
      const std::string now = ReadFile(path_);
      const bool whole = now.size() > head.size() + tail.size() &&
                         now.compare(0, head.size(), head) == 0 &&
                         now.compare(now.size() - tail.size(), tail.size(), tail) == 0;
      const std::string counter =
          whole ? now.substr(head.size(), now.size() - head.size() - tail.size()) : "";
      ASSERT_TRUE(!counter.empty() && counter.find_first_not_of("0123456789") == std::string::npos)
          << v.name << ": torn after " << k << " kills";
      ASSERT_GE(std::stol(counter), last) << v.name;
      progressed += std::stol(counter) > last;
      last = std::stol(counter);
    }
    // The kills fell while writers were at work, not only before they began.
    EXPECT_GT(progressed, kKills / 10) << v.name;
    // No kill left a lock behind, and the next write leaves nothing of ours.
    EXPECT_TRUE(Write(v.files, "vrem", "Counter", "done", path_)) << v.name;
    EXPECT_EQ(Names(), std::vector<std::string>{"plugins.ini"}) << v.name;
  }
  close(ready[0]);
  close(ready[1]);
}

TEST_F(ProfileStoreProcesses, AWriterWaitsForTheLockBoundedlyAndTheLockDiesWithItsHolder) {
  const std::string before = "[vrem]\nMaxFPS=60\n";
  WriteFile(path_, before);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = Start([&] {
    const int fd = open(path_.c_str(), O_RDONLY);
    if (flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) return 1;
    pause();
    return 0;
  });
  char signal;
  ASSERT_EQ(read(ready[0], &signal, 1), 1);

  const auto start = Clock::now();
  EXPECT_FALSE(Write(kSystemFileSystem, "vrem", "MaxFPS", "30", path_));
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(waited, profile::kLockWaitMs - 1);  // the store's clock counts whole milliseconds
  EXPECT_LT(waited, profile::kLockWaitMs + 3000);
  EXPECT_EQ(ReadFile(path_), before);

  // The holder killed in the middle of the next wait: the waiter goes on.
  const pid_t waiter =
      Start([&] { return Write(kSystemFileSystem, "vrem", "MaxFPS", "30", path_) ? 0 : 1; });
  usleep(300000);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(Finish(waiter), 0);
  EXPECT_EQ(ReadFile(path_), "[vrem]\nMaxFPS=30\n");
  close(ready[0]);
  close(ready[1]);
}

TEST_F(ProfileStoreProcesses, WhatIsNoRegularFileReadsAsTheDefaultAndIsNeverWritten) {
  const std::string fifo = (dir_ / "fifo.ini").string(), socket = (dir_ / "socket.ini").string(),
                    folder = (dir_ / "folder.ini").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_TRUE(fs::create_directory(folder));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {{"a FIFO", fifo.c_str()},
                        {"a socket", socket.c_str()},
                        {"a folder", folder.c_str()},
                        {"a device", "/dev/null"},
                        {"a null path", nullptr}};
  for (const Case& c : cases) {
    const int status = InChild(
        [&] {
          char buffer[16];
          profile::Read(kSystemFileSystem, "vrem", "MaxFPS", "default", buffer, sizeof buffer,
                        c.path);
          const bool wrote = profile::Write(kSystemFileSystem, "vrem", "MaxFPS", "1", c.path);
          return std::strcmp(buffer, "default") == 0 && !wrote ? 0 : 1;
        },
        1000);
    EXPECT_EQ(status, 0) << c.name << (status == -1 ? ": still blocked after a second" : "");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_socket(socket));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(Names(), (std::vector<std::string>{"fifo.ini", "folder.ini", "socket.ini"}));
  close(listener);
}

TEST_F(ProfileStoreProcesses, LongNamesAreWritten) {
  for (const std::size_t length : {250u, 255u}) {
    const std::string path = (dir_ / std::string(length, 'n')).string();
    EXPECT_TRUE(Write(kSystemFileSystem, "vrem", "MaxFPS", "30", path)) << length;
    EXPECT_TRUE(Write(kSystemFileSystem, "vrem", "MaxFPS", "60", path)) << length;
    EXPECT_EQ(ReadFile(path), "[vrem]\nMaxFPS=60\n") << length;
    EXPECT_EQ(Names(), std::vector<std::string>{std::string(length, 'n')});
    fs::remove(path);
  }
}

// The random draws behind temporary names, fixed for the first few so that
// a test can plant files where the store will look.
int fixedDraws;
profile::FileSystem WithFixedDraws(profile::FileSystem files) {
  files.getrandom = [](void* buffer, size_t size, unsigned flags) -> ssize_t {
    if (fixedDraws == 0) return kSystemFileSystem.getrandom(buffer, size, flags);
    --fixedDraws;
    std::memset(buffer, 0x5a, size);
    return static_cast<ssize_t>(size);
  };
  return files;
}

TEST_F(ProfileStoreProcesses, APlantedTemporaryNameIsNeitherFollowedNorInTheWay) {
  const std::string victim = (dir_ / "victim.ini").string();
  for (const Variant& v : kVariants) {
    WriteFile(path_, "[vrem]\nMaxFPS=1\n");
    WriteFile(victim, "victim\n");
    // The name the store takes for the fixed draw.
    profile::FileSystem watching = WithFixedDraws(v.files);
    static std::string taken;
    taken.clear();
    watching.rename = [](const char* from, const char* to) {
      taken = from;
      return ::rename(from, to);
    };
    fixedDraws = 1;
    ASSERT_TRUE(Write(watching, "vrem", "MaxFPS", "3", path_));
    ASSERT_FALSE(taken.empty()) << v.name;
    // Planted as a link to another file: the store steps around it.
    ASSERT_EQ(symlink(victim.c_str(), taken.c_str()), 0);
    fixedDraws = 3;
    EXPECT_TRUE(Write(WithFixedDraws(v.files), "vrem", "MaxFPS", "4", path_)) << v.name;
    EXPECT_EQ(ReadFile(path_), "[vrem]\nMaxFPS=4\n") << v.name;
    EXPECT_EQ(ReadFile(victim), "victim\n") << v.name;
    EXPECT_TRUE(fs::is_symlink(taken)) << v.name;
    fs::remove(taken);
  }
  fixedDraws = 0;
}

TEST_F(ProfileStoreProcesses, OnlyAFileTheWriterMayWriteIsWrittenAndNoOneGainsAccess) {
  SkipUnlessRoot();
  constexpr gid_t kRootGroup = 0, kNogroup = 65534;
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode, folderMode;
    uid_t writer;  // with its own group, nogroup for nobody
    bool written;
    gid_t groupAfter;
    mode_t modeAfter;
  };
  const Case cases[] = {
      {"a file without write permission is read-only, even for root", 0, kRootGroup, 0444, 0755, 0,
       false, kRootGroup, 0444},
      {"a folder the user may write leaves another's file alone", 0, kRootGroup, 0644, 0777,
       kNobody, false, kRootGroup, 0644},
      {"another's file that the user may write would change owner", 0, kRootGroup, 0666, 0777,
       kNobody, false, kRootGroup, 0666},
      {"the user's file in a group not theirs: its members get what others had", kNobody,
       kRootGroup, 0664, 0777, kNobody, true, kNogroup, 0644},
      {"the same, when others had nothing", kNobody, kRootGroup, 02660, 0777, kNobody, true,
       kNogroup, 0600},
      {"root keeps a user's owner, group and mode", kNobody, kNogroup, 0640, 0755, 0, true,
       kNogroup, 0640},
  };
  const std::string before = "[vrem]\nMaxFPS=60\n";
  for (const Case& c : cases) {
    fs::permissions(dir_, static_cast<fs::perms>(c.folderMode));
    WriteFile(path_, before);
    ASSERT_EQ(chown(path_.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
    const int status = InChild([&] {
      if (c.writer != 0 && !BecomeUser(c.writer, kNogroup)) return 2;
      return Write(kSystemFileSystem, "vrem", "MaxFPS", "30", path_) ? 0 : 1;
    });
    EXPECT_EQ(status, c.written ? 0 : 1) << c.name;
    EXPECT_EQ(ReadFile(path_), c.written ? "[vrem]\nMaxFPS=30\n" : before) << c.name;
    struct stat after;
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.owner) << c.name;
    EXPECT_EQ(after.st_gid, c.groupAfter) << c.name;
    EXPECT_EQ(after.st_mode & 07777, c.modeAfter) << c.name;
    EXPECT_EQ(Names(), std::vector<std::string>{"plugins.ini"}) << c.name;
  }
  fs::permissions(dir_, fs::perms::owner_all);
}

// Every path the store opened the settings file by, in the child.
std::vector<std::string> opened;

TEST_F(ProfileStoreProcesses, ALinkPlantedInAStickyFolderIsFollowedOnlyWhereTheKernelAllows) {
  SkipUnlessRoot();
  fs::permissions(dir_, static_cast<fs::perms>(0755));
  const fs::path sticky = dir_ / "tmp", home = dir_ / "home";
  fs::create_directories(sticky);
  fs::permissions(sticky, static_cast<fs::perms>(01777));
  fs::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), kOtherUser, kOtherUser), 0);
  const std::string victim = (home / "plugins.ini").string(),
                    link = (sticky / "plugins.ini").string();
  const std::string before = "[vrem]\nMaxFPS=60\n";
  WriteFile(victim, before);
  ASSERT_EQ(chown(victim.c_str(), kOtherUser, kOtherUser), 0);

  // One user plants the link; another, the victim, writes through it.
  ASSERT_EQ(InChild([&] {
              return BecomeUser(kNobody, kNobody) && symlink(victim.c_str(), link.c_str()) == 0 ? 0
                                                                                                : 1;
            }),
            0);
  const int status = InChild([&] {
    if (!BecomeUser(kOtherUser, kOtherUser)) return 2;
    profile::FileSystem watching = kSystemFileSystem;
    watching.open = [](const char* path, int flags, mode_t mode) {
      if ((flags & (O_EXCL | O_DIRECTORY)) == 0) opened.push_back(path);
      return kSystemFileSystem.open(path, flags, mode);
    };
    const bool wrote = Write(watching, "vrem", "MaxFPS", "30", link);
    // The kernel saw the caller's path every time, never a name the store made up.
    if (opened.empty()) return 3;
    for (const std::string& path : opened)
      if (path != link) return 4;
    return wrote ? 0 : 1;
  });
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protectedLinks = 0;
  setting >> protectedLinks;
  if (protectedLinks) {
    EXPECT_EQ(status, 1) << "the kernel refuses the link, and so the store";
    EXPECT_EQ(ReadFile(victim), before);
  } else {
    EXPECT_EQ(status, 0)
        << "the kernel allows the link, and the store went through the caller's path";
    EXPECT_EQ(ReadFile(victim), "[vrem]\nMaxFPS=30\n");
  }
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
