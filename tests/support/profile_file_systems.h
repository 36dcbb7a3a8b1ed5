// The profile store's file systems for tests and the fuzzer: the system's
// own, and one as on a file system that cannot make unnamed files, so that
// the store's named-temporary path runs too.
#pragma once

#include <fcntl.h>

#include <cerrno>

#include "platform/profile_store.h"

namespace test {

inline vrem::platform::profile::FileSystem WithoutUnnamedFiles() {
  using vrem::platform::profile::kSystemFileSystem;
  vrem::platform::profile::FileSystem files = kSystemFileSystem;
  files.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
    return kSystemFileSystem.open(path, flags, mode);
  };
  return files;
}

}  // namespace test
