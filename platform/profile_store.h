// The POSIX profile store's inner interface: the system calls it runs on,
// so that tests can make any one of them fail or watch what it is given, and
// the read and write over them. ReadProfileValue and WriteProfileValue run
// these on the real system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace vrem::platform::profile {

// Each member behaves as the Linux call of the same name.
struct FileSystem {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fsync)(int fd);
  int (*flock)(int fd, int operation);
  int (*rename)(const char* from, const char* to);
  int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
  int (*unlink)(const char* path);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  int (*mkdir)(const char* path, mode_t mode);
  ssize_t (*getdents64)(int fd, void* buffer, size_t size);
  ssize_t (*getrandom)(void* buffer, size_t size, unsigned flags);
};

extern const FileSystem kSystemFileSystem;

// How long a write waits for another writer of the same file.
inline constexpr int kLockWaitMs = 1500;

// As ReadProfileValue. A null path reads as a missing file.
void Read(const FileSystem& files, const char* section, const char* key, const char* defaultText,
          char* buffer, std::uint32_t capacity, const char* path);

// As WriteProfileValue; returns whether the file now holds the value. On
// false the file is as it was and no temporary file is left. A null path
// writes nothing.
bool Write(const FileSystem& files, const char* section, const char* key, const char* value,
           const char* path);

}  // namespace vrem::platform::profile
