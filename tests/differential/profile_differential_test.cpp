// Our store against the Windows profile functions, as Wine runs them: the
// same fixture files read key by key through both must give the same texts,
// and after the same writes both files must read the same through both.
// One Wine process (the probe) serves every query of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// The default text "d" keeps a missing key apart from an empty one: "empty=" reads as an empty
// text, an absent key as "d". With capacity 64 the short fixture values are not cut, so a query
// names a capacity just where the cut matters.
struct Query {
  std::string section, key;
  std::string defaultText = "d";
  std::uint32_t capacity = 64;
};

// The name becomes the file's stem in the scratch folder and the first half of the key in
// ProbeRun::byQuery, so no two fixtures may share one. Divergences() finds its files by the same
// names.
struct Fixture {
  const char* name;
  std::string text;
  std::vector<Query> queries;
};

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Lines of padding that put the keys after them across the store's 16 KiB
// chunks, at a different place in each.
std::string Padding(int lines) {
  // Numbering restarts at pad0 in each call, so "chunk-edges" holds no pad1399 and that query
  // reads the default. 700 lines are 13,080 bytes: k1 starts at byte 13,084, the second run
  // crosses byte 16,384, k2 starts at 33,557, just past 32,768, and k3, after 20 long comments, at
  // 53,624.
  std::string out;
  for (int i = 0; i < lines; ++i)
    out += "pad" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
  return out;
}

const std::vector<Fixture>& ReadFixtures() {
  static const std::vector<Fixture> fixtures = {
      {"case",
       "[VReM]\nmaxfps=30\n",
       {{"vrem", "MaxFPS"}, {"VREM", "MAXFPS"}, {"vrem", "maxfps"}, {"vrem", "MaxFP"}}},
      {"blanks",
       "  [ \tvrem\t ]  \n \t MaxFPS \t=\t 30 \t\n\vKey\f= v a l \x1a\nk x = 1\n\x1a"
       "z\x1a=\x1a"
       "z\x1a\n",
       {{"vrem", "MaxFPS"},
        {"vrem", "Key"},
        {"vrem", "k x"},
        {"vrem", "k"},
        {" vrem ", " \tKey "},
        {"vrem", "z"}}},
      {"equals",
       "[s]\nk=a=b\nj = = x\nempty=\nspaces =  \t\n=novalue\n",
       {{"s", "k"}, {"s", "j"}, {"s", "empty"}, {"s", "spaces"}, {"s", ""}}},
      {"no-inline-comments",
       "[s]\nk=5 ; five\nj=6 # six\nq=\"7\" ; seven\n",
       {{"s", "k"}, {"s", "j"}, {"s", "q"}}},
      {"quotes",
       "[s]\nk1=\"q\"\nk2='q'\nk3=\"q'\nk4=\"\nk5=\"\"\nk6=''\nk7=\"a\"b\"\nk8=\" spaced \"\n"
       "k9=\"\"q\"\"\nk10= \"q\" \n",
       {{"s", "k1"},
        {"s", "k2"},
        {"s", "k3"},
        {"s", "k4"},
        {"s", "k5"},
        {"s", "k6"},
        {"s", "k7"},
        {"s", "k8"},
        {"s", "k9"},
        {"s", "k10"},
        {"s", "k1", "d", 1},
        {"s", "k1", "d", 3}}},
      {"comments",
       "; k=1\n;[t]\nk=2\n#j=3\n[s]\n;k=4\nk=5\n",
       {{"", "k"}, {"", "#j"}, {"", "; k"}, {"t", "k"}, {"s", "k"}, {"s", ";k"}}},
      {"bare-names",
       "[s]\nbare\nbare=5\nother\nlater=6\n",
       {{"s", "bare"}, {"s", "other"}, {"s", "later"}}},
      {"crlf", "[s]\r\nk=1\r\nj=2\r\n", {{"s", "k"}, {"s", "j"}}},
      {"cr", "[s]\rk=1\r\rj=2\r", {{"s", "k"}, {"s", "j"}}},
      {"mixed-ends", "[s]\r\nk=1\rj=2\n\n\r\r\nl=3", {{"s", "k"}, {"s", "j"}, {"s", "l"}}},
      {"bom", "\xEF\xBB\xBFpre=0\r\n[s]\r\nk=bom\r\n", {{"", "pre"}, {"s", "k"}}},
      {"bom-header", "\xEF\xBB\xBF[s]\nk=1\n", {{"s", "k"}, {"", "k"}}},
      {"duplicates",
       "[s]\nk=1\nk=2\n[t]\nx=1\n[S]\nk=3\nj=4\n",
       {{"s", "k"}, {"s", "j"}, {"t", "x"}, {"S", "K"}}},
      {"headers",
       "pre=0\n[a]b]\nk=ab\n[t]junk\nj=2\n[nob=1\n[k]=v\nv=kv\n[]\ne=1\n[ ]\nf=1\n[=]\ng=1\n",
       {{"", "pre"},
        {"", "e"},
        {"", "f"},
        {"a]b", "k"},
        {"a", "k"},
        {"t", "j"},
        {"t", "[nob"},
        {"k", "v"},
        {"=", "g"}}},
      {"missing", "[s]\nk=1\n", {{"t", "k"}, {"s", "j"}, {"", "k"}, {"s", ""}}},
      {"empty", "", {{"s", "k"}, {"", "k"}}},
      {"capacities",
       "[s]\nk=abcdef\nq=\"abcdef\"\n",
       {{"s", "k", "d", 1},
        {"s", "k", "d", 2},
        {"s", "k", "d", 6},
        {"s", "k", "d", 7},
        {"s", "k", "d", 8},
        {"s", "q", "d", 2},
        {"s", "q", "d", 6},
        {"s", "q", "d", 8},
        {"s", "q", "d", 9},
        {"s", "none", "abcdef", 4},
        {"s", "none", "abcdef", 1}}},
      {"defaults",
       "[s]\n",
       {{"s", "k", "dflt  "},
        {"s", "k", "tab\t"},
        {"s", "k", " \tlead"},
        {"s", "k", "\"dq\""},
        {"s", "k", "\""},
        {"s", "k", ""},
        {"s", "k", "12345"}}},
      {"high-bytes",
       "[s\xe9]\nk\xe9=\xe9t\xe9\nv=caf\xe9 \xa0\n",
       {{"s\xe9", "k\xe9"}, {"s\xe9", "v"}}},
      {"long-values",
       "[s]\nk=" + std::string(300, 'x') + "\nhuge=" + std::string(1 << 20, 'y') + "\nafter=1\n",
       {{"s", "k", "d", 256}, {"s", "k", "d", 400}, {"s", "huge", "d", 256}, {"s", "after"}}},
      {"chunk-edges",
       "[s]\n" + Padding(700) + "k1 = one\n" + Padding(700) + "[t]\n" + Padding(400) + "k2=two\n" +
           Repeat("; " + std::string(1000, 'c') + "\n", 20) + "k3 = \"three\"\n",
       {{"s", "k1"}, {"s", "pad699"}, {"s", "pad1399"}, {"t", "k2"}, {"t", "k3"}, {"t", "pad0"}}},
  };
  return fixtures;
}

// Where the two readers are known to differ, with the reason. Wine's texts
// are checked too, so that a change on its side shows.
struct Divergence {
  // Must name an entry of ReadFixtures(): TheRun adds a query on that fixture's file and writes
  // none for it.
  const char* fixture;
  // Must not also stand in the fixture's own queries. There it would be read without the
  // divergence flag and fail the plain comparison, and both readings would land on one byQuery
  // key. So "capacities" lists q at 6 and 8 but not at 7.
  Query query;
  // Both texts are written here as plain bytes; the test passes them through Escape before
  // comparing, since readings are kept escaped.
  const char* ours;
  const char* wine;
  const char* why;
};

const std::vector<Divergence>& Divergences() {
  static const std::vector<Divergence> divergences = {
      {"capacities",
       {"s", "q", "d", 7},
       "abcdef",
       "abcde",
       "Wine cuts the quoted value, then drops its last character when only the closing quote "
       "was cut off; the value loses its quotes before the cut to capacity - 1"},
      {"defaults",
       {"s", "k", "   "},
       "",
       " ",
       "Wine keeps one space of a default made of spaces; trailing spaces are stripped"},
  };
  return divergences;
}

struct Write {
  std::string section, key, value;
};

struct WriteCase {
  const char* name;
  std::string text;  // the file before the writes
  bool exists;       // false: there is no file before the writes
  // Applied in this order to both files. When a key is written more than once, the last value is
  // the one expected back.
  std::vector<Write> writes;
  std::vector<Query> queries;  // read afterwards, besides the written keys
};

// A key written twice within a case needs the same spelling each time: the expected values are
// gathered in a case-sensitive map, while the store matches names without regard to case, so two
// spellings would each expect their own value.
const std::vector<WriteCase>& WriteCases() {
  static const std::vector<WriteCase> cases = {
      {"fresh",
       "",
       false,
       {{"vrem", "MaxFPS", "100"},
        {"vrem", "MovingBackground", "0"},
        {"vrem", "Version", "1.01"},
        {"vrem", "Author", "someone"}},
       {}},
      {"replace",
       "; top\n[other]\nMaxFPS=5\n\n[vrem]\n  maxfps = \"30\"  \nMovingBackground=1\n\n[z]\nq=1\n",
       true,
       {{"VREM", "MaxFPS", "60"}, {"vrem", "MovingBackground", " 'x' "}, {"vrem", "New", "n"}},
       {{"other", "MaxFPS"}, {"z", "q"}, {"", "; top"}}},
      {"append-to-crlf",
       "[a]\r\nk=1\r\n[b]\r\nj=2",
       true,
       {{"c", "k", "3"}, {"b", "l", "4"}, {"a", "m", "5"}},
       {{"a", "k"}, {"b", "j"}}},
      {"bom-preamble",
       "\xEF\xBB\xBF[s]\nk=1\n",
       true,
       {{"", "pre", "0"}, {"s", "k", "2"}},
       {{"s", "k"}}},
      {"duplicates",
       "[s]\nk=1\n[t]\n[S]\nk=2\nj=3\n",
       true,
       {{"s", "k", "4"}, {"s", "j", "5"}},
       {{"t", "x"}}},
      {"bare-name", "[s]\nbare\nbare=5\n", true, {{"s", "bare", "6"}}, {}},
      {"values",
       "[s]\nk=1\n",
       true,
       {{"s", "k", ""},
        {"s", "e", "  "},
        {"s", "q", "\"quoted\""},
        {"s", "k", "1"},
        {"s", "k", "1"},
        {"s", "long", std::string(300, 'v')}},
       {{"s", "long", "d", 256}}},
      {"comment-tail",
       "[s]\nk=1\n\n; about t\n[t]\nj=2\n",
       true,
       {{"s", "n", "new"}},
       {{"t", "j"}, {"s", "k"}}},
  };
  return cases;
}

// Tabs and line ends inside a field would split the probe's commands, so they travel as hex: a tab
// becomes \x09, the byte e9 becomes \xe9. The probe prints its readings in the same form,
// lower-case digits included, so both sides compare as plain strings.
std::string Escape(const std::string& text) {
  std::string out;
  char hex[8];
  for (const char character : text) {
    // Where char is signed, a byte such as e9 would be negative and be sign-extended to ffffffe9
    // in the hex output, too long for the buffer.
    const auto c = static_cast<unsigned char>(character);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string NativeRead(const std::string& path, const Query& q) {
  // One byte more than the store is told about, filled with a value that shows if it is
  // overwritten. The check fails in whichever test calls TheRun first, because the reads happen
  // while its static is initialised.
  std::vector<char> buffer(q.capacity + 1, '\x7f');
  vrem::platform::ReadProfileValue(q.section.c_str(), q.key.c_str(), q.defaultText.c_str(),
                                   buffer.data(), q.capacity, path.c_str());
  EXPECT_EQ(buffer[q.capacity], '\x7f') << "wrote past the capacity";
  // With capacity 0 there is no room even for a terminator, so the buffer is not read as a string.
  // The probe prints an empty line in that case, which keeps the two sides equal.
  return q.capacity ? std::string(buffer.data()) : std::string();
}

// The probe accepts a read only with exactly six fields. An empty section or key still counts, as
// the nothing between two tabs.
std::string ReadCommand(const std::string& path, const Query& q) {
  return "R\t" + Escape(path) + "\t" + Escape(q.section) + "\t" + Escape(q.key) + "\t" +
         Escape(q.defaultText) + "\t" + std::to_string(q.capacity) + "\n";
}

// Also the second half of the byQuery key, so it has to spell out all four fields: queries that
// differ just in capacity, such as k at 6 and at 7, would otherwise overwrite each other.
std::string QueryText(const Query& q) {
  std::string text = "[";
  text += Escape(q.section) + "] " + Escape(q.key) + " default \"" + Escape(q.defaultText);
  return text + "\" capacity " + std::to_string(q.capacity);
}

// The temporary stream is closed at the end of the statement, so the text is in the file before a
// reader opens it. Binary mode leaves CR, LF and \x1a as the fixture has them.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the probe under Wine over the commands; one output line per command.
std::vector<std::string> RunProbe(const std::string& commands, const fs::path& folder) {
  // popen gives a pipe in one direction, used here for the output; the commands therefore go in
  // through a file redirected to stdin.
  const fs::path input = folder / "commands.txt";
  WriteFile(input, commands);
  const std::string shell =
      std::string(VREM_WINE_RUN) + " " + VREM_PROFILE_PROBE + " < '" + input.string() + "'";
  std::FILE* pipe = popen(shell.c_str(), "r");
  std::vector<std::string> lines;
  // An empty list is enough to report the failure: the line count in TheRun then does not match
  // and becomes the run's error.
  if (!pipe) return lines;
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    // Windows text output ends lines with CR LF. Dropping CR loses no data, because a CR within a
    // value arrives escaped as \x0d.
    if (c == '\r') continue;
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  pclose(pipe);
  return lines;
}

struct Reading {
  std::string what;  // fixture and query, for messages
  // Both in the escaped form of Escape, so they can be compared and printed as they are.
  std::string ours, wine;
  bool divergence;  // one of Divergences()
};

// Everything the run read, through our store and through Wine.
struct ProbeRun {
  std::vector<Reading> reads;
  std::map<std::string, Reading> byQuery;  // "fixture|query" -> reading
  // For each write case: the file written by our store (A) and by Wine (B),
  // each query read through both readers.
  struct WriteReading {
    // The expected text has a meaning just where checkExpected is set, which is for the written
    // keys; the additional queries carry an empty one.
    std::string what, expected;
    bool checkExpected;
    std::string oursOfA, wineOfA, oursOfB, wineOfB;
  };
  std::vector<WriteReading> writes;
  // When this is set, no readings were stored, so each test asserts that it is empty before
  // looking at them.
  std::string error;
};

// What a written value should read back as, worked out apart from both readers: outer blanks go
// first, then one matching pair of quotes, then the cut to the capacity. " 'x' " gives x, and two
// spaces give an empty text. The capacity must be at least 1, for the terminator.
std::string TrimmedForWindows(std::string value, std::uint32_t capacity) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1a'; };
  while (!value.empty() && blank(value.back())) value.pop_back();
  std::size_t start = 0;
  while (start < value.size() && blank(value[start])) ++start;
  value.erase(0, start);
  // The size test keeps a lone quote from being taken as both ends of a pair.
  if (value.size() > 1 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  return value.substr(0, capacity - 1);
}

const ProbeRun& TheRun() {
  // Initialised on first use and then shared, so the tests can run in any order or alone, and Wine
  // starts once per test process. The process id in the folder name keeps test processes running
  // side by side apart.
  static const ProbeRun run = [] {
    ProbeRun r;
    const fs::path folder =
        fs::temp_directory_path() / ("vrem-differential-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string commands;
    struct Ordered {
      std::string path;
      Query query;
      bool divergence;
    };
    std::vector<Ordered> readOrder;
    // Command and record are added together because output lines carry no name: the n-th line is
    // matched to the n-th record by position alone.
    auto addRead = [&](const std::string& path, const Query& q, bool divergence = false) {
      commands += ReadCommand(path, q);
      readOrder.push_back({path, q, divergence});
    };

    for (const Fixture& f : ReadFixtures()) {
      const std::string path = (folder / (std::string(f.name) + ".ini")).string();
      WriteFile(path, f.text);
      for (const Query& q : f.queries) addRead(path, q);
    }
    // This file is never created; both readers should answer with the default text.
    const std::string nowhere = (folder / "missing.ini").string();
    addRead(nowhere, {"s", "k", "absent"});
    for (const Divergence& d : Divergences())
      addRead((folder / (std::string(d.fixture) + ".ini")).string(), d.query, true);

    // Write cases: A through our store now, B through Wine in the same batch.
    struct Pending {
      std::string what, pathA, pathB;
      Query query;
      std::string expected;
      bool checkExpected;
    };
    std::vector<Pending> pending;
    // Our store writes file A at once, while Wine's writes to file B are only queued. Nothing may
    // read B natively until the probe has run.
    for (const WriteCase& c : WriteCases()) {
      const std::string pathA = (folder / (std::string(c.name) + "-ours.ini")).string();
      const std::string pathB = (folder / (std::string(c.name) + "-wine.ini")).string();
      if (c.exists) WriteFile(pathA, c.text), WriteFile(pathB, c.text);
      // Keeps the last value per key. In "values", k is written as empty and then twice as 1, so
      // one reading of k is expected, with 1.
      std::map<std::pair<std::string, std::string>, std::string> last;
      for (const Write& w : c.writes) {
        vrem::platform::WriteProfileValue(w.section.c_str(), w.key.c_str(), w.value.c_str(),
                                          pathA.c_str());
        commands += "W\t" + Escape(pathB) + "\t" + Escape(w.section) + "\t" + Escape(w.key) + "\t" +
                    Escape(w.value) + "\n";
        last[{w.section, w.key}] = w.value;
      }
      // Capacity 400 leaves the 300-character value whole; the expected text is cut with the same
      // number, and the two must change together.
      for (const auto& [name, value] : last)
        pending.push_back({c.name,
                           pathA,
                           pathB,
                           {name.first, name.second, "d", 400},
                           TrimmedForWindows(value, 400),
                           true});
      for (const Query& q : c.queries) pending.push_back({c.name, pathA, pathB, q, "", false});
    }
    // Queued after the writes of all cases, so Wine reads both files in their final state. A comes
    // before B, the order in which the results are taken below.
    for (const Pending& p : pending) {
      commands += ReadCommand(p.pathA, p.query);
      commands += ReadCommand(p.pathB, p.query);
    }

    const std::vector<std::string> out = RunProbe(commands, folder);
    // One line per read or write. The case "values" has 6 writes and 5 pending queries (e, k,
    // long, q and the shorter read of long), so it adds 6 + 2 * 5 = 16 lines. A wrong count would
    // shift each later match, so nothing is compared then.
    std::size_t expectedLines = readOrder.size() + 2 * pending.size();
    for (const WriteCase& c : WriteCases()) expectedLines += c.writes.size();
    if (out.size() != expectedLines) {
      r.error = "the probe gave " + std::to_string(out.size()) + " lines for " +
                std::to_string(expectedLines) + " commands";
      return r;
    }
    std::size_t line = 0;
    for (const Ordered& o : readOrder) {
      Reading reading{fs::path(o.path).filename().string() + " " + QueryText(o.query),
                      Escape(NativeRead(o.path, o.query)), out[line++], o.divergence};
      r.byQuery[fs::path(o.path).stem().string() + "|" + QueryText(o.query)] = reading;
      r.reads.push_back(reading);
    }
    // Steps over the 1 or 0 printed for each write. A write that failed shows in the readings that
    // follow.
    for (const WriteCase& c : WriteCases()) line += c.writes.size();
    for (const Pending& p : pending) {
      // The two declarators are evaluated in order, so the first line goes to A and the second to
      // B.
      const std::string wineOfA = out[line++], wineOfB = out[line++];
      r.writes.push_back({p.what + " " + QueryText(p.query), Escape(p.expected), p.checkExpected,
                          Escape(NativeRead(p.pathA, p.query)), wineOfA,
                          Escape(NativeRead(p.pathB, p.query)), wineOfB});
    }
    fs::remove_all(folder);
    return r;
  }();
  return run;
}

TEST(ProfileDifferential, EveryFixtureReadsAsWindowsReadsIt) {
  const ProbeRun& run = TheRun();
  ASSERT_EQ(run.error, "");
  for (const Reading& reading : run.reads) {
    if (reading.divergence) continue;
    EXPECT_EQ(reading.ours, reading.wine) << reading.what;
  }
}

TEST(ProfileDifferential, KnownDivergencesHoldOnBothSides) {
  const ProbeRun& run = TheRun();
  ASSERT_EQ(run.error, "");
  for (const Divergence& d : Divergences()) {
    // at() throws if the key is absent, so the file stem and QueryText must build it here just as
    // TheRun did.
    const Reading& reading = run.byQuery.at(std::string(d.fixture) + "|" + QueryText(d.query));
    EXPECT_EQ(reading.ours, Escape(d.ours)) << reading.what << ": " << d.why;
    EXPECT_EQ(reading.wine, Escape(d.wine)) << reading.what << ": " << d.why;
  }
}

TEST(ProfileDifferential, AfterTheSameWritesBothFilesReadTheSameThroughBothReaders) {
  const ProbeRun& run = TheRun();
  ASSERT_EQ(run.error, "");
  for (const ProbeRun::WriteReading& w : run.writes) {
    EXPECT_EQ(w.oursOfA, w.wineOfA) << w.what << ": our file, the two readers";
    EXPECT_EQ(w.oursOfB, w.wineOfB) << w.what << ": Wine's file, the two readers";
    EXPECT_EQ(w.oursOfA, w.oursOfB) << w.what << ": our file and Wine's";
    if (w.checkExpected) {
      // Checking one of the four readings is enough: the three comparisons above tie the others to
      // it.
      EXPECT_EQ(w.oursOfA, w.expected) << w.what << ": the written value";
    }
  }
}

}  // namespace
