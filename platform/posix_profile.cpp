// The POSIX profile store: INI files read as the Windows profile functions
// read them, and written so that every byte but the changed key's stays.
// Files are streamed through one fixed buffer, so a line or file of any
// length costs no memory. A write builds the new file beside the old one and
// renames it over, so a failure at any step leaves the old file whole, and
// does it all under a lock on the file, so that writers in other processes
// lose no update.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/profile_store.h"

namespace vrem::platform::profile {

const FileSystem kSystemFileSystem = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::close,
    ::fstat,
    ::stat,
    ::lstat,
    ::pread,
    ::write,
    ::fchmod,
    ::fchown,
    ::fsync,
    ::flock,
    ::rename,
    ::linkat,
    ::unlink,
    ::readlink,
    ::mkdir,
    ::getdents64,
    ::getrandom,
};

namespace {

#ifndef VREM_PROFILE_CHUNK_BYTES  // the fuzzer makes it tiny, to cross chunks often
#define VREM_PROFILE_CHUNK_BYTES 16384
#endif
constexpr std::size_t kChunkBytes = VREM_PROFILE_CHUNK_BYTES;
static_assert(kChunkBytes >= 3, "the first chunk must hold a whole byte-order mark");

constexpr std::uint64_t kNone = ~std::uint64_t{0};
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kConfigFolder[] = "vrem";
constexpr int kMaxLinkHops = 40;

// The Windows set of blanks: tab, LF, VT, FF, CR, space, and ^Z (old DOS
// files end with it).
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1A'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A text in memory, or a stretch [begin, end) of the file.
struct Text {
  const char* data;
  std::size_t length;
};
struct Span {
  std::uint64_t begin, end;
  std::uint64_t Length() const { return end > begin ? end - begin : 0; }
};

Text Trimmed(const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0 && IsBlank(*text)) ++text, --length;
  while (length > 0 && IsBlank(text[length - 1])) --length;
  return {text, length};
}

// A value of two or more characters between matching quotes loses them.
bool IsQuoted(char first, char last, std::uint64_t length) {
  return length > 1 && (first == '"' || first == '\'') && last == first;
}
Text Unquoted(Text t) {
  if (t.length < 2 || !IsQuoted(t.data[0], t.data[t.length - 1], t.length)) return t;
  return {t.data + 1, t.length - 2};
}

bool Contains(const char* text, char c) { return std::strchr(text, c) != nullptr; }

// Sequential reading of an open file through one buffer; stretches already
// passed are fetched again from the file.
struct Source {
  const FileSystem& files;
  int fd;
  char chunk[kChunkBytes];
  std::uint64_t chunkOffset = 0;
  std::size_t chunkLength = 0;
  bool failed = false;
};

bool ReadFully(const FileSystem& files, int fd, char* dest, std::size_t count,
               std::uint64_t offset) {
  while (count > 0) {
    const ssize_t got = files.pread(fd, dest, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dest += got, count -= static_cast<std::size_t>(got), offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Loads the next chunk; false at the end of the file or on an error.
bool NextChunk(Source& s) {
  s.chunkOffset += s.chunkLength;
  ssize_t got;
  do got = s.files.pread(s.fd, s.chunk, kChunkBytes, static_cast<off_t>(s.chunkOffset));
  while (got < 0 && errno == EINTR);
  s.failed = s.failed || got < 0;
  s.chunkLength = got > 0 ? static_cast<std::size_t>(got) : 0;
  return s.chunkLength > 0;
}

// Copies [offset, offset + count) of the file to dest.
bool Fetch(Source& s, std::uint64_t offset, char* dest, std::size_t count) {
  if (offset >= s.chunkOffset && offset + count <= s.chunkOffset + s.chunkLength) {
    std::memcpy(dest, s.chunk + (offset - s.chunkOffset), count);
    return true;
  }
  if (ReadFully(s.files, s.fd, dest, count, offset)) return true;
  s.failed = true;
  return false;
}

char ByteAt(Source& s, std::uint64_t offset) {
  char c = 0;
  Fetch(s, offset, &c, 1);
  return c;
}

Span Unquoted(Source& s, Span span) {
  if (span.Length() < 2 || !IsQuoted(ByteAt(s, span.begin), ByteAt(s, span.end - 1), 2))
    return span;
  return {span.begin + 1, span.end - 1};
}

// Whether the stretch of the file holds the text, ignoring ASCII case if asked.
bool SpanEquals(Source& s, Span span, Text text, bool ignoreCase) {
  if (span.Length() != text.length) return false;
  char piece[256];
  for (std::size_t done = 0; done < text.length;) {
    const std::size_t count = text.length - done < sizeof piece ? text.length - done : sizeof piece;
    if (!Fetch(s, span.begin + done, piece, count)) return false;
    for (std::size_t i = 0; i < count; ++i, ++done) {
      const char a = piece[i], b = text.data[done];
      if (ignoreCase ? Lower(a) != Lower(b) : a != b) return false;
    }
  }
  return true;
}

// What one line holds, gathered byte by byte so that lines of any length
// need no buffer. Offsets are of the file.
struct Line {
  std::uint64_t contentBegin = kNone, contentEnd = kNone;  // first and past last non-blank
  char first = 0;
  std::uint64_t equals = kNone, nameEnd = kNone;        // the first '=', the name's end before it
  std::uint64_t valueBegin = kNone;                     // first non-blank after the '='
  std::uint64_t bracketNameBegin = kNone;               // first non-blank after a leading '['
  std::uint64_t close = kNone, bracketNameEnd = kNone;  // the last ']', the name's end before it
};

void Feed(Line& l, char c, std::uint64_t offset) {
  if (IsBlank(c)) return;
  if (l.contentBegin == kNone) {
    l.contentBegin = offset;
    l.first = c;
  } else if (l.first == '[' && l.bracketNameBegin == kNone) {
    l.bracketNameBegin = offset;
  }
  if (c == ']') {
    l.close = offset;
    l.bracketNameEnd = l.contentEnd;
  }
  if (c == '=' && l.equals == kNone) {
    l.equals = offset;
    l.nameEnd = offset == l.contentBegin ? offset : l.contentEnd;
  } else if (l.equals != kNone && l.valueBegin == kNone) {
    l.valueBegin = offset;
  }
  l.contentEnd = offset + 1;
}

bool IsBlankLine(const Line& l) { return l.contentBegin == kNone; }
bool IsHeader(const Line& l) { return !IsBlankLine(l) && l.first == '[' && l.close != kNone; }
// Reads take a comment line for a key like any other, as Windows does; new
// keys go after the section's last line that is no comment.
bool IsComment(const Line& l) { return l.first == ';'; }
Span SectionName(const Line& l) { return {l.bracketNameBegin, l.bracketNameEnd}; }
Span KeyName(const Line& l) {
  return {l.contentBegin, l.equals != kNone ? l.nameEnd : l.contentEnd};
}

// Where the key stands in the file, or where it would go.
struct Location {
  enum class Kind {
    NoSection,  // the section is missing: a write appends it at the end
    Section,    // the section holds no such key: a write inserts at insertAt
    Key,        // the key's value is at value
    BareKey,    // the key stands first as a name with no '=', which reads as missing
  } kind = Kind::NoSection;
  Span value{};                     // Key: the value, trimmed; BareKey: empty, at the name's end
  std::uint64_t insertAt = 0;       // Section: just after the section's last entry line
  bool insertNeedsLineEnd = false;  // that line is the file's last and has no line end
  bool endsWithoutLineEnd = false;  // the file's last line has no line end
  char lineEnd[3] = "\n";           // the file's first line end; LF when it has none
};

// Keys before the first header belong to the section with the empty name,
// which every file has.
Location EmptyFileLocation(Text section) {
  Location at;
  if (section.length == 0) at.kind = Location::Kind::Section;
  return at;
}

// Scans the file for the first section named section (only the first of
// duplicates counts) and in it the first line named key. Stops as soon as
// the answer is known.
Location Locate(Source& s, Text section, Text key) {
  Location at = EmptyFileLocation(section);
  if (!NextChunk(s)) return at;
  std::uint64_t lineBegin = 0;
  if (s.chunkLength >= 3 && std::memcmp(s.chunk, kByteOrderMark, 3) == 0) lineBegin = 3;
  bool inSection = at.kind == Location::Kind::Section;
  at.insertAt = lineBegin;
  bool insertAfterThisLine = false, lineEndKnown = false, afterCarriageReturn = false;
  Line line;

  // True when the answer is known.
  auto finishLine = [&]() {
    if (insertAfterThisLine) at.insertAt = lineBegin, insertAfterThisLine = false;
    const Line done = line;
    line = Line{};
    if (IsHeader(done)) {
      if (inSection) return true;  // the section ends without the key
      inSection = SpanEquals(s, SectionName(done), section, true);
      if (inSection) at.kind = Location::Kind::Section, insertAfterThisLine = true;
      return false;
    }
    if (!inSection || IsBlankLine(done)) return false;
    if (SpanEquals(s, KeyName(done), key, true)) {
      if (done.equals == kNone) {
        at.kind = Location::Kind::BareKey;
        at.value = {done.contentEnd, done.contentEnd};
      } else {
        at.kind = Location::Kind::Key;
        at.value = {done.valueBegin == kNone ? done.contentEnd : done.valueBegin, done.contentEnd};
      }
      return true;
    }
    insertAfterThisLine = !IsComment(done);
    return false;
  };

  std::uint64_t offset = lineBegin;
  do {
    for (std::size_t i = static_cast<std::size_t>(offset - s.chunkOffset); i < s.chunkLength;
         ++i, ++offset) {
      const char c = s.chunk[i];
      if (afterCarriageReturn) {
        afterCarriageReturn = false;
        if (c == '\n') {  // the LF of a CRLF
          if (!lineEndKnown) std::strcpy(at.lineEnd, "\r\n");
          lineEndKnown = true;
          lineBegin = offset + 1;
          continue;
        }
        lineEndKnown = true;
      }
      if (!IsLineEnd(c)) {
        Feed(line, c, offset);
        continue;
      }
      if (finishLine() || s.failed) return at;
      lineBegin = offset + 1;
      if (c == '\r') {
        afterCarriageReturn = true;
        if (!lineEndKnown) std::strcpy(at.lineEnd, "\r");
      } else {
        lineEndKnown = true;
      }
    }
  } while (NextChunk(s));

  at.endsWithoutLineEnd = lineBegin < offset;
  if (at.endsWithoutLineEnd && finishLine()) return at;
  if (insertAfterThisLine) at.insertAt = offset, at.insertNeedsLineEnd = at.endsWithoutLineEnd;
  return at;
}

// Resolves a path without a folder in the fixed configuration folder,
// $XDG_CONFIG_HOME/vrem or else ~/.config/vrem; creates it when asked.
bool ResolvePath(const FileSystem& files, const char* path, char (&out)[PATH_MAX],
                 bool createFolder) {
  auto fits = [&](int length) { return length >= 0 && length < PATH_MAX; };
  if (Contains(path, '/')) return fits(std::snprintf(out, PATH_MAX, "%s", path));
  const char* base = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  int length;
  if (base && base[0] == '/') {
    length = std::snprintf(out, PATH_MAX, "%s", base);
  } else if (home && home[0] != '\0') {
    length = std::snprintf(out, PATH_MAX, "%s/.config", home);
  } else {
    return false;
  }
  if (!fits(length)) return false;
  if (createFolder) files.mkdir(out, 0700);
  length += std::snprintf(out + length, static_cast<std::size_t>(PATH_MAX - length), "/%s",
                          kConfigFolder);
  if (!fits(length)) return false;
  if (createFolder) files.mkdir(out, 0700);
  return fits(length + std::snprintf(out + length, static_cast<std::size_t>(PATH_MAX - length),
                                     "/%s", path));
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file has not changed since it was read: a program that writes in place
// without taking the lock would otherwise lose its change.
bool Unchanged(const struct stat& a, const struct stat& b) {
  return SameInode(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Every path the store writes has a folder part: the length up to its last '/'.
int FolderLength(const char* path) { return static_cast<int>(std::strrchr(path, '/') - path) + 1; }

std::int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Waits for the file's lock until the deadline, polling: a host's thread
// must never hang on another program's lock. The kernel drops the lock when
// its holder closes the file or dies, so a crash leaves no stale lock.
bool Lock(const FileSystem& files, int fd, std::int64_t deadline) {
  for (long pauseMs = 1;; pauseMs = pauseMs < 8 ? pauseMs * 2 : 8) {
    if (files.flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (NowMs() >= deadline) return false;
    const timespec pause{0, pauseMs * 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Follows symbolic links from path to the name of the file they lead to, so
// that a write replaces the target and leaves the link a link. The kernel
// has already followed them to open the file; this only finds the name.
bool FollowLinks(const FileSystem& files, char (&path)[PATH_MAX]) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    char target[PATH_MAX];
    const ssize_t length = files.readlink(path, target, sizeof target);
    if (length < 0) return errno == EINVAL;  // not a link
    if (length >= static_cast<ssize_t>(sizeof target)) return false;
    target[length] = '\0';
    if (target[0] == '/') {
      std::memcpy(path, target, static_cast<std::size_t>(length) + 1);
      continue;
    }
    const std::size_t folder = static_cast<std::size_t>(FolderLength(path));
    if (folder + static_cast<std::size_t>(length) >= sizeof path) return false;
    std::memcpy(path + folder, target, static_cast<std::size_t>(length) + 1);
  }
  return false;
}

// The caller's file, open for reading and writing and locked, with the name
// that a replacement goes to.
struct Target {
  int fd = -1;
  struct stat status;
  char name[PATH_MAX];
  bool created = false;  // just now, through a dangling link
};

enum class Opened { Ready, Missing, Retry, Failed };

// Opens the path the caller named, so that the kernel follows its links and
// applies its own checks, the protection of links in sticky folders
// included. The lock is on the file itself rather than on a lock file beside
// it, so the folder gains no file of ours: a writer that was waiting while
// another replaced the file finds that the path names a new file, and
// starts again on that one.
Opened OpenTarget(const FileSystem& files, const char* path, std::int64_t deadline, Target& t) {
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;  // a FIFO must not block the open
  int probe = files.open(path, O_RDONLY | kFlags, 0);
  if (probe < 0) {
    if (errno != ENOENT) return Opened::Failed;
    struct stat link;
    if (files.lstat(path, &link) != 0) return errno == ENOENT ? Opened::Missing : Opened::Failed;
    if (!S_ISLNK(link.st_mode)) return Opened::Retry;  // created meanwhile
    // A dangling link: the file it names is created where the kernel's own
    // open would create it, and then written like any other.
    probe = files.open(path, O_RDONLY | O_CREAT | kFlags, 0666);
    if (probe < 0) return Opened::Failed;
    t.created = true;
  }
  struct stat first;
  const bool regular = files.fstat(probe, &first) == 0 && S_ISREG(first.st_mode);
  files.close(probe);
  if (!regular) return Opened::Failed;  // a FIFO, device, socket or folder is never written

  // Opening for writing is the kernel's own check that the caller may write
  // the file (modes, ACLs, read-only mounts), and NFS grants an exclusive
  // lock only on a file open for writing. A file with no write permission at
  // all is read-only even for root, as a read-only file is on Windows.
  if ((first.st_mode & 0222) == 0) return Opened::Failed;
  t.fd = files.open(path, O_RDWR | kFlags, 0);
  if (t.fd < 0) return Opened::Failed;
  struct stat now;
  Opened result = Opened::Failed;
  if (files.fstat(t.fd, &t.status) != 0 || !SameInode(t.status, first)) {
    result = Opened::Retry;  // replaced between the two opens
  } else if (Lock(files, t.fd, deadline) && files.fstat(t.fd, &t.status) == 0) {
    std::memcpy(t.name, path, std::strlen(path) + 1);
    if (files.stat(path, &now) != 0 || !SameInode(now, t.status)) {
      result = Opened::Retry;  // the writer we waited for replaced it
    } else if (FollowLinks(files, t.name) && files.lstat(t.name, &now) == 0 &&
               SameInode(now, t.status)) {
      return Opened::Ready;  // the name to replace is proven to be the file opened
    }
  }
  files.close(t.fd);
  return result;
}

bool WriteAll(const FileSystem& files, int fd, const char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t put = files.write(fd, data, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put, count -= static_cast<std::size_t>(put);
  }
  return true;
}

// Copies [from, to) of the source file to fd through the source's buffer.
bool CopyRange(Source& s, int fd, std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    const std::size_t count =
        to - from < kChunkBytes ? static_cast<std::size_t>(to - from) : kChunkBytes;
    if (!ReadFully(s.files, s.fd, s.chunk, count, from) || !WriteAll(s.files, fd, s.chunk, count))
      return false;
    from += count;
  }
  return true;
}

// The bytes that replace [from, to) of the old file, in pieces.
struct Edit {
  std::uint64_t from, to;
  Text pieces[9];  // at most: line end, "[", section, "]", line end, key, "=", value, line end
  int count = 0;
};

void Add(Edit& e, Text t) { e.pieces[e.count++] = t; }
Text Literal(const char* text) { return {text, std::strlen(text)}; }

Edit PlanEdit(const Location& at, std::uint64_t size, Text section, Text key, Text value) {
  const Text lineEnd = Literal(at.lineEnd);
  Edit e{};
  switch (at.kind) {
    case Location::Kind::Key:
      e.from = at.value.begin, e.to = at.value.end;
      Add(e, value);
      return e;
    case Location::Kind::BareKey:
      e.from = e.to = at.value.begin;
      Add(e, Literal("="));
      Add(e, value);
      return e;
    case Location::Kind::Section:
      e.from = e.to = at.insertAt;
      if (at.insertNeedsLineEnd) Add(e, lineEnd);
      break;
    case Location::Kind::NoSection:
      e.from = e.to = size;
      if (at.endsWithoutLineEnd) Add(e, lineEnd);
      Add(e, Literal("["));
      Add(e, section);
      Add(e, Literal("]"));
      Add(e, lineEnd);
      break;
  }
  Add(e, key);
  Add(e, Literal("="));
  Add(e, value);
  Add(e, lineEnd);
  return e;
}

bool WriteEdit(const FileSystem& files, int fd, const Edit& e) {
  for (int i = 0; i < e.count; ++i)
    if (!WriteAll(files, fd, e.pieces[i].data, e.pieces[i].length)) return false;
  return true;
}

// Temporary files are ".vrem-" with 16 hex digits of a hash of the target's
// name, then 16 random ones: short beside any legal name, not to be guessed,
// and telling which file they belong to.
constexpr char kTemporaryPrefix[] = ".vrem-";
constexpr int kPrefixLength = sizeof kTemporaryPrefix - 1 + 16 + 1;  // with the hash and a dash
constexpr int kTemporaryAttempts = 16;

void TemporaryPrefix(const char* target, char (&prefix)[kPrefixLength + 1]) {
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (const char* c = target + FolderLength(target); *c; ++c)
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211u;
  std::snprintf(prefix, sizeof prefix, "%s%016llx-", kTemporaryPrefix,
                static_cast<unsigned long long>(hash));
}

bool TemporaryName(const FileSystem& files, const char* target, char (&name)[PATH_MAX]) {
  std::uint64_t random;
  if (files.getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    timespec now;  // no entropy yet, early in boot: still unlikely to be guessed
    clock_gettime(CLOCK_REALTIME, &now);
    random = (std::uint64_t(now.tv_nsec) << 32 ^ std::uint64_t(now.tv_sec)) * 0x9E3779B97F4A7C15u ^
             std::uint64_t(getpid());
  }
  char prefix[kPrefixLength + 1];
  TemporaryPrefix(target, prefix);
  const int length = std::snprintf(name, PATH_MAX, "%.*s%s%016llx", FolderLength(target), target,
                                   prefix, static_cast<unsigned long long>(random));
  return length > 0 && length < PATH_MAX;
}

// A file beside the target, made exclusively, that becomes the target. Where
// the file system allows it has no name until the end, so a writer that dies
// leaves nothing behind; elsewhere it has a name from the start, and the next
// writer sweeps it away.
struct Temporary {
  int fd = -1;
  bool named = false;
  char name[PATH_MAX];
};

bool OpenTemporary(const FileSystem& files, const char* target, mode_t mode, Temporary& t) {
  char folder[PATH_MAX];
  std::snprintf(folder, sizeof folder, "%.*s", FolderLength(target), target);
  t.fd = files.open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (t.fd >= 0) return true;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    if (!TemporaryName(files, target, t.name)) return false;
    t.fd = files.open(t.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (t.fd >= 0) return t.named = true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Links the unnamed file in under name; fails if name exists.
int LinkUnnamed(const FileSystem& files, int fd, const char* name) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return files.linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

bool NameTemporary(const FileSystem& files, const char* target, Temporary& t) {
  for (int attempt = 0; !t.named && attempt < kTemporaryAttempts; ++attempt) {
    if (!TemporaryName(files, target, t.name)) return false;
    t.named = LinkUnnamed(files, t.fd, t.name) == 0;
    if (!t.named && errno != EEXIST) return false;
  }
  return t.named;
}

// Removes the temporary files of the target that writers left when they
// died. Only the lock's holder names a temporary file of its target, so
// while we hold it, any other is stale.
void Sweep(const FileSystem& files, int folderFd, const char* target) {
  char prefix[kPrefixLength + 1];
  TemporaryPrefix(target, prefix);
  alignas(8) char entries[4096];
  for (ssize_t got; (got = files.getdents64(folderFd, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      if (std::strncmp(entry->d_name, prefix, kPrefixLength) != 0) continue;
      char stale[PATH_MAX];
      struct stat status;
      if (std::snprintf(stale, sizeof stale, "%.*s%s", FolderLength(target), target,
                        entry->d_name) < PATH_MAX &&
          files.lstat(stale, &status) == 0 && S_ISREG(status.st_mode))
        files.unlink(stale);
    }
  }
}

// The folder's own sync makes the new name durable; it is in place either way.
int OpenFolder(const FileSystem& files, const char* path) {
  char folder[PATH_MAX];
  std::snprintf(folder, sizeof folder, "%.*s", FolderLength(path), path);
  return files.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}
void SyncFolder(const FileSystem& files, int folderFd) {
  if (folderFd < 0) return;
  files.fsync(folderFd);
  files.close(folderFd);
}

// Members of a group the file could not keep get no more than everyone else
// had, and the set-group-ID bit goes: no one gains access by the write.
mode_t WithoutGroupAccess(mode_t mode) {
  return (mode & ~mode_t{S_ISGID | S_IRWXG}) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
}

// Gives the new file the old one's owner, group and mode. A file that would
// change owner is not written: its owner would lose it to the writer.
bool TakeOwnerAndMode(const FileSystem& files, int fd, const struct stat& old) {
  struct stat created;
  if (files.fstat(fd, &created) != 0) return false;
  if (created.st_uid != old.st_uid) {
    if (files.fchown(fd, old.st_uid, old.st_gid) != 0) return false;
  } else if (created.st_gid != old.st_gid) {
    files.fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // a group we are not in fails
  }
  if (files.fstat(fd, &created) != 0) return false;
  const mode_t mode = old.st_mode & 07777;
  return files.fchmod(fd, created.st_gid == old.st_gid ? mode : WithoutGroupAccess(mode)) == 0;
}

// Writes the old file with the edit into a temporary file and renames it over
// the target, all under the target's lock.
bool Replace(Source& s, const Target& target, const Edit& edit) {
  const FileSystem& files = s.files;
  const auto size = static_cast<std::uint64_t>(target.status.st_size);
  Temporary t;
  if (!OpenTemporary(files, target.name, 0600, t)) return false;
  struct stat now;
  char beyond;
  bool ok = TakeOwnerAndMode(files, t.fd, target.status) && CopyRange(s, t.fd, 0, edit.from) &&
            WriteEdit(files, t.fd, edit) && CopyRange(s, t.fd, edit.to, size) &&
            files.pread(s.fd, &beyond, 1, static_cast<off_t>(size)) == 0 &&
            files.fstat(s.fd, &now) == 0 && Unchanged(now, target.status) &&
            files.fsync(t.fd) == 0 && NameTemporary(files, target.name, t);
  ok = files.close(t.fd) == 0 && ok;
  // The name replaced must still be the file opened.
  ok = ok && files.lstat(target.name, &now) == 0 && SameInode(now, target.status) &&
       files.rename(t.name, target.name) == 0;
  if (!ok && t.named) files.unlink(t.name);
  return ok;
}

// Creates the file at path, which had none: a new file is linked in under
// the name, which fails if another writer created it first.
Opened Create(const FileSystem& files, const char* path, const Edit& edit) {
  Temporary t;
  if (!OpenTemporary(files, path, 0666, t)) return Opened::Failed;  // mode as the umask cuts it
  bool ok = WriteEdit(files, t.fd, edit) && files.fsync(t.fd) == 0;
  int error = 0;
  if (ok && !t.named) {
    ok = LinkUnnamed(files, t.fd, path) == 0;
    error = errno;
  }
  ok = files.close(t.fd) == 0 && ok;
  if (ok && t.named) {
    ok = files.linkat(AT_FDCWD, t.name, AT_FDCWD, path, 0) == 0;
    error = errno;
    // A file system without hard links: the new file goes in by rename.
    if (!ok && (error == EPERM || error == EOPNOTSUPP)) ok = files.rename(t.name, path) == 0;
  }
  if (t.named) files.unlink(t.name);
  if (ok) SyncFolder(files, OpenFolder(files, path));
  // Another writer created the file first, and may have swept a named
  // temporary file of ours away as it wrote: the write starts again on it.
  const bool lost = error == EEXIST || (t.named && error == ENOENT);
  return ok ? Opened::Ready : lost ? Opened::Retry : Opened::Failed;
}

// Names and values that would read back as something else, or change other
// lines, are refused: a line break would start a new line, a '=' in a key
// would move the value, a key opening with '[' could read as a header, and
// one opening with a byte-order mark would lose it at the file's start.
bool IsWritable(const char* section, const char* key, const char* value, Text trimmedKey) {
  const char* texts[] = {section, key, value};
  for (const char* text : texts)
    if (Contains(text, '\n') || Contains(text, '\r')) return false;
  return (trimmedKey.length == 0 || trimmedKey.data[0] != '[') &&
         std::strncmp(trimmedKey.data, kByteOrderMark, 3) != 0 && !Contains(key, '=');
}

// Under the target's lock, which it gives up: sets the key, unless it
// already reads as the value.
bool Update(const FileSystem& files, const Target& target, Text section, Text key, Text value) {
  Source s{files, target.fd, {}};
  const Location at = Locate(s, section, key);
  const bool same = !s.failed && at.kind == Location::Kind::Key &&
                    SpanEquals(s, Unquoted(s, at.value), Unquoted(value), false);
  if (s.failed || same) {
    files.close(target.fd);
    return !s.failed;
  }
  const Edit edit =
      PlanEdit(at, static_cast<std::uint64_t>(target.status.st_size), section, key, value);
  const int folderFd = OpenFolder(files, target.name);
  const bool ok = Replace(s, target, edit);
  if (ok && folderFd >= 0) Sweep(files, folderFd, target.name);
  // A file created for this write goes again if the write failed.
  struct stat now;
  if (!ok && target.created && files.fstat(target.fd, &now) == 0 && now.st_size == 0 &&
      files.lstat(target.name, &now) == 0 && SameInode(now, target.status))
    files.unlink(target.name);
  files.close(target.fd);  // lets the next writer in before the folder's sync
  SyncFolder(files, folderFd);
  return ok;
}

}  // namespace

void Read(const FileSystem& files, const char* section, const char* key, const char* defaultText,
          char* buffer, std::uint32_t capacity, const char* path) {
  if (capacity == 0) return;
  const Text keyName = Trimmed(key);
  char resolved[PATH_MAX];
  // Readers take no lock: a writer replaces the file whole, so they see the
  // old file or the new one.
  const int fd = path && ResolvePath(files, path, resolved, false)
                     ? files.open(resolved, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0)
                     : -1;
  struct stat status;
  if (fd >= 0 && files.fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    Source s{files, fd, {}};
    const Location at = Locate(s, Trimmed(section), keyName);
    if (at.kind == Location::Kind::Key && !s.failed) {
      const Span value = Unquoted(s, at.value);
      const std::uint64_t length = value.Length() < capacity - 1 ? value.Length() : capacity - 1;
      if (Fetch(s, value.begin, buffer, static_cast<std::size_t>(length)) && !s.failed) {
        buffer[length] = '\0';
        files.close(fd);
        return;
      }
    }
  }
  if (fd >= 0) files.close(fd);
  // The default loses trailing spaces and quotes as a value would.
  Text text{defaultText, std::strlen(defaultText)};
  while (text.length > 0 && text.data[text.length - 1] == ' ') --text.length;
  if (text.length > 0) text = Unquoted(text);
  const std::size_t length = text.length < capacity - 1 ? text.length : capacity - 1;
  std::memcpy(buffer, text.data, length);
  buffer[length] = '\0';
}

// The whole read, change and replace runs under the file's lock, so writers
// of one file, in any process, take turns and lose no update.
bool Write(const FileSystem& files, const char* section, const char* key, const char* value,
           const char* path) {
  if (!path) return false;
  const Text keyName = Trimmed(key), sectionName = Trimmed(section), text = Trimmed(value);
  char resolved[PATH_MAX];
  if (!IsWritable(section, key, value, keyName) || !ResolvePath(files, path, resolved, true))
    return false;
  const std::int64_t deadline = NowMs() + kLockWaitMs;
  for (;;) {
    Target target;
    Opened opened = OpenTarget(files, resolved, deadline, target);
    if (opened == Opened::Ready) return Update(files, target, sectionName, keyName, text);
    if (opened == Opened::Missing)
      opened = Create(files, resolved,
                      PlanEdit(EmptyFileLocation(sectionName), 0, sectionName, keyName, text));
    if (opened == Opened::Ready) return true;
    if (opened == Opened::Failed || NowMs() >= deadline) return false;
  }
}

}  // namespace vrem::platform::profile

namespace vrem::platform {

void ReadProfileValue(const char* section, const char* key, const char* defaultText, char* buffer,
                      std::uint32_t capacity, const char* path) {
  profile::Read(profile::kSystemFileSystem, section, key, defaultText, buffer, capacity, path);
}

void WriteProfileValue(const char* section, const char* key, const char* value, const char* path) {
  profile::Write(profile::kSystemFileSystem, section, key, value, path);
}

}  // namespace vrem::platform
