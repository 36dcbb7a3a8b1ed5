// Fuzzes the POSIX profile store with arbitrary file bytes, names, values and
// capacities. Every read must match a plain in-memory model of the Windows
// reading rules and stay within its capacity; every write must read back as
// its value, leave every other key reading as before, and change one line at
// most. Input: capacity, the lengths of section, key and value, then those
// texts, then the file. The section length's top bit makes the folder one
// without unnamed temporary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/profile_store.h"
#include "tests/support/profile_file_systems.h"

namespace {

namespace profile = vrem::platform::profile;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1a'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Unquote(const std::string& text) {
  if (text.size() > 1 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
    return text.substr(1, text.size() - 2);
  return text;
}

std::string CutToCapacity(const std::string& text, std::uint32_t capacity) {
  const std::string cut = text.substr(0, capacity - 1);
  return cut.substr(0, cut.find('\0'));  // what the caller sees of it
}

struct Entry {
  std::size_t sectionIndex;  // 0: before the first header
  std::string key;
  bool hasValue;
  std::string value;
};

struct Model {
  std::vector<std::string> sections;  // by index, in file order
  std::vector<Entry> entries;
};

Model Parse(std::string file) {
  if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) file.erase(0, 3);
  Model m;
  m.sections.push_back("");
  std::size_t begin = 0;
  while (begin <= file.size()) {
    std::size_t end = file.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = file.size();
    const std::string line = Trim(file.substr(begin, end - begin));
    begin = end + (file.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty()) continue;
    const std::size_t close = line.rfind(']');
    if (line[0] == '[' && close != std::string::npos) {
      m.sections.push_back(Trim(line.substr(1, close - 1)));
      continue;
    }
    const std::size_t equals = line.find('=');
    const std::size_t index = m.sections.size() - 1;
    if (equals == std::string::npos) {
      m.entries.push_back({index, line, false, ""});
    } else {
      m.entries.push_back(
          {index, Trim(line.substr(0, equals)), true, Trim(line.substr(equals + 1))});
    }
  }
  return m;
}

// Names as the store receives them: C strings, cut at a NUL.
std::string CString(const std::string& text) { return text.substr(0, text.find('\0')); }

std::string ModelRead(const Model& m, const std::string& sectionText, const std::string& keyText,
                      const std::string& defaultText, std::uint32_t capacity) {
  const std::string section = CString(sectionText), key = CString(keyText);
  std::string fallback = defaultText;
  while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
  fallback = CutToCapacity(Unquote(fallback), capacity);
  std::size_t index = m.sections.size();  // none
  for (std::size_t i = 0; i < m.sections.size() && index == m.sections.size(); ++i)
    if (SameName(m.sections[i], Trim(section))) index = i;
  for (const Entry& e : m.entries)
    if (e.sectionIndex == index && SameName(e.key, Trim(key)))
      return e.hasValue ? CutToCapacity(Unquote(e.value), capacity) : fallback;
  return fallback;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string StoreRead(const std::string& path, const std::string& section, const std::string& key,
                      std::uint32_t capacity) {
  std::string buffer(capacity + 8, '\x7f');
  profile::Read(profile::kSystemFileSystem, section.c_str(), key.c_str(), "dflt ", buffer.data(),
                capacity, path.c_str());
  for (std::size_t i = capacity; i < buffer.size(); ++i)
    if (buffer[i] != '\x7f') std::abort();  // wrote past the capacity
  const std::size_t length = buffer.find('\0');
  if (length >= capacity) std::abort();  // not NUL-terminated within the capacity
  return buffer.substr(0, length);
}

// Names the failed condition: libFuzzer's report alone shows only a crash.
#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                        \
    }                                                                      \
  } while (false)

bool IsWritable(const std::string& section, const std::string& key, const std::string& value) {
  const std::string* texts[] = {&section, &key, &value};
  for (const std::string* text : texts)
    if (text->find_first_of("\r\n") != std::string::npos) return false;
  const std::string name = Trim(key);
  return (name.empty() || name[0] != '[') && name.compare(0, 3, "\xEF\xBB\xBF") != 0 &&
         key.find('=') == std::string::npos;
}

std::string Take(const std::uint8_t*& data, std::size_t& size, std::size_t length) {
  length = length < size ? length : size;
  std::string text(reinterpret_cast<const char*>(data), length);
  data += length, size -= length;
  std::erase(text, '\0');  // names and values are C strings
  return text;
}

// Memory-backed where there is one, since every write syncs its file.
const std::string& Folder() {
  static const std::string folder =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/vrem-fuzz-" +
      std::to_string(getpid());
  return folder;
}

// The folder as one without unnamed temporary files looks to the store.
void Exercise(const std::uint8_t* data, std::size_t size, const std::string& path) {
  static const profile::FileSystem withoutUnnamedFiles = test::WithoutUnnamedFiles();
  const profile::FileSystem& files =
      data[1] & 0x80 ? withoutUnnamedFiles : profile::kSystemFileSystem;
  const std::uint32_t capacity = data[0] % 40u;
  const std::size_t sectionLength = data[1] % 16u, keyLength = data[2] % 16u,
                    valueLength = data[3] % 48u;
  data += 4, size -= 4;
  const std::string section = Take(data, size, sectionLength);
  const std::string key = Take(data, size, keyLength);
  const std::string value = Take(data, size, valueLength);
  const std::string before(reinterpret_cast<const char*>(data), size);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << before;

  // Reads: the fuzzed name and every name in the file, at the fuzzed capacity.
  const Model old = Parse(before);
  if (capacity > 0) {
    CHECK(StoreRead(path, section, key, capacity) ==
          ModelRead(old, section, key, "dflt ", capacity));
    for (const Entry& e : old.entries)
      CHECK(StoreRead(path, old.sections[e.sectionIndex], e.key, capacity) ==
            ModelRead(old, old.sections[e.sectionIndex], e.key, "dflt ", capacity));
  }

  // A write: the value reads back as written, every other key as before.
  const bool written =
      profile::Write(files, section.c_str(), key.c_str(), value.c_str(), path.c_str());
  CHECK(written == IsWritable(section, key, value));
  const std::string after = ReadFile(path);
  if (!written) {
    CHECK(after == before);
    return;
  }
  const Model now = Parse(after);
  const std::uint32_t wide = 64;
  CHECK(StoreRead(path, section, key, wide) == CutToCapacity(Unquote(Trim(value)), wide));
  CHECK(ModelRead(now, section, key, "dflt ", wide) == CutToCapacity(Unquote(Trim(value)), wide));
  for (const Entry& e : old.entries) {
    const std::string& s = old.sections[e.sectionIndex];
    if (SameName(Trim(CString(s)), Trim(section)) && SameName(Trim(CString(e.key)), Trim(key)))
      continue;  // the written key, maybe under a name cut at a NUL
    CHECK(ModelRead(now, s, e.key, "dflt ", wide) == ModelRead(old, s, e.key, "dflt ", wide));
    CHECK(StoreRead(path, s, e.key, wide) == ModelRead(now, s, e.key, "dflt ", wide));
  }

  // Only one line changed: what the write took out of the old file holds no
  // line end.
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
    ++prefix;
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    ++suffix;
  CHECK(before.substr(prefix, before.size() - prefix - suffix).find_first_of("\r\n") ==
        std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  mkdir(Folder().c_str(), 0700);
  Exercise(data, size, Folder() + "/plugins.ini");
  std::remove((Folder() + "/plugins.ini").c_str());
  CHECK(rmdir(Folder().c_str()) == 0);  // no temporary file was left behind
  return 0;
}
