// End-to-end golden cases: each directory under tests/cases runs the real
// binary in a scratch directory, once on the fast paths and once on the plain
// reference path, and compares standard output, exit status and every file
// the run leaves behind, byte for byte, with the same expected bytes. The
// fast paths run again with each kernel this processor runs forced
// (OBPARSER_KERNEL), so that each one (the byte-by-byte reference kernel
// included) reads every case through every routine it serves.
//
// A case directory holds:
//   args    one command-line argument per line (an empty line is an empty
//           argument; an empty file means no arguments)
//   in/     files copied into the scratch directory before the run
//   stdout  the exact expected standard output
//   status  the expected exit status, decimal
//   out/    the expected content of every file the run creates or changes
//   stderr  the exact expected standard error (empty when the run is
//           silent), so that no new warning appears unnoticed; @CWD@ stands
//           for the scratch directory's path
//   contains/  (optional) for a file the run writes whose every byte is not
//           pinned (a report page): each of its lines must occur in that file

#include "run_binary.h"
#include "reader/kernels/fixation_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using obtest::readBytes;
using obtest::RunResult;
using obtest::ScratchDir;

std::vector<std::string> readArgs(const fs::path& p) {
  const std::string text = readBytes(p);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Every regular file below dir, by path relative to dir. A missing
// directory is empty: git keeps no empty in/ or out/.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), dir).generic_string()] = readBytes(e.path());
    } else if (!e.is_directory()) {
      files[fs::relative(e.path(), dir).generic_string()] = "<not a regular file>";
    }
  }
  return files;
}

// Control characters and line ends made visible, so that a stray tab,
// carriage return or trailing blank shows up in a failure message.
std::string visible(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '\t') {
      r += "\\t";
    } else if (c == '\r') {
      r += "\\r";
    } else if (c == '\n') {
      r += "\\n";
    } else if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      static const char hex[] = "0123456789abcdef";
      r += "\\x";
      r += hex[c >> 4];
      r += hex[c & 15];
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

// Lines with their line feeds kept, so that a missing final line feed is
// a difference too.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    end = end == std::string::npos ? s.size() : end + 1;
    lines.push_back(s.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Empty when equal; otherwise the first differing line, and both texts
// whole when they are short enough to read.
std::string describeDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return {};
  const auto e = splitLines(expected);
  const auto a = splitLines(actual);
  std::size_t i = 0;
  while (i < e.size() && i < a.size() && e[i] == a[i]) ++i;
  std::ostringstream m;
  m << "first difference at line " << i + 1 << "\n"
    << "  expected: " << (i < e.size() ? visible(e[i]) : "<end of text>") << "\n"
    << "  actual:   " << (i < a.size() ? visible(a[i]) : "<end of text>") << "\n";
  constexpr std::size_t shortText = 40;
  if (e.size() <= shortText && a.size() <= shortText) {
    m << "expected text:\n";
    for (const auto& l : e) m << "  " << visible(l) << "\n";
    m << "actual text:\n";
    for (const auto& l : a) m << "  " << visible(l) << "\n";
  }
  return m.str();
}

// `err` with the working directory's path written @CWD@.
std::string withCwdNamed(std::string err, const fs::path& cwd) {
  for (const std::string& path : {fs::canonical(cwd).string(), cwd.string()}) {
    for (auto at = err.find(path); at != std::string::npos; at = err.find(path, at)) err.replace(at, path.size(), "@CWD@");
  }
  return err;
}

struct CaseRun {
  std::string name;
  obtest::Way way;
  std::string suffix;  // the test name's, after the case's
};

std::vector<CaseRun> caseRuns() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(OBPARSER_CASES)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<CaseRun> runs;
  std::vector<obtest::Way> ways(std::begin(obtest::kBothWays), std::end(obtest::kBothWays));
  for (const ob::fixrun::Kernel& k : ob::fixrun::kernels()) ways.push_back({false, "_kernel_", k.name});
  for (const obtest::Way& way : ways) {
    for (const std::string& name : names) {
      runs.push_back({name, way, std::string(way.suffix) + (way.kernel != nullptr ? way.kernel : "")});
    }
  }
  return runs;
}

class GoldenCase : public testing::TestWithParam<CaseRun> {};

TEST_P(GoldenCase, MatchesExpectedOutputAndFiles) {
  const fs::path dir = fs::path(OBPARSER_CASES) / GetParam().name;
  ASSERT_TRUE(fs::exists(dir / "args")) << "case has no args file";
  ASSERT_TRUE(fs::exists(dir / "stdout")) << "case has no stdout file";
  ASSERT_TRUE(fs::exists(dir / "status")) << "case has no status file";
  ASSERT_TRUE(fs::exists(dir / "stderr")) << "case has no stderr file";

  ScratchDir scratch("obparser-e2e");
  if (fs::exists(dir / "in")) {
    fs::copy(dir / "in", scratch.path(), fs::copy_options::recursive);
  }
  const auto before = snapshot(dir / "in");
  const auto expectedFiles = snapshot(dir / "out");
  const auto expectedLines = snapshot(dir / "contains");

  obtest::RunOptions options;
  options.plain = GetParam().way.plain;
  options.kernel = GetParam().way.kernel;
  const RunResult run = obtest::runBinary(OBPARSER_BINARY, scratch.path(), readArgs(dir / "args"), options);

  EXPECT_EQ(run.status, std::stoi(readBytes(dir / "status"))) << "exit status";
  const std::string outDiff = describeDifference(readBytes(dir / "stdout"), run.out);
  EXPECT_TRUE(outDiff.empty()) << "standard output differs: " << outDiff;
  const std::string errDiff = describeDifference(readBytes(dir / "stderr"), withCwdNamed(run.err, scratch.path()));
  EXPECT_TRUE(errDiff.empty()) << "standard error differs: " << errDiff;

  const auto after = snapshot(scratch.path());
  for (const auto& [name, bytes] : expectedFiles) {
    const auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << "expected file " << name << " was not written";
      continue;
    }
    const std::string diff = describeDifference(bytes, it->second);
    EXPECT_TRUE(diff.empty()) << "file " << name << " differs: " << diff;
  }
  for (const auto& [name, lines] : expectedLines) {
    const auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << "expected file " << name << " was not written";
      continue;
    }
    for (std::string line : splitLines(lines)) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      EXPECT_NE(it->second.find(line), std::string::npos) << "file " << name << " lacks " << visible(line);
    }
  }
  for (const auto& [name, bytes] : before) {
    if (expectedFiles.count(name) != 0) continue;
    const auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << "input file " << name << " was removed";
    } else {
      EXPECT_TRUE(it->second == bytes) << "input file " << name << " was changed";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0 && expectedFiles.count(name) == 0 && expectedLines.count(name) == 0) {
      ADD_FAILURE() << "unexpected file left behind: " << name << " ("
                    << bytes.size() << " bytes)";
    }
  }

  if (HasFailure() && !run.err.empty()) {
    std::cerr << "standard error of the run:\n" << run.err << "\n";
  }
}

std::string testName(const testing::TestParamInfo<CaseRun>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + info.param.suffix;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenCase, testing::ValuesIn(caseRuns()), testName);

}  // namespace
