// The study's inputs against its outputs and its own checks, run against the
// real binary in a scratch folder: broken manifests, inputs named like
// outputs, mismatched pairs, a study that finds nothing, the warnings a
// single run gives, names too long for the folder, links to odd names, and a
// study's per-recording files against single runs byte for byte.

#include "run_binary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using obtest::readBytes;
using obtest::RunResult;
using obtest::writeBytes;

// --- Exports ----------------------------------------------------------------

std::string header(int lines, const std::string& subject, const std::string& recording) {
  std::string s = "Orbelis export\nExported\t2024-03-05\nStudy\tViewing\nProject\tOB\nExport version\t2\n";
  s += "Subject\t" + subject + "\nRecording\t" + recording + "\n";
  for (int i = 8; i < lines; ++i) s += "Note\t" + std::to_string(i) + "\n";
  return s + "\n";
}

// Two test images; one press in time, one late, so that --tables has rows.
std::string evd(const std::string& recording, const std::string& subject) {
  return header(14, subject, recording) +
         "1000\tShowSlide\t1\t0\t0\tSlide\tface01.jpg\n2850\tKeyboard\t0\t115\t0\ts\n"
         "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n4000\tShowSlide\t3\t0\t0\tSlide\tface02.jpg\n"
         "15500\tKeyboard\t0\t98\t0\tb\n16000\tShowSlide\t4\t0\t0\tSlide\tcross.jpg\n";
}

std::string fxd(const std::string& recording, const std::string& subject) {
  return header(21, subject, recording) +
         "1\t800\t150\t640\t512\n2\t1100\t220\t600\t480\n3\t3100\t180\t640\t512\n4\t4300\t260\t300\t200\n"
         "5\t16200\t200\t640\t512\n";
}

// Writes <dir>/<name>EVD.txt and <name>FXD.txt of one recording.
void writePair(const fs::path& dir, const std::string& name, const std::string& recording, const std::string& subject) {
  fs::create_directories(dir);
  writeBytes(dir / (name + "EVD.txt"), evd(recording, subject));
  writeBytes(dir / (name + "FXD.txt"), fxd(recording, subject));
}

// --- Running ------------------------------------------------------------------

class Scratch : public obtest::ScratchDir {
 public:
  Scratch() : obtest::ScratchDir("obparser-study-inputs") {}
};

RunResult run(const fs::path& cwd, const std::vector<std::string>& args) {
  obtest::RunOptions options;
  options.alarmSeconds = 120;
  return obtest::runBinary(OBPARSER_BINARY, cwd, args, options);
}

std::vector<std::string> study(std::vector<std::string> args) {
  args.insert(args.begin(), "study");
  return args;
}

// Every file in `dir` by name, with its bytes; nothing when it is missing.
std::map<std::string, std::string> files(const fs::path& dir) {
  std::map<std::string, std::string> all;
  if (!fs::exists(dir)) return all;
  for (const auto& e : fs::directory_iterator(dir)) all[e.path().filename().string()] = readBytes(e.path());
  return all;
}

// recordings.tsv as rows of cells (the header first).
std::vector<std::vector<std::string>> table(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(readBytes(file));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream l(line);
    for (std::string c; std::getline(l, c, '\t');) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

std::string column(const std::vector<std::vector<std::string>>& rows, std::size_t row, const std::string& name) {
  for (std::size_t i = 0; i < rows[0].size(); ++i) {
    if (rows[0][i] == name) return rows.at(row).at(i);
  }
  throw std::runtime_error("no column " + name);
}

std::string shown(const RunResult& r) { return "status " + std::to_string(r.status) + "\nstderr:\n" + r.err; }

// --- Broken manifests -----------------------------------------------------------

struct ManifestCase {
  std::string name;
  std::string manifest;  // exports: ../x/aEVD.txt ... of recording A (a) and B (b)
  int status;
  std::string message;   // in standard error
};

void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

std::vector<ManifestCase> manifestCases() {
  const std::string a = "../x/aEVD.txt\t../x/aFXD.txt";
  const std::string b = "../x/bEVD.txt\t../x/bFXD.txt";
  return {
      {"NoFxdColumn", "evd\tkeys\n../x/aEVD.txt\tskb\n", 2, "at line 1: the header row must name the columns evd and fxd"},
      {"ColumnNamedTwice", "evd\tfxd\tevd\n" + a + "\tx\n", 2, "at line 1: the column 'evd' is named twice"},
      {"ColumnInCapitals", "EVD\tfxd\n" + a + "\n", 2, "at line 1: the column 'EVD' must be named 'evd'"},
      {"ViewTimeInSmallLetters", "evd\tfxd\tviewtime\n" + a + "\t3\n", 2, "the column 'viewtime' must be named 'viewTime'"},
      {"RowShort", "evd\tfxd\n" + a + "\n../x/bEVD.txt\n", 2, "at line 3: expected 2 tab-separated cells, found 1"},
      {"RowLong", "evd\tfxd\n" + a + "\textra\n", 2, "at line 2: expected 2 tab-separated cells, found 3"},
      {"EmptyCell", "evd\tfxd\n\t../x/aFXD.txt\n", 2, "at line 2: the evd cell is empty"},
      {"ExportListedTwice", "evd\tfxd\n" + a + "\n../x/./aEVD.txt\t../x/bFXD.txt\n", 2,
       "at line 3: the export '"},
      {"NulByte", std::string("evd\tfxd\n../x/aEVD.txt\0junk\t../x/aFXD.txt\n", 42), 2, "at line 2: the line holds a NUL byte"},
      {"Empty", "", 2, "is empty"},
      {"HeaderOnly", "evd\tfxd\n\n", 1, "lists no recording"},
      {"ByteOrderMark", "\xEF\xBB\xBF" "evd\tfxd\n" + a + "\n" + b + "\n", 0, ""},
      {"ByteOrderMarkAndCrLf", "\xEF\xBB\xBF" "evd\tfxd\r\n" + a + "\r\n" + b + "\r\n", 0, ""},
  };
}

class ManifestFault : public testing::TestWithParam<ManifestCase> {};

// A broken manifest is refused with its name and line, before anything is
// written; a byte-order mark and CRLF line ends are read as a plain header.
TEST_P(ManifestFault, RefusedBeforeAnythingIsWritten) {
  const ManifestCase& c = GetParam();
  Scratch s;
  writePair(s.path() / "x", "a", "RecA", "S01");
  writePair(s.path() / "x", "b", "RecB", "S02");
  fs::create_directories(s.path() / "m");
  writeBytes(s.path() / "m" / "list.tsv", c.manifest);
  const RunResult r = run(s.path(), study({"--quiet", "--out", "out", "m/list.tsv", "skb", "10"}));
  EXPECT_EQ(r.status, c.status) << shown(r);
  if (c.status == 0) {
    const auto rows = table(s.path() / "out" / "recordings.tsv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(column(rows, 1, "status"), "ok");
    EXPECT_EQ(column(rows, 2, "status"), "ok");
    EXPECT_EQ(r.err, "");
    return;
  }
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  if (c.status == 2) {
    EXPECT_NE(r.err.find("manifest '" + (s.path() / "m" / "list.tsv").string()), std::string::npos) << r.err;
  }
  EXPECT_EQ(files(s.path() / "out").size(), 0u) << "a file was written";
}

INSTANTIATE_TEST_SUITE_P(Table, ManifestFault, testing::ValuesIn(manifestCases()),
                         [](const testing::TestParamInfo<ManifestCase>& info) { return info.param.name; });

// --- Inputs named like outputs ------------------------------------------------------

struct ClashCase {
  std::string name;
  std::string manifestName;    // where the manifest lies, from the scratch folder
  std::vector<std::string> options;
  // The exports of recordings A and B; a path under out/ is an input lying among the outputs.
  std::string aEvd = "x/aEVD.txt", aFxd = "x/aFXD.txt", bEvd = "x/bEVD.txt", bFxd = "x/bFXD.txt";
  bool studyRefused;           // nothing runs at all
  std::string refusedRecording;  // else the recording refused ("RecB"), the other runs
  std::string message;
};

void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

std::vector<ClashCase> clashCases() {
  std::vector<ClashCase> cases;
  auto studyOutput = [&](const std::string& name, const std::string& file, std::vector<std::string> options) {
    ClashCase c;
    c.name = name;
    c.manifestName = "out/" + file;
    c.options = std::move(options);
    c.studyRefused = true;
    c.message = "the study's own output '" + file + "' in the output folder is the manifest";
    cases.push_back(c);
  };
  studyOutput("ManifestIsRecordingsTsv", "recordings.tsv", {});
  studyOutput("ManifestIsRecordingsJson", "recordings.json", {});
  studyOutput("ManifestIsTrialsTsv", "trials.tsv", {"--tables"});
  studyOutput("ManifestIsFixationsJson", "fixations.json", {"--tables"});
  studyOutput("ManifestIsStudyPage", "study_report.html", {"--report"});
  auto recordingOutput = [&](const std::string& name, const std::string& file, bool asEvd, std::vector<std::string> options) {
    ClashCase c;
    c.name = name;
    c.manifestName = "m/list.tsv";
    c.options = std::move(options);
    (asEvd ? c.aEvd : c.aFxd) = "out/" + file;
    c.studyRefused = false;
    c.refusedRecording = "RecB";
    c.message = "its output '" + file + "' is the " + std::string(asEvd ? "EVD" : "FXD") + " file '";
    cases.push_back(c);
  };
  // Recording A's exports named like recording B's outputs: B's run would replace them.
  recordingOutput("ExportIsAnotherRecordingsLog", "RecB__S02.log", true, {});
  recordingOutput("ExportIsAnotherRecordingsSummary", "EVD__RecB__S02.txt", true, {});
  recordingOutput("ExportIsAnotherRecordingsFixationSummary", "FXD__RecB__S02.txt", false, {});
  recordingOutput("ExportIsAnotherRecordingsTrialTable", "TRIALS__RecB__S02.tsv", true, {"--tables"});
  recordingOutput("ExportIsAnotherRecordingsSidecar", "FIXATIONS__RecB__S02.json", false, {"--tables"});
  recordingOutput("ExportIsAnotherRecordingsPage", "REPORT__RecB__S02.html", true, {"--report"});
  return cases;
}

class InputClash : public testing::TestWithParam<ClashCase> {};

// No file a study writes may be one it reads: a study-level output named
// like the manifest stops the study before anything is written; a
// recording's output named like another recording's export stops that
// recording before any of its files is written. Every input keeps its bytes.
TEST_P(InputClash, TheInputIsKept) {
  const ClashCase& c = GetParam();
  Scratch s;
  const fs::path& d = s.path();
  for (const std::string& p : {c.aEvd, c.aFxd, c.bEvd, c.bFxd}) fs::create_directories((d / p).parent_path());
  writeBytes(d / c.aEvd, evd("RecA", "S01"));
  writeBytes(d / c.aFxd, fxd("RecA", "S01"));
  writeBytes(d / c.bEvd, evd("RecB", "S02"));
  writeBytes(d / c.bFxd, fxd("RecB", "S02"));
  fs::create_directories((d / c.manifestName).parent_path());
  const std::string manifest = "evd\tfxd\n" + fs::absolute(d / c.aEvd).string() + "\t" + fs::absolute(d / c.aFxd).string() +
                               "\n" + fs::absolute(d / c.bEvd).string() + "\t" + fs::absolute(d / c.bFxd).string() + "\n";
  writeBytes(d / c.manifestName, manifest);
  const auto before = files(d / "out");
  std::vector<std::string> args = c.options;
  for (const char* a : {"--quiet", "--out", "out"}) args.emplace_back(a);
  args.push_back(c.manifestName);
  args.emplace_back("skb");
  args.emplace_back("10");
  const RunResult r = run(d, study(args));
  EXPECT_EQ(r.status, 1) << shown(r);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  const auto after = files(d / "out");
  for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name << " was changed";
  if (c.studyRefused) {
    EXPECT_EQ(after.size(), before.size()) << "the study wrote a file";
    return;
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) {
      EXPECT_EQ(name.find(c.refusedRecording), std::string::npos) << name << " was written";
    }
  }
  const auto rows = table(d / "out" / "recordings.tsv");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(column(rows, 1, "status"), "ok");
  EXPECT_EQ(column(rows, 2, "status"), "failed");
}

INSTANTIATE_TEST_SUITE_P(Table, InputClash, testing::ValuesIn(clashCases()),
                         [](const testing::TestParamInfo<ClashCase>& info) { return info.param.name; });


// --- Pairs of two recordings --------------------------------------------------------

// Two rows that swap their FXD exports: each pair is refused with both
// exports' paths and names, and no summary is written from the wrong pair.
TEST(StudyPairs, MismatchedExportsAreRefused) {
  Scratch s;
  writePair(s.path() / "x", "a", "RecA", "S01");
  writePair(s.path() / "x", "b", "RecB", "S02");
  writeBytes(s.path() / "list.tsv", "evd\tfxd\nx/aEVD.txt\tx/bFXD.txt\nx/bEVD.txt\tx/aFXD.txt\n");
  const RunResult r = run(s.path(), study({"--quiet", "--out", "out", "list.tsv", "skb", "10"}));
  EXPECT_EQ(r.status, 1) << shown(r);
  const auto rows = table(s.path() / "out" / "recordings.tsv");
  ASSERT_EQ(rows.size(), 3u);
  const std::string x = (s.path() / "x").string();
  EXPECT_EQ(column(rows, 1, "status"), "failed");
  EXPECT_EQ(column(rows, 1, "message"), "the EVD export '" + x + "/aEVD.txt' is of recording 'RecA' and subject 'S01', "
                                        "the FXD export '" + x + "/bFXD.txt' of recording 'RecB' and subject 'S02': "
                                        "they are not one recording's pair, so it was not run");
  EXPECT_EQ(column(rows, 2, "status"), "failed");
  EXPECT_NE(r.err.find("failed: " + x + "/bEVD.txt: the EVD export"), std::string::npos) << r.err;
  const auto out = files(s.path() / "out");
  EXPECT_EQ(out.size(), 3u) << "only recordings.tsv, its sidecar and the list of the study's files";
  EXPECT_EQ(out.count("study_files.json"), 1u);
}

// A single run of such a pair keeps its console, files and status and warns
// on standard error.
TEST(StudyPairs, SingleRunWarnsOfAMismatch) {
  Scratch s;
  writePair(s.path(), "a", "RecA", "S01");
  writePair(s.path(), "b", "RecB", "S02");
  ASSERT_EQ(run(s.path(), {"bEVD.txt", "bFXD.txt", "skb", "10"}).status, 0);
  const RunResult matched = run(s.path(), {"aEVD.txt", "aFXD.txt", "skb", "10"});
  ASSERT_EQ(matched.status, 0);
  EXPECT_EQ(matched.err, "");
  const RunResult r = run(s.path(), {"aEVD.txt", "bFXD.txt", "skb", "10"});
  EXPECT_EQ(r.status, 0) << shown(r);
  EXPECT_EQ(r.err, "Warning: the EVD file 'aEVD.txt' is of recording 'RecA' and subject 'S01', the FXD file 'bFXD.txt' "
                   "of recording 'RecB' and subject 'S02': they are not one recording's pair, and the fixation summary "
                   "is built from the event summary of the FXD file's names.\n");
  EXPECT_EQ(r.out.find("Warning"), std::string::npos);
}

// --- Studies that find nothing -----------------------------------------------------

// Files named almost like exports are listed as skipped, on standard error
// and in recordings.tsv; without a single pair the study ends with 1 and
// says what it looked for.
TEST(StudyDiscovery, NothingFoundIsAnError) {
  Scratch s;
  const fs::path in = s.path() / "in";
  fs::create_directories(in);
  writeBytes(in / "EVD_P01.txt", evd("RecA", "S01"));
  writeBytes(in / "FXD_P01.txt", fxd("RecA", "S01"));
  writeBytes(in / "P02EVD.TXT", evd("RecB", "S02"));
  writeBytes(in / "P02FXD.TXT", fxd("RecB", "S02"));
  writeBytes(in / "notes.txt", "not an export\n");
  const RunResult r = run(s.path(), study({"--out", "out", "in", "skb", "10"}));
  EXPECT_EQ(r.status, 1) << shown(r);
  EXPECT_NE(r.err.find("no recording found in 'in': looked for pairs of files named <name>EVD.txt and <name>FXD.txt; "
                       "4 files named like an export were skipped"),
            std::string::npos)
      << r.err;
  for (const char* f : {"EVD_P01.txt", "FXD_P01.txt", "P02EVD.TXT", "P02FXD.TXT"}) {
    EXPECT_NE(r.err.find("skipped: " + (in / f).string() + ": named like an export"), std::string::npos) << f;
  }
  EXPECT_EQ(r.err.find("notes.txt"), std::string::npos);
  const auto rows = table(s.path() / "out" / "recordings.tsv");
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(column(rows, i, "status"), "skipped");

  fs::create_directories(s.path() / "empty");
  const RunResult none = run(s.path(), study({"--out", "out2", "empty", "skb", "10"}));
  EXPECT_EQ(none.status, 1) << shown(none);
  EXPECT_EQ(none.err, "OBparser study: no recording found in 'empty': looked for pairs of files named <name>EVD.txt "
                      "and <name>FXD.txt\n");
  EXPECT_FALSE(fs::exists(s.path() / "out2")) << "the output folder was made";
}

// Beside a recording, a skipped file is told but does not fail the study.
TEST(StudyDiscovery, SkippedBesideARecording) {
  Scratch s;
  writePair(s.path() / "in", "P01", "RecA", "S01");
  writeBytes(s.path() / "in" / "P02evd.txt", evd("RecB", "S02"));
  const RunResult r = run(s.path(), study({"--out", "out", "in", "skb", "10"}));
  EXPECT_EQ(r.status, 0) << shown(r);
  EXPECT_NE(r.err.find(": 1 ok, 0 failed, 1 file skipped\n"), std::string::npos) << r.err;
  const auto rows = table(s.path() / "out" / "recordings.tsv");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(column(rows, 1, "status"), "ok");
  EXPECT_EQ(column(rows, 2, "status"), "skipped");
}

// --- Warnings --------------------------------------------------------------------------

// The argument warnings a single run gives are told once per set of
// arguments and written into every log that has them; each recording's
// warnings are counted in n_warnings and on the closing line.
TEST(StudyWarnings, CountedAndTold) {
  Scratch s;
  writePair(s.path() / "x", "a", "RecA", "S01");
  writePair(s.path() / "x", "b", "RecB", "S02");
  writePair(s.path() / "x", "c", "RecC", "S03");
  writeBytes(s.path() / "list.tsv", "evd\tfxd\tviewTime\nx/aEVD.txt\tx/aFXD.txt\tabc\nx/bEVD.txt\tx/bFXD.txt\tabc\n"
                                    "x/cEVD.txt\tx/cFXD.txt\t10\n");
  const std::string x = (s.path() / "x").string();
  const RunResult single = run(s.path(), {x + "/aEVD.txt", x + "/aFXD.txt", "skb", "abc"});
  ASSERT_EQ(single.status, 0);
  ASSERT_NE(single.err, "");
  const RunResult r = run(s.path(), study({"--out", "out", "list.tsv", "skb", "10"}));
  EXPECT_EQ(r.status, 0) << shown(r);
  EXPECT_NE(r.err.find("OBparser study: with keys 'skb' and viewTime 'abc':\n" + single.err), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(single.err), r.err.rfind(single.err)) << "told more than once: " << r.err;
  EXPECT_NE(r.err.find("3 ok, 0 failed, 2 with warnings"), std::string::npos) << r.err;
  EXPECT_EQ(readBytes(s.path() / "out" / "RecA__S01.log"), single.out + single.err);
  const auto rows = table(s.path() / "out" / "recordings.tsv");
  ASSERT_EQ(rows.size(), 4u);
  // Columns are only ever added at the end: scripts that count them keep working.
  ASSERT_GE(rows[0].size(), 13u);
  EXPECT_EQ(rows[0][12], "n_warnings");
  EXPECT_EQ(std::vector<std::string>(rows[0].end() - 2, rows[0].end()), (std::vector<std::string>{"keys", "view_time"}));
  EXPECT_EQ(column(rows, 1, "n_warnings"), "1");
  EXPECT_EQ(column(rows, 3, "n_warnings"), "0");
  // The arguments each recording ran with, as written.
  EXPECT_EQ(column(rows, 1, "view_time"), "abc");
  EXPECT_EQ(column(rows, 3, "view_time"), "10");
  EXPECT_EQ(column(rows, 1, "keys"), "skb");
}

// --max-excluded judges each recording by the share of its own trials that
// --exclude drops: more than the share marks it excluded, exactly the share
// does not; its files are written all the same and it is counted on the
// closing line. Recording a's second press is late (viewTime 10), b's is not
// (its manifest gives viewTime 20): a drops 1 of 2 trials, b none.
TEST(StudyExclusion, MarksRecordingsBeyondTheShare) {
  struct Case {
    const char* maxExcluded;
    const char* statusA;
    const char* closing;  // on the closing line
  };
  const Case cases[] = {
      {"0.5", "ok", "2 ok, 0 failed\n"},
      {"0.49", "excluded", "2 ok, 0 failed, 1 excluded (too many trials dropped)"},
      {"0", "excluded", "1 excluded"},
  };
  for (const Case& c : cases) {
    Scratch s;
    writePair(s.path() / "x", "a", "RecA", "S01");
    writePair(s.path() / "x", "b", "RecB", "S02");
    writeBytes(s.path() / "list.tsv", "evd\tfxd\tviewTime\nx/aEVD.txt\tx/aFXD.txt\t10\nx/bEVD.txt\tx/bFXD.txt\t20\n");
    const RunResult r = run(s.path(), study({"--out", "out", "--tables", "--exclude", "late", "--max-excluded",
                                             c.maxExcluded, "list.tsv", "skb", "10"}));
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_NE(r.err.find(c.closing), std::string::npos) << c.maxExcluded << ": " << r.err;
    const auto rows = table(s.path() / "out" / "recordings.tsv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(column(rows, 1, "status"), c.statusA) << c.maxExcluded;
    EXPECT_EQ(column(rows, 2, "status"), "ok") << c.maxExcluded;
    EXPECT_EQ(column(rows, 1, "n_excluded"), "1");
    EXPECT_EQ(column(rows, 2, "n_excluded"), "0");
    EXPECT_TRUE(fs::exists(s.path() / "out" / "TRIALS__RecA__S01.tsv"));
    // The excluded recording's trials are in the study's table, with their keep.
    const auto trials = table(s.path() / "out" / "trials.tsv");
    ASSERT_EQ(trials.size(), 5u);
    EXPECT_EQ(column(trials, 2, "keep"), "0");
    EXPECT_EQ(column(trials, 2, "exclude_reason"), "late");
    EXPECT_EQ(column(trials, 4, "keep"), "1");
  }
}

// Without any output that makes trial rows, n_excluded is n/a; an unknown
// flag name is refused before anything runs.
TEST(StudyExclusion, CountsOnlyWhatWasMadeAndRefusesUnknownFlags) {
  Scratch s;
  writePair(s.path() / "x", "a", "RecA", "S01");
  const RunResult plain = run(s.path(), study({"--out", "out", "x", "skb", "10"}));
  ASSERT_EQ(plain.status, 0) << shown(plain);
  EXPECT_EQ(column(table(s.path() / "out" / "recordings.tsv"), 1, "n_excluded"), "n/a");
  const RunResult bad = run(s.path(), study({"--out", "out2", "--exclude", "late,slowish", "x", "skb", "10"}));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("'slowish' is not a qc flag"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(s.path() / "out2"));
}

// After an open error the study gives the single run's hint.
TEST(StudyWarnings, OpenErrorHint) {
  Scratch s;
  writePair(s.path() / "x", "a", "RecA", "S01");
  writeBytes(s.path() / "list.tsv", "evd\tfxd\nx/aEVD.txt\tx/aFXD.txt\nx/bEVD.txt\tx/bFXD.txt\n");
  const std::string missing = (s.path() / "x" / "bEVD.txt").string();
  const RunResult single = run(s.path(), {missing, (s.path() / "x" / "bFXD.txt").string(), "skb", "10"});
  ASSERT_EQ(single.status, 1);
  ASSERT_NE(single.err, "");
  const RunResult r = run(s.path(), study({"--quiet", "--out", "out", "list.tsv", "skb", "10"}));
  EXPECT_EQ(r.status, 1) << shown(r);
  EXPECT_NE(r.err.find("failed: " + missing + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(single.err), std::string::npos) << r.err;
}

// --- Names and places ------------------------------------------------------------------

// Names that fit the summary files but not the tables' sidecars: with
// --tables the recording is refused before any of its files is written.
TEST(StudyNames, TooLongForOneOutputIsRefusedFirst) {
  Scratch s;
  const std::string recording(120, 'r'), subject(120, 's');
  writePair(s.path() / "in", "P01", recording, subject);
  const RunResult r = run(s.path(), study({"--quiet", "--tables", "--out", "out", "in", "skb", "10"}));
  EXPECT_EQ(r.status, 1) << shown(r);
  EXPECT_NE(r.err.find("more than the output folder takes"), std::string::npos) << r.err;
  const auto out = files(s.path() / "out");
  EXPECT_EQ(out.size(), 3u) << "only recordings.tsv, its sidecar and the list of the study's files";
  EXPECT_EQ(out.count("recordings.tsv"), 1u);
  EXPECT_EQ(out.count("recordings.json"), 1u);
  EXPECT_EQ(out.count("study_files.json"), 1u);
  // Without --tables every file it writes fits.
  const RunResult plain = run(s.path(), study({"--quiet", "--out", "out2", "in", "skb", "10"}));
  EXPECT_EQ(plain.status, 0) << shown(plain);
}

// The study page links to recordings' pages whose names hold '#', '%' and '?'.
TEST(StudyNames, LinksAreEncoded) {
  Scratch s;
  writePair(s.path() / "in", "P01", "a#b%c?d", "S01");
  const RunResult r = run(s.path(), study({"--quiet", "--report", "--out", "out", "in", "skb", "10"}));
  ASSERT_EQ(r.status, 0) << shown(r);
  EXPECT_TRUE(fs::exists(s.path() / "out" / "REPORT__a#b%c?d__S01.html"));
  const std::string page = readBytes(s.path() / "out" / "study_report.html");
  EXPECT_NE(page.find("href=\"REPORT__a%23b%25c%3Fd__S01.html\""), std::string::npos);
}

// A relative --stimuli is taken from where the study was started, as STUDY is.
TEST(StudyNames, StimuliFromTheStartingFolder) {
  Scratch s;
  writePair(s.path() / "in", "P01", "RecA", "S01");
  fs::create_directories(s.path() / "stim");
  const RunResult r = run(s.path(), study({"--quiet", "--report", "--stimuli", "stim", "--out", "out", "in", "skb", "10"}));
  ASSERT_EQ(r.status, 0) << shown(r);
  const std::string page = readBytes(s.path() / "out" / "REPORT__RecA__S01.html");
  EXPECT_NE(page.find("<code>" + (s.path() / "stim").string() + "</code>"), std::string::npos);
}

// An --out that cannot be made says why mkdir failed, not what entering it then says.
TEST(StudyNames, OutputFolderThatCannotBeMade) {
  Scratch s;
  writePair(s.path() / "in", "P01", "RecA", "S01");
  const std::string out = "/sys/obparser-study-out";
  ASSERT_NE(::mkdir(out.c_str(), 0777), 0) << "this test needs a place where no folder can be made";
  const std::string reason = std::strerror(errno);
  ASSERT_NE(errno, ENOENT);
  const RunResult r = run(s.path(), study({"--quiet", "--out", out, "in", "skb", "10"}));
  EXPECT_EQ(r.status, 1) << shown(r);
  EXPECT_EQ(r.err, "OBparser study: cannot use the output folder '" + out + "': " + reason + "\n");
}

// --- Against single runs -----------------------------------------------------------------

// With --tables, every file of a recording in a study has the bytes a single
// run with the same options writes, and its log the single run's console.
TEST(StudyAgainstSingleRuns, TablesByteForByte) {
  Scratch s;
  writePair(s.path() / "in", "P01", "RecA", "S01");
  writePair(s.path() / "in", "P02", "RecB", "S02");
  const RunResult r = run(s.path(), study({"--quiet", "--tables", "--jobs", "2", "--out", "out", "in", "skb", "10"}));
  ASSERT_EQ(r.status, 0) << shown(r);
  const auto studyFiles = files(s.path() / "out");
  std::size_t compared = 0;
  for (const auto& [name, recording, subject] :
       {std::tuple{"P01", "RecA", "S01"}, std::tuple{"P02", "RecB", "S02"}}) {
    const fs::path single = s.path() / name;
    fs::create_directories(single);
    const std::string in = (s.path() / "in" / name).string();
    const RunResult one = run(single, {"--tables", in + "EVD.txt", in + "FXD.txt", "skb", "10"});
    ASSERT_EQ(one.status, 0) << shown(one);
    for (const auto& [file, bytes] : files(single)) {
      EXPECT_EQ(studyFiles.at(file), bytes) << file;
      ++compared;
    }
    EXPECT_EQ(studyFiles.at(std::string(recording) + "__" + subject + ".log"), one.out + one.err);
  }
  EXPECT_EQ(compared, 12u) << "summaries, tables and sidecars of two recordings";
}

}  // namespace
