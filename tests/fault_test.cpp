// Fault cases: broken, hostile and unreadable input and unwritable places,
// run against the real binary in a scratch working directory, each once on
// the fast paths and once on the plain reference path. Every failure
// must end with its message, exit status 1, no summary file created, no
// temporary file left behind, and earlier summary files of the same names
// left exactly as they were.

#include "run_binary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// --- Exports ----------------------------------------------------------------

// Lines 1-5 free text, 6 and 7 the label/value lines, then free text up to
// the records: 14 header lines in an EVD export, 21 in an FXD export.
std::string header(int lines, const std::string& subject, const std::string& recording) {
  std::string s = "Orbelis export\nExported\t2024-03-05\nStudy\tViewing\nProject\tOB\nExport version\t2\n";
  s += "Subject\t" + subject + "\nRecording\t" + recording + "\n";
  for (int i = 8; i < lines; ++i) s += "Note\t" + std::to_string(i) + "\n";
  return s + "\n";
}

const std::string kEvdBody =
    "1000\tShowSlide\t1\t0\t0\tSlide\tface01.jpg\n"
    "2850\tKeyboard\t0\t115\t0\ts\n"
    "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n"
    "4000\tShowSlide\t3\t0\t0\tSlide\tface02.jpg\n"
    "15500\tKeyboard\t0\t98\t0\tb\n"
    "16000\tShowSlide\t4\t0\t0\tSlide\tcross.jpg\n";

const std::string kFxdBody =
    "1\t800\t150\t640\t512\n"
    "2\t1100\t220\t600\t480\n"
    "3\t3100\t180\t640\t512\n"
    "4\t4300\t260\t300\t200\n"
    "5\t16200\t200\t640\t512\n";

std::string evd(const std::string& body = kEvdBody, const std::string& subject = "S01",
                const std::string& recording = "Rec01") {
  return header(14, subject, recording) + body;
}
std::string fxd(const std::string& body = kFxdBody, const std::string& subject = "S01",
                const std::string& recording = "Rec01") {
  return header(21, subject, recording) + body;
}

// The first n lines of text (n line feeds), then the bytes of `tail`.
std::string firstLines(const std::string& text, int n, const std::string& tail = "") {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
  return text.substr(0, at) + tail;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture lacks " + from);
  return s.replace(at, from.size(), to);
}

std::string crOnly(std::string s) {
  for (char& c : s) c = c == '\n' ? '\r' : c;
  return s;
}

// A long export with one broken line among its records.
std::string largeEvd(int records, int brokenAt, const std::string& brokenLine) {
  std::string body;
  for (int i = 0; i < records; ++i) {
    body += i == brokenAt ? brokenLine : std::to_string(1000 * (i + 1)) + "\tShowSlide\t1\t0\t0\tSlide\tpic.jpg";
    body += '\n';
  }
  return evd(body);
}

std::string largeFxd(int fixations, int brokenAt, const std::string& brokenLine) {
  std::string body;
  for (int i = 0; i < fixations; ++i) {
    // Before the first window: read and dropped, so that reading goes on.
    body += i == brokenAt ? brokenLine : std::to_string(i + 1) + "\t500\t100\t640\t512";
    body += '\n';
  }
  return fxd(body);
}

// --- Running the binary -----------------------------------------------------

using obtest::readBytes;
using obtest::RunResult;
using obtest::writeBytes;

class ScratchDir : public obtest::ScratchDir {
 public:
  ScratchDir() : obtest::ScratchDir("obparser-fault") {}
};

// Runs the binary in cwd. Standard error is kept apart: the hints that
// follow an open error go there, and the console bytes are what these cases
// pin (under the sanitizers a report ends the run with a status of its own,
// set in the sanitize test preset, so it cannot pass for a failure's 1).
// With removeCwd the child removes its (empty) working directory
// before the program starts: a place where nothing can be created, even by
// root. A hung run is ended by an alarm.
RunResult run(const fs::path& cwd, const std::vector<std::string>& args, bool plain, bool removeCwd = false) {
  obtest::RunOptions options;
  options.mergeStderr = false;
  options.removeCwd = removeCwd;
  options.plain = plain;
  options.alarmSeconds = 120;
  return obtest::runBinary(OBPARSER_BINARY, cwd, args, options);
}

// What the program printed after the progress line of the pass that ran
// last: the failure message, or the end of a complete run.
std::string lastPassOutput(const std::string& out, std::string* pass = nullptr) {
  for (const char* p : {"Parsing FXD file...\n", "Parsing EVD file...\n"}) {
    const std::size_t at = out.rfind(p);
    if (at != std::string::npos) {
      if (pass != nullptr) *pass = std::string(p + 8, 3);
      return out.substr(at + std::string(p).size());
    }
  }
  return out.substr(std::min(out.size(), out.find("----\n") + 5));  // after the banner
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files[e.path().filename().string()] = e.is_regular_file() ? readBytes(e.path()) : "<not a regular file>";
  }
  return files;
}

std::string shown(const std::string& s, std::size_t limit = 300) {
  return s.size() <= limit ? s : s.substr(0, limit) + "... (" + std::to_string(s.size()) + " bytes)";
}

// --- The table ----------------------------------------------------------------

const std::string kEarlierEvd = "earlier event summary\n";
const std::string kEarlierFxd = "earlier fixation summary\n";
const std::string kEvdSummary = "EVD__Rec01__S01.txt";
const std::string kFxdSummary = "FXD__Rec01__S01.txt";

std::string exiting(const std::string& first) { return first + "\nExiting...\n"; }
std::string inEvd(int line, const std::string& problem) {
  return exiting("Error in EVD file 'evd.txt' at line " + std::to_string(line) + ": " + problem + ".");
}
std::string inFxd(int line, const std::string& problem) {
  return exiting("Error in FXD file 'fxd.txt' at line " + std::to_string(line) + ": " + problem + ".");
}

// Export bytes are made when a case runs, not when the table is built:
// each test runs in a process of its own, and the large cases run to 100 MB.
using Bytes = std::function<std::string()>;

struct Fault {
  std::string name;
  Bytes evdBytes;  // written as evd.txt
  Bytes fxdBytes;  // written as fxd.txt
  std::string message;           // what the failing pass prints after its progress line
  bool firstLineOnly = false;    // the message carries an OS error text: compare its first line
  std::string failingPass = "EVD";
  std::vector<std::string> args{"evd.txt", "fxd.txt", "skb", "10"};
  bool plain = false;  // run on the plain reference path
};

// Each case of a table once on the fast paths and once on the plain path,
// which must give the same bytes.
template <class Case>
std::vector<Case> bothWays(const std::vector<Case>& table) {
  std::vector<Case> runs;
  for (const obtest::Way& way : obtest::kBothWays) {
    for (Case c : table) {
      c.name += way.suffix;
      c.plain = way.plain;
      runs.push_back(std::move(c));
    }
  }
  return runs;
}

// Cases print by name: their bytes run to megabytes.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

// A failure in the fixation pass comes after a complete event pass, which
// has replaced the event summary file.
Fault fxdFault(std::string name, Bytes fxdBytes, std::string message) {
  return Fault{std::move(name), [] { return evd(); }, std::move(fxdBytes), std::move(message), false, "FXD"};
}
Fault evdFault(std::string name, Bytes evdBytes, std::string message) {
  return Fault{std::move(name), std::move(evdBytes), [] { return fxd(); }, std::move(message), false, "EVD"};
}
Fault fxdFault(std::string name, std::string fxdBytes, std::string message) {
  return fxdFault(std::move(name), [b = std::move(fxdBytes)] { return b; }, std::move(message));
}
Fault evdFault(std::string name, std::string evdBytes, std::string message) {
  return evdFault(std::move(name), [b = std::move(evdBytes)] { return b; }, std::move(message));
}

std::string headerShort(int expected, int found) {
  return "the file ends inside its header: expected " + std::to_string(expected) + " header lines, found " +
         std::to_string(found);
}

std::vector<Fault> faults() {
  std::vector<Fault> t;
  t.push_back(evdFault("EmptyEvd", "", inEvd(1, "the file is empty; expected a header of 13 lines")));
  t.push_back(fxdFault("EmptyFxd", "", inFxd(1, "the file is empty; expected a header of 21 lines")));
  {
    Fault f = evdFault("DirectoryAsEvd", evd(), exiting("Error opening file 'adir'!!!"));
    f.args[0] = "adir";
    t.push_back(f);
    Fault g = fxdFault("DirectoryAsFxd", fxd(), exiting("Error opening file 'adir'!!!"));
    g.args[1] = "adir";
    t.push_back(g);
  }
  {
    // Reading fails although opening works (as it does for root too).
    Fault f = evdFault("ReadErrorOnEvd", evd(), "Error reading file '/proc/self/mem': ");
    f.firstLineOnly = true;
    f.args[0] = "/proc/self/mem";
    t.push_back(f);
  }

  // NUL bytes are refused wherever they stand in a token.
  t.push_back(evdFault("NulInImageName", evd(replaced(kEvdBody, "face01", std::string("fa\0ce01", 7))),
                       inEvd(15, "a NUL byte inside the image name 'fa\\x00ce01.jpg'")));
  t.push_back(evdFault("NulInEventName", evd(replaced(kEvdBody, "Keyboard", std::string("Key\0board", 9))),
                       inEvd(16, "a NUL byte inside the event name 'Key\\x00board'")));
  t.push_back(evdFault("NulAsKey", evd(replaced(kEvdBody, "0\ts\n", std::string("0\t\0\n", 4))),
                       inEvd(16, "a NUL byte as the key")));
  t.push_back(evdFault("NulInSubject", evd(kEvdBody, std::string("S\0" "01", 4)),
                       inEvd(6, "a NUL byte inside the header value 'S\\x0001'")));
  t.push_back(fxdFault("NulInFixation", fxd(replaced(kFxdBody, "1100", std::string("11\0" "00", 5))),
                       inFxd(23, "expected duration (an integer), found '\\x0000'")));

  // One line of 100 MB and no line end: the header never ends.
  t.push_back(evdFault("HundredMegabyteLine", [] { return std::string(100 << 20, 'x'); }, inEvd(1, headerShort(13, 0))));

  // A header value too long to become part of a file name.
  t.push_back(evdFault("MegabyteSubject", [] { return evd(kEvdBody, std::string(1 << 20, 's')); },
                       inEvd(6, "the subject name '" + std::string(40, 's') +
                                    "...' (1048576 characters) makes the summary file name 1048592 characters long; "
                                    "a file name may have at most 255")));

  // Lines ended by carriage returns alone are one long line.
  t.push_back(evdFault("CrOnlyEvd", crOnly(evd()),
                       inEvd(1, headerShort(13, 0) + " (the lines end with carriage returns alone)")));
  t.push_back(fxdFault("CrOnlyFxd", crOnly(fxd()),
                       inFxd(1, "the file ends inside its header: expected 5 lines before the subject name, found 0 "
                                "(the lines end with carriage returns alone)")));

  // Headers cut short after each of their lines, and inside the label/value lines.
  for (int n = 1; n < 13; ++n) {
    t.push_back(evdFault("EvdHeaderCutAfterLine" + std::to_string(n), firstLines(evd(), n),
                         inEvd(n + 1, headerShort(13, n))));
  }
  t.push_back(evdFault("EvdHeaderCutAfterLine13", firstLines(evd(), 13),
                       exiting("Error in EVD file 'evd.txt'. Zero stimuli found. !!!")));
  for (int n = 1; n < 21; ++n) {
    std::string problem = "the file ends inside its header: ";
    if (n < 5) {
      problem += "expected 5 lines before the subject name, found " + std::to_string(n);
    } else if (n == 5) {
      problem += "expected the subject name, found the end of the file";
    } else if (n == 6) {
      problem += "expected the recording name, found the end of the file";
    } else {
      problem += "expected 14 more header lines after the recording name, found " + std::to_string(n - 7);
    }
    t.push_back(fxdFault("FxdHeaderCutAfterLine" + std::to_string(n), firstLines(fxd(), n), inFxd(n + 1, problem)));
  }
  t.push_back(fxdFault("FxdHeaderCutAfterSubjectLabel", firstLines(fxd(), 5, "Subject\t"),
                       inFxd(6, "the file ends inside its header: expected the subject name, found the end of the file")));
  t.push_back(fxdFault("FxdHeaderCutAfterRecordingLabel", firstLines(fxd(), 6, "Recording"),
                       inFxd(7, "the file ends inside its header: expected the recording name, found the end of the "
                                "file")));

  // Numbers one past the signed 32-bit range.
  const std::string range = " lies outside the range -2147483648 to 2147483647";
  t.push_back(evdFault("TimeStampPastRange", evd(replaced(kEvdBody, "4000", "2147483648")),
                       inEvd(18, "the time stamp 2147483648" + range)));
  t.push_back(evdFault("EventKeyBelowRange", evd(replaced(kEvdBody, "\t3\t", "\t-2147483649\t")),
                       inEvd(18, "the eventKey -2147483649" + range)));
  t.push_back(fxdFault("CoordinatePastRange", fxd(replaced(kFxdBody, "600", "2147483648")),
                       inFxd(23, "the x coordinate 2147483648" + range)));
  {
    Fault f = evdFault("ViewTimePastRange", evd(), exiting("Error in argument viewTime '2147483648': the value" + range + "."));
    f.args[3] = "2147483648";
    f.failingPass.clear();  // refused before either pass
    t.push_back(f);
  }

  // A malformed record deep inside a large export, past several read buffers.
  t.push_back(evdFault("MalformedRecordInLargeEvd",
                       [] { return largeEvd(300000, 200000, "2000\tShowSlide\t1\tabc\t0\tSlide\tpic.jpg"); },
                       inEvd(200015, "expected data1 (an integer), found 'abc'")));
  t.push_back(fxdFault("MalformedFixationInLargeFxd", [] { return largeFxd(300000, 250000, "250001\t500\t100\t640"); },
                       inFxd(250022, "the record ends before its y coordinate")));

  // Names that would place a summary file outside the working directory.
  const std::string away = "' holds a path separator or a NUL byte; it would move the summary file out of the "
                           "working directory";
  t.push_back(evdFault("RecordingClimbsUp", evd(kEvdBody, "S01", "../Rec01"),
                       inEvd(7, "the recording name '../Rec01" + away)));
  t.push_back(evdFault("SubjectWithSlash", evd(kEvdBody, "a/b"), inEvd(6, "the subject name 'a/b" + away)));
  t.push_back(evdFault("SubjectWithBackslash", evd(kEvdBody, "..\\S01"), inEvd(6, "the subject name '..\\S01" + away)));
  t.push_back(fxdFault("FxdRecordingClimbsUp", fxd(kFxdBody, "S01", "../../Rec01"),
                       inFxd(7, "the recording name '../../Rec01" + away)));

  // A last record cut by the end of the file: the error the same cut gives
  // in the middle of a file, never a record made up of the one before.
  struct Cut {
    const char* name;
    const char* line;
    const char* problem;
  };
  for (const Cut& c : {Cut{"EvdCutInsideItsLastLine", "38461", "the record ends before its event name"},
                       Cut{"EvdCutAfterTheLastEventName", "17000\tKeyboard", "the record ends after its event name 'Keyboard'"},
                       Cut{"EvdCutBeforeTheLastKey", "17000\tKeyboard\t66\t0\t0", "the record ends before its key"},
                       Cut{"EvdCutBeforeTheLastImageName", "17000\tShowSlide\t5\t0\t0\tSlide5",
                           "the record ends before its image name"},
                       Cut{"EvdCutAfterASign", "-", "expected time stamp (an integer), found '-'"}}) {
    t.push_back(evdFault(c.name, evd(kEvdBody + c.line), inEvd(21, c.problem)));
  }
  // (Inside the second window, so that the fixation pass reads that far.)
  for (const Cut& c : {Cut{"FxdCutInsideItsLastLine", "4\t4300\t2", "the record ends before its x coordinate"},
                       Cut{"FxdCutAfterTheLastFixationNumber", "4", "the record ends before its time stamp"},
                       Cut{"FxdCutAfterASign", "4\t4300\t260\t-", "expected x coordinate (an integer), found '-'"}}) {
    t.push_back(fxdFault(c.name, fxd(firstLines(kFxdBody, 3, c.line)), inFxd(25, c.problem)));
  }

  // An image name of kilobytes: the tables and the page would keep it many
  // times over, so with either the run stops at its line.
  for (const char* option : {"--report", "--tables"}) {
    Fault f = evdFault(std::string("ImageNameTooLongFor") + (option[2] == 'r' ? "Report" : "Tables"),
                       evd(replaced(kEvdBody, "face01.jpg", std::string(5000, 'a'))),
                       inEvd(15, "the image name is 5000 bytes long; --tables and --report take image names of at "
                                 "most 4096 bytes"));
    f.args.insert(f.args.begin(), option);
    t.push_back(f);
  }

  // The FXD export of another recording finds no event summary file.
  t.push_back(fxdFault("FxdOfAnotherRecording", fxd(kFxdBody, "S01", "Rec02"),
                       exiting("Error opening file 'EVD__Rec02__S01.txt'!!!")));
  return t;
}

class FaultCase : public testing::TestWithParam<Fault> {};

TEST_P(FaultCase, MessageStatusAndFiles) {
  const Fault& f = GetParam();
  ScratchDir scratch;
  const fs::path& dir = scratch.path();
  writeBytes(dir / "evd.txt", f.evdBytes());
  writeBytes(dir / "fxd.txt", f.fxdBytes());
  fs::create_directory(dir / "adir");
  writeBytes(dir / kEvdSummary, kEarlierEvd);
  writeBytes(dir / kFxdSummary, kEarlierFxd);
  const auto before = snapshot(dir);

  const RunResult r = run(dir, f.args, f.plain);

  EXPECT_EQ(r.status, 1) << r.out;
  std::string pass;
  std::string message = lastPassOutput(r.out, &pass);
  EXPECT_EQ(pass, f.failingPass) << "the pass that printed the message";
  if (f.firstLineOnly) {
    EXPECT_EQ(message.substr(0, f.message.size()), f.message) << message;
    EXPECT_TRUE(message.size() > f.message.size() && message.find('\n') + 1 == message.size() - 11 &&
                message.ends_with(".\nExiting...\n"))
        << "an OS error text on the first line, then Exiting: " << shown(message);
  } else {
    EXPECT_EQ(message, f.message) << "whole output: " << shown(r.out, 2000);
  }

  // Everything as it was, except the event summary file when the event pass
  // completed before the fixation pass failed.
  const auto after = snapshot(dir);
  for (const auto& [name, bytes] : after) {
    const auto was = before.find(name);
    if (was == before.end()) {
      ADD_FAILURE() << "file left behind: " << name << " (" << bytes.size() << " bytes)";
    } else if (f.failingPass == "FXD" && name == kEvdSummary) {
      EXPECT_EQ(bytes.substr(0, 16), "2\nS01\nRec01\n1000") << "the event pass's summary";
    } else {
      EXPECT_TRUE(bytes == was->second) << name << " changed: " << shown(bytes);
    }
  }
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after.count(name) == 1) << name << " was removed";
}

INSTANTIATE_TEST_SUITE_P(Table, FaultCase, testing::ValuesIn(bothWays(faults())),
                         [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// --- Places that cannot be read or written ------------------------------------

// The places below are tried both ways in one test each.
class Places : public testing::TestWithParam<obtest::Way> {};

TEST_P(Places, UnreadableExport) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode (ReadErrorOnEvd covers a failing read)";
  ScratchDir scratch;
  writeBytes(scratch.path() / "evd.txt", evd());
  writeBytes(scratch.path() / "fxd.txt", fxd());
  fs::permissions(scratch.path() / "evd.txt", fs::perms::none);
  const auto before = snapshot(scratch.path());
  const RunResult r = run(scratch.path(), {"evd.txt", "fxd.txt", "skb", "10"}, GetParam().plain);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastPassOutput(r.out), exiting("Error opening file 'evd.txt'!!!"));
  EXPECT_EQ(snapshot(scratch.path()), before);
}

// A pipe gives its bytes to one reading only; the event export is read
// twice. (The pipe has no writer: a run that opened it would wait.)
TEST_P(Places, EventExportThroughAPipe) {
  ScratchDir scratch, pipes;
  writeBytes(scratch.path() / "fxd.txt", fxd());
  const std::string fifo = (pipes.path() / "evd").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto before = snapshot(scratch.path());
  const RunResult r = run(scratch.path(), {fifo, "fxd.txt", "skb", "10"}, GetParam().plain);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastPassOutput(r.out),
            exiting("Error in EVD file '" + fifo + "': it is a pipe, but the EVD file is read twice; give it as a file."));
  EXPECT_EQ(snapshot(scratch.path()), before);
}

TEST_P(Places, ReadOnlyWorkingDirectoryKeepsEarlierSummary) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a directory whatever its mode (RemovedWorkingDirectory runs instead)";
  ScratchDir scratch;
  writeBytes(scratch.path() / "evd.txt", evd());
  writeBytes(scratch.path() / "fxd.txt", fxd());
  writeBytes(scratch.path() / kEvdSummary, kEarlierEvd);
  fs::permissions(scratch.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto before = snapshot(scratch.path());
  const RunResult r = run(scratch.path(), {"evd.txt", "fxd.txt", "skb", "10"}, GetParam().plain);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastPassOutput(r.out), exiting("Error opening file '" + kEvdSummary + "'!!!"));
  EXPECT_EQ(snapshot(scratch.path()), before);
}

TEST_P(Places, RemovedWorkingDirectory) {
  ScratchDir inputs;
  ScratchDir cwd;
  writeBytes(inputs.path() / "evd.txt", evd());
  writeBytes(inputs.path() / "fxd.txt", fxd());
  const RunResult r = run(cwd.path(), {(inputs.path() / "evd.txt").string(), (inputs.path() / "fxd.txt").string(), "skb", "10"},
                          GetParam().plain, /*removeCwd=*/true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastPassOutput(r.out), exiting("Error opening file '" + kEvdSummary + "'!!!"));
  EXPECT_EQ(snapshot(inputs.path()).size(), 2u);
}

// --- Exports that are also outputs ------------------------------------------------

// An export that is, under any name, a summary file of its own run is refused
// before that summary is written: it would be destroyed.
struct Clash {
  std::string name;
  std::string evdName, fxdName;  // the exports' names in the working directory
  std::string linkName;          // another name for the export named first, or none
  bool symbolic = false;         // that name a symbolic link rather than a hard one
  std::vector<std::string> args;
  std::string message;
  std::string failingPass = "EVD";
  bool plain = false;
};

void PrintTo(const Clash& c, std::ostream* os) { *os << c.name; }

std::string clashMessage(const std::string& summary, const std::string& kind, const std::string& path) {
  return exiting("Error: the summary file '" + summary + "' is the " + kind + " '" + path +
                 "' itself (the same file); writing it would destroy the export. Rename the export or run in "
                 "another folder.");
}

std::vector<Clash> clashes() {
  const std::vector<std::string> named{kEvdSummary, kFxdSummary, "skb", "10"};
  return {
      {"BothExportsNamedLikeTheirSummaries", kEvdSummary, kFxdSummary, "", false, named,
       clashMessage(kEvdSummary, "EVD file", kEvdSummary)},
      {"FxdNamedLikeItsSummary", "evd.txt", kFxdSummary, "", false, {"evd.txt", kFxdSummary, "skb", "10"},
       clashMessage(kFxdSummary, "FXD file", kFxdSummary), "FXD"},
      {"FxdNamedLikeTheEventSummary", "evd.txt", kEvdSummary, "", false, {"evd.txt", kEvdSummary, "skb", "10"},
       clashMessage(kEvdSummary, "FXD file", kEvdSummary)},
      {"EvdHardLinkedAsItsSummary", "evd.txt", "fxd.txt", kEvdSummary, false, {"evd.txt", "fxd.txt", "skb", "10"},
       clashMessage(kEvdSummary, "EVD file", "evd.txt")},
      {"EvdSymlinkedAsItsSummary", "evd.txt", "fxd.txt", kEvdSummary, true, {"evd.txt", "fxd.txt", "skb", "10"},
       clashMessage(kEvdSummary, "EVD file", "evd.txt")},
  };
}

class ClashCase : public testing::TestWithParam<Clash> {};

TEST_P(ClashCase, RefusedAndTheExportsKept) {
  const Clash& c = GetParam();
  ScratchDir scratch;
  const fs::path& dir = scratch.path();
  writeBytes(dir / c.evdName, evd());
  writeBytes(dir / c.fxdName, fxd());
  if (c.symbolic) {
    fs::create_symlink(c.evdName, dir / c.linkName);
  } else if (!c.linkName.empty()) {
    fs::create_hard_link(dir / c.evdName, dir / c.linkName);
  }
  const auto before = snapshot(dir);
  const RunResult r = run(dir, c.args, c.plain);
  EXPECT_EQ(r.status, 1) << r.out;
  std::string pass;
  EXPECT_EQ(lastPassOutput(r.out, &pass), c.message) << shown(r.out, 2000);
  EXPECT_EQ(pass, c.failingPass);
  auto after = snapshot(dir);
  // A complete event pass has written its summary before the fixation pass is refused.
  if (c.failingPass == "FXD") {
    EXPECT_EQ(after.erase(kEvdSummary), 1u);
  }
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Table, ClashCase, testing::ValuesIn(bothWays(clashes())),
                         [](const testing::TestParamInfo<Clash>& info) { return info.param.name; });

// --- A file-size limit ------------------------------------------------------------

// Under `ulimit -f` the summary past the limit fails its write: the usual
// write error and exit 1, not death by SIGXFSZ; no temporary file stays and
// the earlier fixation summary is kept.
TEST_P(Places, FileSizeLimit) {
  ScratchDir scratch;
  const fs::path& dir = scratch.path();
  std::string many;
  for (int i = 1; i <= 20000; ++i) many += std::to_string(i) + "\t1500\t150\t640\t512\n";
  writeBytes(dir / "evd.txt", evd());
  writeBytes(dir / "fxd.txt", fxd(many));
  writeBytes(dir / kFxdSummary, kEarlierFxd);
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  rlimit limited = was;
  limited.rlim_cur = 64 << 10;  // the child inherits it; this process writes nothing meanwhile
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const RunResult r = run(dir, {"evd.txt", "fxd.txt", "skb", "10"}, GetParam().plain);
  ::setrlimit(RLIMIT_FSIZE, &was);
  EXPECT_EQ(r.status, 1) << shown(r.out, 2000);
  EXPECT_EQ(lastPassOutput(r.out), exiting("Error writing file '" + kFxdSummary + "': File too large."));
  const auto after = snapshot(dir);
  EXPECT_EQ(after.size(), 4u) << "the exports and the two summary files, nothing else";
  EXPECT_EQ(after.at(kFxdSummary), kEarlierFxd);
}

// --- The event summary file read back ----------------------------------------------

// The fixation pass reads back whatever file bears the event summary's name:
// one cut inside a line is the same error as an export cut there.
TEST_P(Places, EventSummaryCutInsideItsLastLine) {
  ScratchDir scratch;
  const fs::path& dir = scratch.path();
  writeBytes(dir / "evd.txt", evd());
  writeBytes(dir / "fxd.txt", fxd(kFxdBody, "S01", "Rec02"));
  const std::string summary = "EVD__Rec02__S01.txt";
  writeBytes(dir / summary, "2\nS01\nRec02\n1000 face01.jpg\t 0   1850\n4000");
  const auto before = snapshot(dir);
  const RunResult r = run(dir, {"evd.txt", "fxd.txt", "skb", "10"}, GetParam().plain);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastPassOutput(r.out), exiting("Error in event summary file '" + summary +
                                           "' at line 5: the record ends before its image name."));
  auto after = snapshot(dir);
  EXPECT_EQ(after.erase(kEvdSummary), 1u) << "the event pass's own summary";
  EXPECT_EQ(after, before);
}

// --- Exports changed while they are read -----------------------------------------

// Runs the binary as run() does, with OBPARSER_TEST_PAUSE=<point>: the run
// stops itself there, `change` is made to the files, and the run goes on.
RunResult runPaused(const fs::path& cwd, const std::vector<std::string>& args, bool plain, const std::string& point,
                    const std::function<void()>& change) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argStrings{OBPARSER_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string pauseVar = "OBPARSER_TEST_PAUSE=" + point;
  std::string plainVar = plain ? "OBPARSER_PLAIN=1" : "OBPARSER_PLAIN=0";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    putenv(pauseVar.data());
    putenv(plainVar.data());
    alarm(120);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  RunResult result;
  int wstatus = 0;
  bool changed = false;
  for (;;) {
    while (waitpid(pid, &wstatus, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (!WIFSTOPPED(wstatus)) break;
    if (!changed) change();
    changed = true;
    kill(pid, SIGCONT);
  }
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0) result.out.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(out[0]);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  if (!changed) result.status = -1000;  // never reached the point
  return result;
}

struct Change {
  std::string name;
  std::string point;  // where the run pauses: "EVD", "EVD again" (the second reading) or "FXD"
  std::string evdBody = kEvdBody;
  std::function<void(const fs::path& dir)> change;
  std::string message;  // after the failing pass's progress line; empty: the run must succeed
  bool plain = false;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

void append(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << bytes;
}

std::string changedMessage(const std::string& kind, const std::string& file) {
  return exiting("Error in " + kind + " '" + file +
                 "': the file changed while it was read (its size, modification time or change time is not what it "
                 "was when the run began); nothing was saved from that reading.");
}

std::vector<Change> changes() {
  // Without key presses the event export is read twice.
  const std::string noPresses = "1000\tShowSlide\t1\t0\t0\tSlide\tface01.jpg\n3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n"
                                "4000\tShowSlide\t3\t0\t0\tSlide\tface02.jpg\n16000\tShowSlide\t4\t0\t0\tSlide\tcross.jpg\n";
  const std::string more = "20000\tShowSlide\t5\t0\t0\tSlide\tface03.jpg\n21000\tShowSlide\t6\t0\t0\tSlide\tcross.jpg\n";
  auto truncateTo = [](const char* file, std::uintmax_t size) {
    return [=](const fs::path& dir) { fs::resize_file(dir / file, size); };
  };
  // Another file moved over the name: the run reads the one it opened.
  auto replace = [](const char* file, std::string bytes) {
    return [=](const fs::path& dir) {
      writeBytes(dir / "new.tmp", bytes);
      fs::rename(dir / "new.tmp", dir / file);
    };
  };
  // The same number of bytes written over the start, then the modification
  // time set back, as `touch -r` or `rsync --inplace -t` leave a file.
  auto rewriteInPlace = [](const char* file) {
    return [=](const fs::path& dir) {
      struct stat before {};
      if (stat((dir / file).c_str(), &before) != 0) throw std::runtime_error("stat failed");
      {
        std::fstream f(dir / file, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(0);
        f << "X";
      }
      const timespec times[2] = {before.st_atim, before.st_mtim};
      if (utimensat(AT_FDCWD, (dir / file).c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
    };
  };
  return {
      {"EvdRewrittenInPlaceWithItsTimesKept", "EVD", kEvdBody, rewriteInPlace("evd.txt"),
       changedMessage("EVD file", "evd.txt")},
      {"FxdRewrittenInPlaceWithItsTimesKept", "FXD", kEvdBody, rewriteInPlace("fxd.txt"),
       changedMessage("FXD file", "fxd.txt")},
      {"EvdAppendedTo", "EVD", kEvdBody, [more](const fs::path& d) { append(d / "evd.txt", more); },
       changedMessage("EVD file", "evd.txt")},
      {"EvdTruncated", "EVD", kEvdBody, truncateTo("evd.txt", 400), changedMessage("EVD file", "evd.txt")},
      {"EvdTruncatedBetweenItsReadings", "EVD again", noPresses, truncateTo("evd.txt", 400),
       changedMessage("EVD file", "evd.txt")},
      {"EvdAppendedToBetweenItsReadings", "EVD again", noPresses,
       [more](const fs::path& d) { append(d / "evd.txt", more); }, changedMessage("EVD file", "evd.txt")},
      {"EvdReplaced", "EVD", kEvdBody, replace("evd.txt", evd(firstLines(kEvdBody, 3))), ""},
      {"EvdReplacedBetweenItsReadings", "EVD again", noPresses, replace("evd.txt", evd(firstLines(noPresses, 2))), ""},
      {"FxdAppendedTo", "FXD", kEvdBody, [](const fs::path& d) { append(d / "fxd.txt", "6\t16300\t100\t1\t1\n"); },
       changedMessage("FXD file", "fxd.txt")},
      {"FxdTruncated", "FXD", kEvdBody, truncateTo("fxd.txt", 450), changedMessage("FXD file", "fxd.txt")},
      {"FxdReplaced", "FXD", kEvdBody, replace("fxd.txt", fxd(firstLines(kFxdBody, 1))), ""},
  };
}

class ChangeCase : public testing::TestWithParam<Change> {};

// A change in size or time stops the run with an error naming the file, and
// nothing built from that reading is committed; a file moved over the name
// is never read: the run gives what an undisturbed run gives.
TEST_P(ChangeCase, StopsTheRunOrIsNeverRead) {
  const Change& c = GetParam();
  ScratchDir scratch, undisturbed;
  for (const fs::path& dir : {scratch.path(), undisturbed.path()}) {
    writeBytes(dir / "evd.txt", evd(c.evdBody));
    writeBytes(dir / "fxd.txt", fxd());
    writeBytes(dir / kEvdSummary, kEarlierEvd);
    writeBytes(dir / kFxdSummary, kEarlierFxd);
  }
  const RunResult expected = run(undisturbed.path(), {"evd.txt", "fxd.txt", "skb", "10"}, c.plain);
  ASSERT_EQ(expected.status, 0) << expected.out;
  const auto before = snapshot(scratch.path());
  const RunResult r = runPaused(scratch.path(), {"evd.txt", "fxd.txt", "skb", "10"}, c.plain, c.point,
                                [&] { c.change(scratch.path()); });
  ASSERT_NE(r.status, -1000) << "the run never paused at '" << c.point << "': " << r.out;
  auto after = snapshot(scratch.path());
  if (c.message.empty()) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(after.at(kEvdSummary), readBytes(undisturbed.path() / kEvdSummary));
    EXPECT_EQ(after.at(kFxdSummary), readBytes(undisturbed.path() / kFxdSummary));
    return;
  }
  EXPECT_EQ(r.status, 1) << r.out;
  std::string pass;
  EXPECT_EQ(lastPassOutput(r.out, &pass), c.message) << shown(r.out, 2000);
  EXPECT_EQ(pass, c.point.substr(0, 3));
  if (pass == "FXD") {
    // The event pass completed before: its summary is the undisturbed one.
    EXPECT_EQ(after.at(kEvdSummary), readBytes(undisturbed.path() / kEvdSummary));
  } else {
    EXPECT_EQ(after.at(kEvdSummary), kEarlierEvd);
  }
  EXPECT_EQ(after.at(kFxdSummary), kEarlierFxd);
  after.erase("evd.txt");
  after.erase("fxd.txt");
  EXPECT_EQ(after.size(), 2u) << "no other file";
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeCase, testing::ValuesIn(bothWays(changes())),
                         [](const testing::TestParamInfo<Change>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(BothWays, Places, testing::ValuesIn(obtest::kBothWays),
                         [](const testing::TestParamInfo<obtest::Way>& info) {
                           return std::string(info.param.plain ? "Plain" : "Fast");
                         });

// --- Odd but valid input is passed through whole -------------------------------

struct PassThrough {
  std::string name;
  std::string evdBytes, fxdBytes;
  std::string evdSummary;    // its name
  std::string expectedLine;  // a line the event summary file must hold
  bool plain = false;        // run on the plain reference path
};

void PrintTo(const PassThrough& p, std::ostream* os) { *os << p.name; }

class PassThroughCase : public testing::TestWithParam<PassThrough> {};

TEST_P(PassThroughCase, WrittenUnchanged) {
  const PassThrough& p = GetParam();
  ScratchDir scratch;
  writeBytes(scratch.path() / "evd.txt", p.evdBytes);
  writeBytes(scratch.path() / "fxd.txt", p.fxdBytes);
  const RunResult r = run(scratch.path(), {"evd.txt", "fxd.txt", "skb", "10"}, p.plain);
  ASSERT_EQ(r.status, 0) << shown(r.out, 2000);
  const auto files = snapshot(scratch.path());
  ASSERT_EQ(files.size(), 4u) << "the two exports and the two summary files, nothing else";
  ASSERT_EQ(files.count(p.evdSummary), 1u);
  const std::string& summary = files.at(p.evdSummary);
  EXPECT_NE(summary.find("\n" + p.expectedLine + "\n"), std::string::npos) << shown(summary);
  std::string fxdSummary = p.evdSummary;
  fxdSummary[0] = 'F';
  fxdSummary[1] = 'X';
  EXPECT_EQ(files.count(fxdSummary), 1u);
}

std::vector<PassThrough> passThroughs() {
  const std::string bytes = "f\xff\xfe\xc3(.jpg";  // not UTF-8: one byte per character
  const std::string token(1 << 20, 'n');
  return {
      {"InvalidUtf8ImageName", evd(replaced(kEvdBody, "face01.jpg", bytes)), fxd(), kEvdSummary,
       "1000 " + bytes + "\t 0   1850"},
      {"InvalidUtf8Subject", evd(kEvdBody, "S\xe9"), fxd(kFxdBody, "S\xe9"), "EVD__Rec01__S\xe9.txt", "S\xe9"},
      {"MegabyteImageName", evd(replaced(kEvdBody, "face01.jpg", token)), fxd(), kEvdSummary,
       "1000 " + token + "\t 0   1850"},
      // The longest name a file may have; its temporary name must fit too.
      {"LongestSummaryName", evd(kEvdBody, "S01", std::string(236, 'r')), fxd(kFxdBody, "S01", std::string(236, 'r')),
       "EVD__" + std::string(236, 'r') + "__S01.txt", std::string(236, 'r')},
      // ".." as a whole name is no path part here: it stays inside the file name.
      {"DotDotRecording", evd(kEvdBody, "S01", ".."), fxd(kFxdBody, "S01", ".."), "EVD__..__S01.txt", ".."},
      // A complete last record needs no line feed.
      {"NoFinalLineFeeds", evd(kEvdBody.substr(0, kEvdBody.size() - 1)), fxd(kFxdBody.substr(0, kFxdBody.size() - 1)),
       kEvdSummary, "4000 face02.jpg\t 12  11500"},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, PassThroughCase, testing::ValuesIn(bothWays(passThroughs())),
                         [](const testing::TestParamInfo<PassThrough>& info) { return info.param.name; });

}  // namespace
