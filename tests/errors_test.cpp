// Errors as values: every code's console text (the bytes a run prints when it
// ends on it), its one-line form for the study's table, the errno an open
// keeps in the value, and the hint chosen from the code rather than the text.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "advice/open_hints.h"
#include "errors/failure.h"
#include "errors/render.h"
#include "io/output_file.h"
#include "reader/export_reader.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

// Pairs an error value with the exact bytes render() must give for it; the name doubles as the
// test name suffix.
struct RenderCase {
  const char* name;
  Error error;
  std::string console;  // render(): what the run prints
};

// googletest finds this overload by argument lookup and uses it to print the parameter in failure
// output, so a failing case shows only its name rather than the struct's bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

ParseError mismatch() {
  return ParseError{.kind = ParseErrorKind::mismatch, .fileKind = "FXD file", .file = "f.txt", .line = 17,
                    .expected = "duration (an integer)", .found = "'x'"};
}

// A function-local static, so the table is built once and the reference handed to ValuesIn and to
// CoversEveryCode stays valid for the whole run. The last three codes print a lowercase message
// with no "Exiting..." line, unlike the rest.
const std::vector<RenderCase>& renderCases() {
  static const std::vector<RenderCase> cases = {
      {"openFile", Error::openFile("in put.txt", ENOENT), "Error opening file 'in put.txt'!!!\nExiting...\n"},
      {"readFile", Error::readFile("e.txt", EIO), "Error reading file 'e.txt': Input/output error.\nExiting...\n"},
      {"writeFile", Error::writeFile("EVD__r__s.txt", ENOSPC),
       "Error writing file 'EVD__r__s.txt': No space left on device.\nExiting...\n"},
      {"writeFolderNames", Error{.code = ErrorCode::writeFolderNames, .errnum = EIO},
       "Error writing a folder's names to the disk: Input/output error.\nExiting...\n"},
      {"changedWhileRead", Error{.code = ErrorCode::changedWhileRead, .path = "f.txt", .fileKind = "FXD file"},
       "Error in FXD file 'f.txt': the file changed while it was read (its size, modification time or change time "
       "is not what it was when the run began); nothing was saved from that reading.\nExiting...\n"},
      {"pipeReadTwice", Error{.code = ErrorCode::pipeReadTwice, .path = "/dev/fd/63"},
       "Error in EVD file '/dev/fd/63': it is a pipe, but the EVD file is read twice; give it as a file.\n"
       "Exiting...\n"},
      {"zeroStimuli", Error{.code = ErrorCode::zeroStimuli, .path = "e.txt"},
       "Error in EVD file 'e.txt'. Zero stimuli found. !!!\nExiting...\n"},
      {"parse", Error::fromParse(mismatch()),
       "Error in FXD file 'f.txt' at line 17: expected duration (an integer), found 'x'.\nExiting...\n"},
      {"imageNameTooLong",
       Error{.code = ErrorCode::imageNameTooLong, .path = "e.txt", .line = 20, .size = 70000, .most = 65536},
       "Error in EVD file 'e.txt' at line 20: the image name is 70000 bytes long; --tables and --report take image "
       "names of at most 65536 bytes.\nExiting...\n"},
      {"viewTimeRange", Error{.code = ErrorCode::viewTimeRange, .argument = " 99999999999"},
       "Error in argument viewTime ' 99999999999': the value lies outside the range -2147483648 to 2147483647.\n"
       "Exiting...\n"},
      {"keysTooLong", Error::of(ErrorCode::keysTooLong), "Error: the keys argument is too long.\nExiting...\n"},
      {"noMemoryForKeys", Error::of(ErrorCode::noMemoryForKeys),
       "Error: not enough memory for the key counters.\nExiting...\n"},
      {"noMemory", Error::of(ErrorCode::noMemory), "Error: not enough memory.\nExiting...\n"},
      {"summaryIsInput",
       Error{.code = ErrorCode::summaryIsInput, .path = "EVD__r__s.txt", .fileKind = "EVD file", .argument = "e.txt"},
       "Error: the summary file 'EVD__r__s.txt' is the EVD file 'e.txt' itself (the same file); writing it would "
       "destroy the export. Rename the export or run in another folder.\nExiting...\n"},
      {"inputContent", Error::inputContent("areas file", "a.tsv", 3, 4, "'circle' is not a shape"),
       "Error in areas file 'a.tsv' at line 3, column 4: 'circle' is not a shape.\nExiting...\n"},
      {"inputContentNoColumn", Error::inputContent("probe file", "p.txt", 1, 0, "no label"),
       "Error in probe file 'p.txt' at line 1: no label.\nExiting...\n"},
      {"folderNotSynced", Error{.code = ErrorCode::folderNotSynced, .path = "out"},
       "cannot flush the folder 'out' to the disk\n"},
      {"folderNotMade", Error{.code = ErrorCode::folderNotMade, .path = "shards", .errnum = EEXIST},
       "cannot make the folder 'shards': File exists\n"},
      {"fileNotMoved",
       Error{.code = ErrorCode::fileNotMoved, .path = "trials.tsv", .argument = "shards", .errnum = EACCES},
       "cannot move 'trials.tsv' into 'shards': Permission denied\n"},
  };
  return cases;
}

class Render : public testing::TestWithParam<RenderCase> {};

// The console bytes of each code, and a Failure carrying the value whose
// what() is the same text.
TEST_P(Render, ConsoleText) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(render(c.error), c.console);
  // A Failure built from the value must hand the same value back: its what() is the console text,
  // and its code and path come through unchanged.
  const Failure f(c.error);
  EXPECT_EQ(f.what(), c.console);
  EXPECT_EQ(f.error().code, c.error.code);
  EXPECT_EQ(f.error().path, c.error.path);
  // One line for a table cell: no line end, tab or carriage return left.
  const std::string line = renderLine(c.error);
  EXPECT_EQ(line.find_first_of("\n\t\r"), std::string::npos) << line;
  // The one-line form starts with the same first word as the console form, for example "Error" for
  // most codes and "cannot" for the folder and move codes.
  EXPECT_EQ(line.substr(0, line.find(' ')), c.console.substr(0, c.console.find(' ')));
}

INSTANTIATE_TEST_SUITE_P(EveryCode, Render, testing::ValuesIn(renderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts from 0 up to fileNotMoved, so this check relies on the codes being numbered consecutively
// from 0 with fileNotMoved the highest.
TEST(RenderTable, CoversEveryCode) {
  std::set<ErrorCode> seen;
  for (const RenderCase& c : renderCases()) seen.insert(c.error.code);
  for (int code = 0; code <= static_cast<int>(ErrorCode::fileNotMoved); ++code) {
    EXPECT_TRUE(seen.count(static_cast<ErrorCode>(code))) << "no case for code " << code;
  }
}

// The cases show how renderLine flattens text. A tab becomes one space. "\r\n" becomes two spaces
// ("two  lines"). The trailing "\nExiting...\n" becomes " Exiting..." with no final line end.
TEST(RenderLine, JoinsLinesAndKeepsTheRest) {
  const struct {
    Error error;
    std::string line;
  } cases[] = {
      {Error::openFile("a\tb.txt", EMFILE), "Error opening file 'a b.txt'!!! Exiting..."},
      {Error::openFile("two\r\nlines", ENOENT), "Error opening file 'two  lines'!!! Exiting..."},
      {Error::of(ErrorCode::noMemory), "Error: not enough memory. Exiting..."},
      {Error{.code = ErrorCode::folderNotSynced, .path = "out"}, "cannot flush the folder 'out' to the disk"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderLine(c.error), c.line);
}

// A scratch working directory for the cases that open files.
class InScratch : public testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer. If it
  // fails, the ASSERT ends SetUp before the working directory is changed. Afterwards, relative
  // names in the tests resolve inside the scratch directory.
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "ob_errors_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    was_ = fs::current_path();
    fs::current_path(dir_);
  }
  // The old working directory is restored first, so remove_all never deletes the directory the
  // process is standing in, and later tests resolve paths from where they began.
  void TearDown() override {
    fs::current_path(was_);
    fs::remove_all(dir_);
  }
  // Binary mode writes the bytes exactly as given, including the NULs of the UTF-16 sample.
  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  fs::path dir_, was_;
};

// The errno of the failing open rides in the value, whichever opener failed.
TEST_F(InScratch, OpenErrorsKeepTheirErrno) {
  // Each opener is a captureless lambda stored as a plain function pointer; its constructor is
  // expected to throw a Failure for a path that cannot be opened.
  const struct {
    const char* what;
    void (*open)();
    std::string path;
  } cases[] = {
      {"an export", [] { ExportReader in("missing.txt", "EVD file"); }, "missing.txt"},
      {"a summary file in a missing folder", [] { OutputFile out("no/such/EVD__r__s.txt"); }, "no/such/EVD__r__s.txt"},
  };
  for (const auto& c : cases) {
    try {
      c.open();
      ADD_FAILURE() << c.what << ": opened";
    } catch (const Failure& f) {
      EXPECT_EQ(f.error().code, ErrorCode::openFile) << c.what;
      EXPECT_EQ(f.error().path, c.path) << c.what;
      EXPECT_EQ(f.error().errnum, ENOENT) << c.what;
      // Both paths fail with ENOENT, one a missing file and one a missing folder, and both must
      // render as the openFile console text for the path given.
      EXPECT_EQ(f.what(), "Error opening file '" + c.path + "'!!!\nExiting...\n") << c.what;
    }
  }
}

// What hintAfterFailure writes on standard error.
std::string hintFor(const Error& e, const std::string& evd, const std::string& fxd) {
  // open_memstream gathers everything hintAfterFailure writes on `errors` into a malloc'd buffer.
  // text and size are final only after fclose, which is why the string is built after closing and
  // the buffer freed with free. The console output goes to a temporary file that is not read.
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* errors = ::open_memstream(&text, &size);
  std::FILE* console = std::tmpfile();
  advice::hintAfterFailure(e, evd, fxd, console, errors);
  std::fclose(console);
  std::fclose(errors);
  std::string out(text, size);
  std::free(text);
  return out;
}

// The hint follows the code: an open error gets the open error's hint for
// the file it names, every other code the hint on the exports' content,
// even where its path names a file that cannot be opened.
TEST_F(InScratch, HintChosenFromTheCode) {
  // Each ASCII byte followed by a NUL, the UTF-16 little-endian form of the text, which the
  // content hint is expected to recognise.
  std::string utf16;
  for (char c : std::string("Subject: P01\nRecording: r\n")) utf16 += {c, '\0'};
  write("evd.txt", utf16);  // fxd.txt does not exist
  const std::string kContent =
      "Hint: the event export 'evd.txt' looks like UTF-16 text (NUL bytes between its letters); OBparser reads UTF-8 "
      "or ASCII. Convert it with\n      iconv -f UTF-16 -t UTF-8 'evd.txt' > converted.txt\n";
  // The expected text holds the current path, which after SetUp is the scratch directory.
  const std::string kMissingFxd = "Hint: the fixation export 'fxd.txt' does not exist (relative paths start from the "
                                  "working directory '" + fs::current_path().string() + "').\n";
  // Two cases show how open errors differ. An open error on evd.txt gets no hint, since that file
  // exists. A readFile error naming the missing fxd.txt still gets the content hint, because the
  // code, not the path, picks the hint.
  const struct {
    const char* name;
    Error error;
    std::string hint;
  } cases[] = {
      {"open of the missing export", Error::openFile("fxd.txt", ENOENT), kMissingFxd},
      {"open of a readable export: nothing to add", Error::openFile("evd.txt", EMFILE), ""},
      {"open of the event summary the fixation export names", Error::openFile("EVD__r__s.txt", ENOENT),
       "Hint: the fixation export 'fxd.txt' names recording 'r' and subject 's', so the fixation pass looks for "
       "'EVD__r__s.txt';\n      the event pass did not write it.\n      Do both exports come from the same "
       "recording?\n"},
      {"read error naming the missing export", Error::readFile("fxd.txt", EIO), kContent},
      {"parse fault", Error::fromParse(mismatch()), kContent},
      {"write error", Error::writeFile("EVD__r__s.txt", ENOSPC), kContent},
      {"no memory", Error::of(ErrorCode::noMemory), kContent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hintFor(c.error, "evd.txt", "fxd.txt"), c.hint) << c.name;
    // openHint must give nothing for any code other than openFile. So the content hint those cases
    // expect does not come from the open hint.
    if (c.error.code != ErrorCode::openFile) {
      EXPECT_EQ(advice::openHint(c.error, "evd.txt", "fxd.txt"), "") << c.name;
    }
  }
}

}  // namespace
}  // namespace ob
