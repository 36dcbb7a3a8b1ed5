// The POSIX profile store: INI files of our own, read and written as the
// Windows profile functions do. Kept apart from the tick, so that tools can
// pair it with a virtual clock.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "platform/platform.h"

namespace vrem::platform {

namespace {

constexpr std::size_t kLineCapacity = 4096;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trims blanks at both ends of [begin, end) in place; returns the new begin.
char* Trim(char* begin, char*& end) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  *end = '\0';
  return begin;
}

// Returns the section name of a "[name]" line, or null.
char* SectionName(char* line) {
  char* end = line + std::strlen(line);
  char* text = Trim(line, end);
  if (*text != '[') return nullptr;
  char* close = std::strchr(text, ']');
  if (!close) return nullptr;
  char* nameEnd = close;
  return Trim(text + 1, nameEnd);
}

// Splits a "key = value" line; returns false for a line that holds no key.
bool KeyValue(char* line, char*& key, char*& value) {
  char* equals = std::strchr(line, '=');
  if (!equals || *line == ';') return false;
  char* keyEnd = equals;
  key = Trim(line, keyEnd);
  char* valueEnd = equals + 1 + std::strlen(equals + 1);
  value = Trim(equals + 1, valueEnd);
  return true;
}

}  // namespace

void ReadProfileValue(const char* section, const char* key, const char* defaultText,
                       char* buffer, std::uint32_t capacity, const char* path) {
  if (capacity == 0) return;
  const char* found = defaultText;
  char line[kLineCapacity];
  std::FILE* file = std::fopen(path, "r");
  bool inSection = false;
  while (file && std::fgets(line, sizeof line, file)) {
    if (const char* name = SectionName(line)) {
      inSection = strcasecmp(name, section) == 0;
      continue;
    }
    char* lineKey;
    char* value;
    if (inSection && KeyValue(line, lineKey, value) && strcasecmp(lineKey, key) == 0) {
      found = value;
      break;
    }
  }
  std::strncpy(buffer, found, capacity - 1);
  buffer[capacity - 1] = '\0';
  if (file) std::fclose(file);
}

void WriteProfileValue(const char* section, const char* key, const char* value,
                        const char* path) {
  char temporary[4096];
  if (std::snprintf(temporary, sizeof temporary, "%s.tmp", path) >= int(sizeof temporary))
    return;
  std::FILE* out = std::fopen(temporary, "w");
  if (!out) return;
  std::FILE* in = std::fopen(path, "r");
  char line[kLineCapacity];
  char parsed[kLineCapacity];
  bool inSection = false;
  bool sawSection = false;
  bool written = false;
  while (in && std::fgets(line, sizeof line, in)) {
    std::memcpy(parsed, line, sizeof line);
    if (const char* name = SectionName(parsed)) {
      if (inSection && !written) {
        std::fprintf(out, "%s=%s\n", key, value);
        written = true;
      }
      inSection = strcasecmp(name, section) == 0 && !sawSection;
      sawSection = sawSection || inSection;
      std::fputs(line, out);
      continue;
    }
    char* lineKey;
    char* lineValue;
    if (inSection && !written && KeyValue(parsed, lineKey, lineValue) &&
        strcasecmp(lineKey, key) == 0) {
      std::fprintf(out, "%s=%s\n", key, value);
      written = true;
      continue;
    }
    std::fputs(line, out);
  }
  if (!written) {
    if (!sawSection) std::fprintf(out, "[%s]\n", section);
    std::fprintf(out, "%s=%s\n", key, value);
  }
  if (in) std::fclose(in);
  if (std::fclose(out) != 0 || std::rename(temporary, path) != 0) unlink(temporary);
}

}  // namespace vrem::platform
