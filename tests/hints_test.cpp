// Warnings about the arguments and hints after an open error, run against
// the real binary: each case gives the exact standard error, and checks that
// standard output, the exit status and the summary files are what the run
// gives without any of it. Most cases reuse a golden case under
// tests/cases, whose stdout, status and out/ files pin those bytes; the
// others fail to open a file, so their console text is the golden
// happy_path's up to the pass that fails, then the fixed error lines.

#include "run_binary.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using obtest::readBytes;
using obtest::RunResult;
using obtest::ScratchDir;

// Each golden case is a folder under this root; the test reads its in/ folder, args, stdout and
// status files, and out/ folder.
const fs::path kCases = OBPARSER_CASES;

// Selects which branch of the switch in StandardErrorOnlyChanges checks stdout and status. Only
// golden also compares the out/ files. The two open-error kinds expect status 1 and stdout built
// by openErrorConsole for "EVD" or "FXD".
enum class Console {
  golden,             // the golden case's stdout and status, and its out/ files
  eventOpenError,     // the event pass stops on the open error of `failed`
  fixationOpenError,  // the fixation pass does
};

// One row of the table. Designated initializers leave every unnamed field at its default, so a
// case states only what differs; an empty err means standard error must be empty, as in
// PlainArgumentsSayNothing.
struct HintCase {
  std::string name{};
  std::string golden{};           // its in/ files are the run's inputs
  std::vector<std::string> args{};  // empty: the golden case's; @IN@ is the inputs' folder
  Console console = Console::golden;
  std::string failed{};                          // the name in the open error
  std::string err{};                             // @CWD@ is the working directory
  // A plain function pointer, so only capture-less lambdas fit. It gets the canonical working
  // directory, never the separate inputs folder.
  void (*prepare)(const fs::path& cwd) = nullptr;  // after the inputs are copied
  // Passed on to RunOptions as well, so the runner removes the working directory; @IN@ then names
  // the second scratch folder rather than the working one.
  bool removeCwd = false;                        // inputs then lie in a folder of their own
  bool asRootToo = true;                         // false: root passes every permission check
};

// Googletest prints a failing parameter with this, so a failure shows the case's name instead of a
// byte dump of the struct.
void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

// Splits on line feeds and drops them; a final line feed adds no empty element, but an empty line
// inside does: "a\nb\n" gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and "" gives nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// happy_path's console text up to the announcement of a pass, then the
// open error.
std::string openErrorConsole(const std::string& pass, const std::string& failed) {
  // Requires happy_path's stdout to contain the announcement. For pass "EVD" and failed
  // "exports/evd.txt" the result is everything through "Parsing EVD file...\n", then "Error
  // opening file 'exports/evd.txt'!!!\nExiting...\n".
  const std::string classic = readBytes(kCases / "happy_path" / "stdout");
  const std::string announce = "Parsing " + pass + " file...\n";
  return classic.substr(0, classic.find(announce) + announce.size()) + "Error opening file '" + failed +
         "'!!!\nExiting...\n";
}

// The tail every viewTime warning takes when the value read is 0 or below: 'abc' read as 0 and '
// -3' read as -3 end with it, while '12abc' read as 12 ends with a full stop.
const std::string kLate = " so every key press after its image's onset counts as late (scored 10 more).\n";

// Each name becomes a test name through the generator below, so names must be unique and made only
// of letters, digits and underscores.
std::vector<HintCase> cases() {
  return {
      {.name = "PlainArgumentsSayNothing", .golden = "happy_path"},
      {.name = "PlusSignIsAWholeNumber", .golden = "viewtime_plus_sign"},
      {.name = "ViewTimeOfLetters",
       .golden = "viewtime_letters_only",
       .err = "Warning: viewTime 'abc' is not a whole number of seconds; it is read as 0," + kLate},
      {.name = "ViewTimeWithTrailingLetters",
       .golden = "viewtime_trailing_letters",
       .err = "Warning: viewTime '12abc' is not a whole number of seconds; it is read as 12.\n"},
      {.name = "EmptyViewTime",
       .golden = "viewtime_empty",
       .err = "Warning: viewTime '' is not a whole number of seconds; it is read as 0," + kLate},
      {.name = "NegativeViewTimeAfterABlank",
       .golden = "viewtime_negative_after_blank",
       .err = "Warning: viewTime ' -3' is not a whole number of seconds; it is read as -3," + kLate},
      {.name = "NegativeViewTime",
       .golden = "viewtime_negative_after_blank",
       .args = {"evd.txt", "fxd.txt", "skb", "-3"},
       .err = "Warning: viewTime '-3' is negative," + kLate},
      {.name = "EmptyKeys",
       .golden = "keys_empty",
       .err = "Warning: keys is empty, so every key press scores -1 and the key statistics list no key.\n"},
      {.name = "RepeatedKey",
       .golden = "keys_repeated",
       .err = "Warning: the key 'k' stands 2 times in keys 'skbk' (positions 1 and 3): a press of it scores 3, "
              "its last position, and counts on each of its lines of the key statistics.\n"},
      {.name = "KeysWithBlanks",
       .golden = "keys_with_blanks",
       .err = "Warning: keys 's k b' hold white space, which no key press is; it takes a position all the same, "
              "so the keys score s = 0, k = 2, b = 4.\n"},
      {.name = "KeysAndViewTimeSwapped",
       .golden = "keys_swapped_with_viewtime",
       .err = "Warning: keys '10' look like a number and viewTime 'skb' does not: are the last two arguments "
              "swapped? The order is EVDexport FXDexport keys viewTime.\n"
              "Warning: viewTime 'skb' is not a whole number of seconds; it is read as 0," + kLate},
      {.name = "MissingEventExport",
       .golden = "error_evd_missing",
       .err = "Hint: the event export 'missing.txt' does not exist (relative paths start from the working "
              "directory '@CWD@').\n"},
      {.name = "EventExportInAMissingFolder",
       .golden = "happy_path",
       .args = {"exports/evd.txt", "fxd.txt", "skb", "10"},
       .console = Console::eventOpenError,
       .failed = "exports/evd.txt",
       .err = "Hint: the event export 'exports/evd.txt' does not exist: its folder 'exports' does not exist "
              "either.\n"},
      {.name = "EventExportIsADirectory",
       .golden = "happy_path",
       .args = {"exports", "fxd.txt", "skb", "10"},
       .console = Console::eventOpenError,
       .failed = "exports",
       .err = "Hint: the event export 'exports' is a directory; give the export file in it.\n",
       .prepare = [](const fs::path& cwd) { fs::create_directory(cwd / "exports"); }},
      {.name = "UnreadableEventExport",
       .golden = "happy_path",
       .console = Console::eventOpenError,
       .failed = "evd.txt",
       .err = "Hint: the event export 'evd.txt': permission denied (you may not read it).\n",
       .prepare = [](const fs::path& cwd) { fs::permissions(cwd / "evd.txt", fs::perms::none); },
       .asRootToo = false},
      {.name = "MissingFixationExportByAbsolutePath",
       .golden = "happy_path",
       .args = {"evd.txt", "@IN@/gone.txt", "skb", "10"},
       .console = Console::fixationOpenError,
       .failed = "@IN@/gone.txt",
       .err = "Hint: the fixation export '@IN@/gone.txt' does not exist.\n"},
      {.name = "FixationExportIsADirectory",
       .golden = "happy_path",
       .args = {"evd.txt", ".", "skb", "10"},
       .console = Console::fixationOpenError,
       .failed = ".",
       .err = "Hint: the fixation export '.' is a directory; give the export file in it.\n"},
      {.name = "FixationExportOfAnotherRecording",
       .golden = "fixation_other_recording",
       .err = "Hint: the fixation export 'fxd.txt' names recording 'Rec02' and subject 'S01', so the fixation "
              "pass looks for 'EVD__Rec02__S01.txt';\n"
              "      the event export 'evd.txt' names recording 'Rec01' and subject 'S01' and wrote "
              "'EVD__Rec01__S01.txt'.\n"
              "      Do both exports come from the same recording?\n"},
      {.name = "WorkingDirectoryRemoved",
       .golden = "happy_path",
       .args = {"@IN@/evd.txt", "@IN@/fxd.txt", "skb", "10"},
       .console = Console::eventOpenError,
       .failed = "EVD__Rec01__S01.txt",
       .err = "Hint: the working directory has been removed, so 'EVD__Rec01__S01.txt' cannot be created in "
              "it.\n",
       .removeCwd = true},
      {.name = "ReadOnlyWorkingDirectory",
       .golden = "happy_path",
       .console = Console::eventOpenError,
       .failed = "EVD__Rec01__S01.txt",
       .err = "Hint: no file can be created in the working directory '@CWD@': Permission denied; run OBparser "
              "where you may write.\n",
       .prepare = [](const fs::path& cwd) {
         // Owner may list and enter the folder but not write to it, and group and others get
         // nothing, so no file can be created there. Root ignores this, hence asRootToo is false.
         fs::permissions(cwd, fs::perms::owner_read | fs::perms::owner_exec);
       },
       .asRootToo = false},
  };
}

class HintCaseTest : public testing::TestWithParam<HintCase> {};

TEST_P(HintCaseTest, StandardErrorOnlyChanges) {
  const HintCase& c = GetParam();
  // Only the permission cases set asRootToo to false; under an effective user id of 0 their
  // expected errors would not occur.
  if (!c.asRootToo && ::geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
  const fs::path golden = kCases / c.golden;
  ScratchDir work("obparser-hints");
  ScratchDir inputs("obparser-hints-in");
  // Canonical so the text put in for @CWD@ and @IN@ is the resolved path, without symlinks or dot
  // segments.
  const fs::path cwd = fs::canonical(work.path());
  // Without removeCwd the inputs lie beside the outputs, and @IN@ and @CWD@ expand to the same
  // path.
  const fs::path in = c.removeCwd ? fs::canonical(inputs.path()) : cwd;
  // A golden case without in/ runs with no input files copied.
  if (fs::exists(golden / "in")) fs::copy(golden / "in", in, fs::copy_options::recursive);
  if (c.prepare != nullptr) c.prepare(cwd);

  // Golden args files hold one argument per line; each argument then gets @IN@ expanded, e.g.
  // "@IN@/gone.txt" becomes an absolute path.
  std::vector<std::string> args = c.args.empty() ? lines(readBytes(golden / "args")) : c.args;
  for (std::string& a : args) a = replaced(a, "@IN@", in.string());
  obtest::RunOptions options;
  options.removeCwd = c.removeCwd;
  const RunResult r = obtest::runBinary(OBPARSER_BINARY, cwd, args, options);

  // Standard error must match byte for byte after @CWD@ and then @IN@ are expanded in the expected
  // text.
  EXPECT_EQ(r.err, replaced(replaced(c.err, "@CWD@", cwd.string()), "@IN@", in.string()));
  const std::string failed = replaced(c.failed, "@IN@", in.string());
  switch (c.console) {
    case Console::golden:
      EXPECT_EQ(r.out, readBytes(golden / "stdout"));
      // The status file holds the decimal exit status; stoi skips leading white space and stops at
      // the trailing line feed.
      EXPECT_EQ(r.status, std::stoi(readBytes(golden / "status")));
      // Only files present in the golden out/ folder are compared, each by name in the working
      // directory; other files the run leaves there are not checked.
      if (fs::exists(golden / "out")) {
        for (const auto& e : fs::directory_iterator(golden / "out")) {
          EXPECT_EQ(readBytes(cwd / e.path().filename()), readBytes(e.path())) << e.path().filename();
        }
      }
      break;
    // The open error ends the run, so stdout stops after the error lines and out/ files are not
    // compared.
    case Console::eventOpenError:
      EXPECT_EQ(r.out, openErrorConsole("EVD", failed));
      EXPECT_EQ(r.status, 1);
      break;
    case Console::fixationOpenError:
      EXPECT_EQ(r.out, openErrorConsole("FXD", failed));
      EXPECT_EQ(r.status, 1);
      break;
  }
}

// The table is built once when the suite is instantiated, and each case's name becomes its test
// name.
INSTANTIATE_TEST_SUITE_P(Table, HintCaseTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<HintCase>& info) { return info.param.name; });

}  // namespace
