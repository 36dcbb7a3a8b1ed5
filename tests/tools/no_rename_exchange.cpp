// Preloaded into vrem-render, this makes the filesystem one that cannot
// exchange two names, as NFS and exFAT cannot: renameat2 refuses
// RENAME_EXCHANGE as the kernel does there (ENOENT where either name is
// missing, which it checks first, else EINVAL), and does all else.
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) {
  if (flags & RENAME_EXCHANGE) {
    const bool bothThere = faccessat(fromFolder, from, F_OK, AT_SYMLINK_NOFOLLOW) == 0 &&
                           faccessat(toFolder, to, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    errno = bothThere ? EINVAL : ENOENT;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}
