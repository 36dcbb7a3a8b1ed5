// The POSIX profile store on real files: writes keep every other byte, fail
// without a trace, and reads survive any file. Failures are injected through
// the store's file operations, since tests run as root, where modes stop no
// write.
#include "platform/profile_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace profile = vrem::platform::profile;
using profile::kSystemFileSystem;

// The fixture's helpers all work on path_ in the test's own folder dir_. Most tests plant a file
// with WriteFile, run the store through Read or Write, then compare the bytes on disk with
// ReadFile, which shows changes that a read through the store would hide.
class ProfileStore : public test::ScratchFolderTest {
 protected:
  // Hands the store a buffer one byte longer than the capacity it is told of. That last byte holds
  // 0x7f and must still hold it afterwards, so a write one past the end shows as a failure instead
  // of silent damage. An empty path stands for path_.
  std::string Read(const char* section, const char* key, std::uint32_t capacity = 256,
                   const std::string& path = "") const {
    std::string buffer(capacity + 1, '\x7f');
    profile::Read(kSystemFileSystem, section, key, "default", buffer.data(), capacity,
                  (path.empty() ? path_ : path).c_str());
    EXPECT_EQ(buffer[capacity], '\x7f') << "wrote past the capacity";
    // Converting from c_str() ends the result at the first NUL, so the filler bytes behind the
    // terminator don't take part in comparisons.
    return buffer.c_str();
  }
  // Takes the table of file operations as its last argument, so a test can swap in a failing one
  // and leave the rest of the call unchanged.
  bool Write(const char* section, const char* key, const char* value,
             const profile::FileSystem& files = kSystemFileSystem) const {
    return profile::Write(files, section, key, value, path_.c_str());
  }
  // Counts the entries of the folder itself without descending. A temporary file left behind
  // raises the count, which is how the tests notice a write that did not clean up.
  int FilesInDir() const {
    return static_cast<int>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
};

// One write and the whole file expected from it. Both texts are std::string because one case holds
// NUL bytes, which a plain C string would cut short.
struct PreservationCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

TEST_F(ProfileStore, AWriteChangesOnlyTheKeysLine) {
  // Each case compares complete files, so a byte changed elsewhere fails it too. In the first, "
  // maxfps = 30  " becomes "  maxfps = 60  ": the name matches without regard to case, and the two
  // characters of the value are the whole difference. The last case passes explicit lengths, 8 and
  // 12, since its text begins with a NUL; the 4 extra bytes are "k=1\n".
  const PreservationCase cases[] = {
      {"replaces the value, keeping spelling, spacing and CRLF",
       "; hosts\r\n[Vrem]\r\n  maxfps = 30  \r\n\r\n[x]\r\nk=1\r\n", "vrem", "MaxFPS", "60",
       "; hosts\r\n[Vrem]\r\n  maxfps = 60  \r\n\r\n[x]\r\nk=1\r\n"},
      {"inserts after the section's last key, before blank lines and comments",
       "[s]\nk=1\n\n; about t\n[t]\n", "s", "n", "2", "[s]\nk=1\nn=2\n\n; about t\n[t]\n"},
      {"inserts right after the header of a section without keys", "[s]\n; c\n\n[t]\n", "s", "n",
       "2", "[s]\nn=2\n; c\n\n[t]\n"},
      {"appends the section in the file's line ends after an unterminated last line", "[a]\r\nk=1",
       "b", "j", "2", "[a]\r\nk=1\r\n[b]\r\nj=2\r\n"},
      {"uses CR when the file does", "[a]\rk=1\r", "a", "j", "2", "[a]\rk=1\rj=2\r"},
      {"ends an unterminated header line", "[s]", "s", "k", "1", "[s]\nk=1\n"},
      {"puts a key of the unnamed section after the byte-order mark", "\xEF\xBB\xBF[s]\nk=1\n", "",
       "pre", "0", "\xEF\xBB\xBFpre=0\n[s]\nk=1\n"},
      {"gives a bare name its value", "[s]\nbare\nbare=5\n", "s", "bare", "6",
       "[s]\nbare=6\nbare=5\n"},
      {"fills an empty value", "[s]\nk=   \n", "s", "k", "5", "[s]\nk=5   \n"},
      {"changes the first of duplicates only", "[s]\nk=1\n[S]\nk=2\n", "S", "K", "3",
       "[s]\nk=3\n[S]\nk=2\n"},
      {"trims the value written", "[s]\n", "s", "k", " \t'x' ", "[s]\nk='x'\n"},
      {"keeps a long line and NUL bytes",
       "[s]\n" + std::string(1 << 20, 'l') + "\n" + std::string("\0\xff junk\n", 8), "s", "k", "1",
       "[s]\n" + std::string(1 << 20, 'l') + "\n" + std::string("\0\xff junk\nk=1\n", 12)},
  };
  // The file is written anew for each case, so no case depends on the result of the one before.
  for (const PreservationCase& c : cases) {
    WriteFile(path_, c.before);
    EXPECT_TRUE(Write(c.section, c.key, c.value)) << c.name;
    EXPECT_EQ(ReadFile(path_), c.after) << c.name;
  }
}

TEST_F(ProfileStore, AWriteCreatesTheFile) {
  EXPECT_TRUE(Write("vrem", "MaxFPS", "100"));
  EXPECT_TRUE(Write("vrem", "Version", "1.01"));
  // Keys of the unnamed section stand before the first header. This key is therefore written last
  // but must come out as the first line; placed at the end it would belong to [vrem].
  EXPECT_TRUE(Write("", "top", "1"));
  EXPECT_EQ(ReadFile(path_), "top=1\n[vrem]\nMaxFPS=100\nVersion=1.01\n");
  EXPECT_EQ(FilesInDir(), 1);
}

TEST_F(ProfileStore, WritingWhatTheKeyHoldsLeavesTheFileUntouched) {
  // The four keys cover spaces around a value, quotes that a read strips, and an empty value. The
  // writes below pass values equal to these after trimming, one of them with the key in another
  // case.
  const std::string before = "[s]\nk = 5 \nq=\"7\"\ne=\n";
  WriteFile(path_, before);
  struct stat old;
  stat(path_.c_str(), &old);
  EXPECT_TRUE(Write("s", "k", "5"));
  EXPECT_TRUE(Write("s", "K", " 5\t"));
  EXPECT_TRUE(Write("s", "q", "7"));  // reads as 7 already
  EXPECT_TRUE(Write("s", "e", ""));
  struct stat now;
  stat(path_.c_str(), &now);
  // Comparing contents would not reveal a rewrite with the same bytes. Replacing the file by
  // renaming another over it gives a new inode number, so an equal number shows that the original
  // is still in place.
  EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced";
  EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(ProfileStore, WritesThatWouldChangeOtherLinesAreRefused) {
  const std::string before = "[s]\nk=1\n";
  WriteFile(path_, before);
  // Line breaks in a section, key or value would start new lines. A key "a=b" would read back as
  // key a, and " [k]" would look like a header once trimmed. The last key begins with a byte-order
  // mark: as the first line of the file, its mark would be taken for the file's own and the key
  // would read back as k.
  const char* refused[][3] = {
      {"s", "k", "2\n[t]\nj=3"},  {"s", "k", "2\rx=1"}, {"s\n", "k", "2"},
      {"s", "k\r", "2"},          {"s", "a=b", "2"},    {"s", " [k]", "2"},
      {"", "\xEF\xBB\xBFk", "2"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(Write(r[0], r[1], r[2])) << r[0] << "/" << r[1] << "/" << r[2];
  }
  EXPECT_EQ(ReadFile(path_), before);
}

// One failing system call, set before each case; the others are real.
enum class Fault {
  // Fails each open, the settings file's included, while OpenTemporary lets that one through and
  // refuses the temporary file.
  Open,
  OpenTemporary,
  Pread,
  Fstat,
  Write,
  // Unlike Write, which fails at once, this lets a few bytes through first, so a partly filled
  // temporary file has to be cleaned up.
  DiskFull,
  Fsync,
  Close,
  Fchmod,
  // Selects no branch in Failing, whose fchown fails under each fault. The test sets the case up
  // by giving the file to another owner.
  Fchown,
  Flock,
  Link,
  Rename
};
// The replacement operations capture nothing and read these globals when called. One setting is
// thus in force at a time: a further call of Failing also changes how tables made earlier behave.
Fault fault;
int bytesLeft;
bool unnamedFiles;  // whether the folder allows temporary files without a name

// On Linux O_TMPFILE contains the O_DIRECTORY bit, so testing for a nonzero result would also
// match a plain open of a folder; the whole mask has to be present. A named temporary file is
// recognised by O_EXCL.
bool IsTemporary(int flags) { return (flags & O_TMPFILE) == O_TMPFILE || (flags & O_EXCL) != 0; }

// Returns a copy of the real table with some operations replaced, and resets the shared state, the
// byte budget included. Call it afresh for each write: a DiskFull table used twice would start the
// second time with the budget already spent.
profile::FileSystem Failing(Fault f, bool unnamed = true) {
  fault = f;
  bytesLeft = 5;
  unnamedFiles = unnamed;
  profile::FileSystem files = kSystemFileSystem;
  files.open = [](const char* path, int flags, mode_t mode) {
    if (fault == Fault::Open || (fault == Fault::OpenTemporary && IsTemporary(flags)))
      return errno = EACCES, -1;
    // The error open gives where a file system has no unnamed temporary files. It sends the store
    // to its named ones, so the same faults can be tried on both paths.
    if (!unnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
    return kSystemFileSystem.open(path, flags, mode);
  };
  files.pread = [](int fd, void* buffer, size_t count, off_t offset) -> ssize_t {
    // The read at offset 0 succeeds, so the error arrives when the store already holds part of the
    // text. Tests using this fault need a file too long for one read, hence their padding of 40000
    // bytes.
    if (fault == Fault::Pread && offset > 0) return errno = EIO, -1;
    return kSystemFileSystem.pread(fd, buffer, count, offset);
  };
  files.fstat = [](int fd, struct stat* status) {
    if (fault == Fault::Fstat) return errno = EIO, -1;
    return kSystemFileSystem.fstat(fd, status);
  };
  files.write = [](int fd, const void* buffer, size_t count) -> ssize_t {
    if (fault == Fault::Write) return errno = EIO, -1;
    if (fault == Fault::DiskFull) {
      // With 5 bytes left, a write of 20 is cut to 5 and reports 5, as a nearly full disk does;
      // the next call finds 0 left and gets ENOSPC. The store thus meets a short count before it
      // meets the error.
      if (bytesLeft == 0) return errno = ENOSPC, -1;
      count = std::min<size_t>(count, static_cast<size_t>(bytesLeft));
      bytesLeft -= static_cast<int>(count);
    }
    return kSystemFileSystem.write(fd, buffer, count);
  };
  files.fsync = [](int fd) { return fault == Fault::Fsync ? (errno = EIO, -1) : ::fsync(fd); };
  files.close = [](int fd) {
    // The descriptor is really closed before the failure is reported. Otherwise each Close case
    // would leak descriptors, and with them any lock they hold.
    const int result = ::close(fd);
    return fault == Fault::Close ? (errno = EIO, -1) : result;
  };
  files.fchmod = [](int fd, mode_t mode) {
    return fault == Fault::Fchmod ? (errno = EPERM, -1) : ::fchmod(fd, mode);
  };
  files.fchown = [](int, uid_t, gid_t) { return errno = EPERM, -1; };  // as for a user
  files.flock = [](int fd, int operation) {
    return fault == Fault::Flock ? (errno = ENOLCK, -1) : ::flock(fd, operation);
  };
  files.linkat = [](int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return fault == Fault::Link ? (errno = EIO, -1)
                                : ::linkat(fromFolder, from, toFolder, to, flags);
  };
  files.rename = [](const char* from, const char* to) {
    return fault == Fault::Rename ? (errno = EROFS, -1) : ::rename(from, to);
  };
  return files;
}

TEST_F(ProfileStore, AFailedWriteLeavesTheFileAsItWasAndNoTemporaryFile) {
  // In the fchown case the file belongs to another user, whom a user's write
  // could not keep as its owner, so the write is refused.
  const std::string before = "[s]\r\nk=1\r\n" + std::string(40000, 'x') + "=pad\r\n";
  // Each fault runs against an existing file, first with unnamed and then with named temporary
  // files.
  const Fault faults[] = {Fault::Open,   Fault::OpenTemporary, Fault::Pread, Fault::Fstat,
                          Fault::Write,  Fault::DiskFull,      Fault::Fsync, Fault::Close,
                          Fault::Fchmod, Fault::Fchown,        Fault::Flock, Fault::Link,
                          Fault::Rename};
  for (const bool unnamed : {true, false}) {
    for (const Fault f : faults) {
      const std::string name = std::to_string(static_cast<int>(f)) + (unnamed ? "" : " named");
      WriteFile(path_, before);
      // The owner is set in each round, so that the foreign owner of the Fchown case does not
      // carry over into the next. Giving a file away needs root, and without it the assertion ends
      // the test here.
      ASSERT_EQ(chown(path_.c_str(), f == Fault::Fchown ? getuid() + 1 : getuid(), getgid()), 0);
      const profile::FileSystem files = Failing(f, unnamed);
      const bool link = f == Fault::Link && !unnamed;  // a named temporary file needs no link
      // link is true in a single combination, where the write must succeed although fchown fails
      // as well. The old contents are then rightly gone, so the comparison below is skipped.
      EXPECT_EQ(Write("s", "k", "2", files), link) << name;
      if (!link) {
        EXPECT_EQ(ReadFile(path_), before) << name;
      }
      EXPECT_EQ(FilesInDir(), 1) << name;
    }
    // A new file fails the same way: nothing is left behind.
    fs::remove(path_);
    // Link must fail here in both variants, although replacing an existing file through a named
    // temporary one got by without it. A new file is put in place by linkat, which refuses a name
    // that exists, where rename would overwrite it.
    for (const Fault f : {Fault::OpenTemporary, Fault::DiskFull, Fault::Fsync, Fault::Link}) {
      EXPECT_FALSE(Write("s", "k", "2", Failing(f, unnamed))) << static_cast<int>(f);
      EXPECT_EQ(FilesInDir(), 0) << static_cast<int>(f);
    }
  }
}

TEST_F(ProfileStore, WritesFailOnAFolderAMissingFolderOrAnUnreadableFile) {
  fs::create_directory(path_);
  EXPECT_FALSE(Write("s", "k", "1"));
  EXPECT_EQ(Read("s", "k"), "default");
  EXPECT_TRUE(fs::is_directory(path_));
  // A folder named in the path is not created for the caller, unlike the configuration folder used
  // for a bare file name.
  const std::string missing = (dir_ / "nowhere" / "plugins.ini").string();
  EXPECT_FALSE(profile::Write(kSystemFileSystem, "s", "k", "1", missing.c_str()));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(ProfileStore, AFileChangedDuringTheWriteIsNotOverwritten) {
  WriteFile(path_, "[s]\nk=1\n");
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static std::string path;
  path = path_;
  profile::FileSystem files = kSystemFileSystem;
  // Another program appends as soon as our copy has read the file.
  files.write = [](int fd, const void* buffer, size_t count) -> ssize_t {
    // Runs before each write to the temporary file, and so after the store has read the original
    // but before it replaces it. The stream takes no lock, so the store has to notice the change
    // itself.
    std::ofstream(path, std::ios::app) << "j=other\n";
    return ::write(fd, buffer, count);
  };
  EXPECT_FALSE(Write("s", "k", "2", files));
  // Just the first 8 bytes are compared, because the number of appended lines depends on how many
  // write calls the store makes.
  EXPECT_EQ(ReadFile(path_).substr(0, 8), "[s]\nk=1\n");
  EXPECT_EQ(FilesInDir(), 1);
}

TEST_F(ProfileStore, AWriteKeepsTheModeAndWritesThroughALink) {
  const std::string target = (dir_ / "real" / "target.ini").string();
  fs::create_directories(dir_ / "real");
  WriteFile(target, "[s]\nk=1\n");
  chmod(target.c_str(), 0640);
  fs::create_symlink("real/target.ini", path_);  // relative to the link's folder
  EXPECT_TRUE(Write("s", "k", "2"));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ReadFile(target), "[s]\nk=2\n");
  struct stat status;
  stat(target.c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  // A link to a file that does not exist yet creates the file, unless the
  // write fails.
  const std::string dangling = (dir_ / "dangling.ini").string();
  fs::create_symlink(dir_ / "created.ini", dangling);
  // The disk fills after the temporary file is begun, and the link must still point to nothing
  // afterwards.
  EXPECT_FALSE(profile::Write(Failing(Fault::DiskFull), "s", "k", "3", dangling.c_str()));
  EXPECT_FALSE(fs::exists(dir_ / "created.ini"));
  EXPECT_TRUE(profile::Write(kSystemFileSystem, "s", "k", "3", dangling.c_str()));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(ReadFile((dir_ / "created.ini").string()), "[s]\nk=3\n");
}

TEST_F(ProfileStore, APathWithoutAFolderLivesInTheConfigurationFolder) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate what getenv returned. From here on the
  // two pointers merely tell whether a variable was set.
  const std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";

  setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
  EXPECT_TRUE(profile::Write(kSystemFileSystem, "s", "k", "1", "plugins.ini"));
  EXPECT_EQ(ReadFile((dir_ / "xdg" / "vrem" / "plugins.ini").string()), "[s]\nk=1\n");
  EXPECT_EQ(Read("s", "k", 256, "plugins.ini"), "1");

  // A relative value counts as if the variable were unset, so the store falls back to .config
  // under HOME.
  setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
  fs::create_directory(dir_ / "home");  // the store makes .config and vrem, not a home
  setenv("HOME", (dir_ / "home").c_str(), 1);
  EXPECT_TRUE(profile::Write(kSystemFileSystem, "s", "k", "2", "plugins.ini"));
  EXPECT_EQ(ReadFile((dir_ / "home" / ".config" / "vrem" / "plugins.ini").string()), "[s]\nk=2\n");

  // A variable that was unset is removed again and not left empty. The checks above are EXPECTs,
  // which don't leave the test early, so a failed one still gets here.
  xdg ? setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  home ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

TEST_F(ProfileStore, ReadsSurviveAnyFile) {
  // Garbage: whatever it reads, it stays within the capacity.
  std::mt19937 random(7);
  std::string garbage(1 << 16, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  WriteFile(path_, garbage + "\n[s]\nk=after garbage\n");
  // A capacity of 8 holds 7 characters and the terminator, so "after garbage" is cut to "after g".
  EXPECT_EQ(Read("s", "k", 8), "after g");

  // NUL bytes are bytes of the line; the text handed back ends at the first.
  WriteFile(path_, std::string("[s]\nk=a\0b\nj\0=x\nl=2\n", 19));
  EXPECT_EQ(Read("s", "k"), "a");
  EXPECT_EQ(Read("s", "l"), "2");

  // A value of a megabyte is cut to the capacity.
  WriteFile(path_, "[s]\nk=" + std::string(1 << 20, 'v') + "w\n");
  EXPECT_EQ(Read("s", "k"), std::string(255, 'v'));

  // Each read sees the file as it is now.
  WriteFile(path_, "[s]\nk=1\n");
  EXPECT_EQ(Read("s", "k"), "1");
  WriteFile(path_, "[s]\nk=2\n");
  EXPECT_EQ(Read("s", "k"), "2");

  // A read error half-way gives the default, not a partial text.
  WriteFile(path_, "[s]\n" + std::string(40000, ' ') + "k=1\n");
  std::string buffer(16, '\0');
  profile::Read(Failing(Fault::Pread), "s", "k", "default", buffer.data(), 16, path_.c_str());
  EXPECT_STREQ(buffer.c_str(), "default");
}

TEST_F(ProfileStore, ATenMegabyteFileReadsTheKeyAtItsEnd) {
  // The length so far serves as the number in each key, which keeps the names distinct because the
  // text grows with each turn.
  std::string text = "[other]\n";
  while (text.size() < 10u << 20) text += "key" + std::to_string(text.size()) + " = some value\n";
  WriteFile(path_, text + "[s]\nlast=found\n");
  EXPECT_EQ(Read("s", "last"), "found");
  // The insertion lands after the last key of the final section, and all ten megabytes before it
  // must come through byte for byte.
  EXPECT_TRUE(Write("s", "next", "1"));
  EXPECT_EQ(ReadFile(path_), text + "[s]\nlast=found\nnext=1\n");
}

}  // namespace
