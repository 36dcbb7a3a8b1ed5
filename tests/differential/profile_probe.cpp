// Runs profile reads and writes through the Windows profile functions, for
// the differential test to compare with the native store. One command per
// line on stdin, fields separated by tabs and escaped as by the test (\\,
// \t, \n, \r, \xHH):
//   R <path> <section> <key> <default> <capacity>   prints the text read
//   W <path> <section> <key> <value>                prints 1 or 0
// Batching every command into one process keeps Wine's start-up to one.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

std::string Unescape(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      text += field[i];
      continue;
    }
    const char c = field[++i];
    if (c == 't')
      text += '\t';
    else if (c == 'n')
      text += '\n';
    else if (c == 'r')
      text += '\r';
    else if (c == 'x' && i + 2 < field.size()) {
      text += static_cast<char>(HexDigit(field[i + 1]) * 16 + HexDigit(field[i + 2]));
      i += 2;
    } else
      text += c;
  }
  return text;
}

void PrintEscaped(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\')
      std::fputs("\\\\", stdout);
    else if (c < 0x20 || c >= 0x7f)
      std::printf("\\x%02x", c);
    else
      std::putchar(c);
  }
  std::putchar('\n');
}

// A Unix path becomes the same file on Wine's drive for the root.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(Unescape(line.substr(start, tab - start)));
  fields.push_back(Unescape(line.substr(start)));
  return fields;
}

}  // namespace

int main() {
  char chunk[4096];
  std::string line;
  while (std::fgets(chunk, sizeof chunk, stdin)) {
    line += chunk;
    if (line.back() != '\n') continue;
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = Fields(line);
    line.clear();
    if (f[0] == "R" && f.size() == 6) {
      const auto capacity = static_cast<DWORD>(std::strtoul(f[5].c_str(), nullptr, 10));
      std::vector<char> buffer(capacity + 1, '\x7f');  // one guard byte past the capacity
      const DWORD length =
          GetPrivateProfileStringA(f[2].c_str(), f[3].c_str(), f[4].c_str(), buffer.data(),
                                   capacity, WindowsPath(f[1]).c_str());
      PrintEscaped(buffer.data(), capacity ? std::strlen(buffer.data()) : 0);
      (void)length;
    } else if (f[0] == "W" && f.size() == 5) {
      std::printf("%d\n", WritePrivateProfileStringA(f[2].c_str(), f[3].c_str(), f[4].c_str(),
                                                     WindowsPath(f[1]).c_str())
                              ? 1
                              : 0);
    } else {
      std::puts("?");
    }
    std::fflush(stdout);
  }
  return 0;
}
