// The registry of outputs, proved with a test-only output (probe_output.cpp)
// registered by one line below: the single run attaches it and --help lists
// its option; a study checks its names, writes it per recording and joins it
// into probe.tsv, sharded or not. The program is run in this process, as
// main() would run it, each time in a scratch folder.

#include "run_binary.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "outputs/registry.h"
#include "run/driver.h"
#include "study/guard.h"
#include "study/study.h"

namespace obtest {
ob::outputs::Output probeOutput();
}

namespace fs = std::filesystem;

namespace {

using obtest::readBytes;
using obtest::writeBytes;

class ProbeRegistered : public ::testing::Environment {
 public:
  void SetUp() override { ob::outputs::add(obtest::probeOutput()); }
};
const auto* const kProbe = ::testing::AddGlobalTestEnvironment(new ProbeRegistered);

std::string header(int lines, const std::string& subject, const std::string& recording) {
  std::string s = "Orbelis export\nExported\t2024-03-05\nStudy\tViewing\nProject\tOB\nExport version\t2\n";
  s += "Subject\t" + subject + "\nRecording\t" + recording + "\n";
  for (int i = 8; i < lines; ++i) s += "Note\t" + std::to_string(i) + "\n";
  return s + "\n";
}

void writePair(const fs::path& dir, const std::string& name, const std::string& recording) {
  fs::create_directories(dir);
  writeBytes(dir / (name + "EVD.txt"),
             header(14, "S1", recording) +
                 "1000\tShowSlide\t1\t0\t0\tSlide\tface01.jpg\n2850\tKeyboard\t0\t115\t0\ts\n"
                 "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n4000\tShowSlide\t3\t0\t0\tSlide\tface02.jpg\n"
                 "15500\tKeyboard\t0\t98\t0\tb\n16000\tShowSlide\t4\t0\t0\tSlide\tcross.jpg\n");
  writeBytes(dir / (name + "FXD.txt"), header(21, "S1", recording) +
                                           "1\t800\t150\t640\t512\n2\t1100\t220\t600\t480\n3\t3100\t180\t640\t512\n"
                                           "4\t4300\t260\t300\t200\n5\t16200\t200\t640\t512\n");
}

// The probe table of recording `recording`, as the probe writes it.
std::string probeRows(const std::string& recording, const std::string& label) {
  std::string rows;
  // One entry per ShowSlide of writePair, as its line and timestamp. The "\t2\t5" tail is the
  // run's image count and the five fixations, repeated on every row.
  for (const char* lineAndTime : {"15\t1000", "17\t3000", "18\t4000", "20\t16000"}) {
    rows.append(recording).append(1, '\t').append(label).append(1, '\t').append(lineAndTime).append("\t2\t5\n");
  }
  return rows;
}
const std::string kProbeHeader = "recording\tlabel\tline\ttime\tn_images\tn_fixations\n";

// Runs the program in `dir` as main() would with `words` after its name;
// standard output and error are kept in `out` and `err`.
int runIn(const fs::path& dir, const std::vector<std::string>& words, std::string* err = nullptr) {
  // Relative names in `words` and every output are resolved in `dir`, so the caller's folder is
  // saved here and restored before returning.
  const fs::path back = fs::current_path();
  fs::current_path(dir);
  // argv holds pointers into `words`, which outlives every call below.
  std::vector<const char*> argv{"OBparser"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  int status = 0;
  // A study goes to runStudy without the two streams, so `err` is left untouched for it.
  if (words.at(0) == "study") {
    status = ob::study::runStudy(static_cast<int>(argv.size()), argv.data());
  } else {
    // Temporary files stand in for standard output and error so a single run's text can be read
    // back afterwards.
    std::FILE* out = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    status = ob::run(static_cast<int>(argv.size()), argv.data(), out, errors);
    if (err != nullptr) {
      // Writing left the position at the end, so it is rewound before reading what the run wrote.
      std::rewind(errors);
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, errors)) > 0;) err->append(buf, n);
    }
    std::fclose(out);
    std::fclose(errors);
  }
  // Flushed so anything a study printed is written out before the folder changes back.
  std::fflush(stdout);
  fs::current_path(back);
  return status;
}

TEST(Registry, SingleRunWritesTheOutputItsOptionTurnsOn) {
  struct Case {
    std::vector<std::string> options;
    bool written;
  };
  // Four cases: no option, the value as a separate word, the value joined with '=' together with
  // another option, and only the other option. Only the two that give --probe expect the files.
  for (const Case& c : {Case{{}, false}, Case{{"--probe", "label.txt"}, true},
                        Case{{"--probe=label.txt", "--tables"}, true}, Case{{"--tables"}, false}}) {
    obtest::ScratchDir dir("outputs-single");
    writePair(dir.path(), "a", "R1");
    writeBytes(dir.path() / "label.txt", "first\n");
    std::vector<std::string> words = c.options;
    // The two exports, the keys "sb" and the view time 10 come after the options.
    for (const char* w : {"aEVD.txt", "aFXD.txt", "sb", "10"}) words.push_back(w);
    ASSERT_EQ(runIn(dir.path(), words), 0) << words[0];
    // The name is the output's kind, recording and subject, each joined by a double underscore.
    // The sidecar shares the stem with its own extension.
    EXPECT_EQ(fs::exists(dir.path() / "PROBE__R1__S1.tsv"), c.written) << words[0];
    EXPECT_EQ(fs::exists(dir.path() / "PROBE__R1__S1.json"), c.written) << words[0];
    if (c.written) {
      EXPECT_EQ(readBytes(dir.path() / "PROBE__R1__S1.tsv"), kProbeHeader + probeRows("R1", "first"));
    }
    // The classic summaries are there whatever the options.
    EXPECT_TRUE(fs::exists(dir.path() / "EVD__R1__S1.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "FXD__R1__S1.txt"));
  }
}

TEST(Registry, HelpListsTheOptionAfterTheOthers) {
  obtest::ScratchDir dir("outputs-help");
  std::string err;
  // The option list is read from the error stream, which is where the run writes its help.
  ASSERT_EQ(runIn(dir.path(), {"--help"}, &err), 0);
  const auto report = err.find("   --stimulus-placement ");
  const auto probe = err.find("   --probe FILE          also write a probe table\n");
  ASSERT_NE(report, std::string::npos) << err;
  ASSERT_NE(probe, std::string::npos) << err;
  // The registered option must appear after the built-in stimulus-placement line.
  EXPECT_LT(report, probe);
}

TEST(Registry, StudyChecksTheOutputsNamesOnlyWhenAsked) {
  ob::Options options;
  // Without --probe, the per-recording names leave the probe table out, so it is never checked for
  // a clash.
  auto names = ob::study::recordingOutputNames("R", "S", options);
  EXPECT_EQ(std::count(names.begin(), names.end(), "PROBE__R__S.tsv"), 0);
  options.ask("--probe", "label.txt");
  names = ob::study::recordingOutputNames("R", "S", options);
  EXPECT_EQ(std::count(names.begin(), names.end(), "PROBE__R__S.tsv"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "PROBE__R__S.json"), 1);
  // Both an unsharded study and shard 2 of 3 are checked. The merged names carry the shard suffix
  // only in the sharded case, and they are listed whether or not the option is given.
  for (const auto& shard : {std::optional<ob::study::Shard>{}, std::optional<ob::study::Shard>{{2, 3}}}) {
    const auto own = ob::study::studyOutputNames(shard);
    const std::string suffix = shard ? ".shard-2-of-3" : "";
    EXPECT_EQ(std::count(own.begin(), own.end(), "probe" + suffix + ".tsv"), 1);
    EXPECT_EQ(std::count(own.begin(), own.end(), "probe" + suffix + ".json"), 1);
  }
}

TEST(Registry, StudyRefusesARecordingWhoseOutputIsAnInput) {
  // The probe table of R2 in the output folder is: an export of the study,
  // or the option's own input file.
  struct Case {
    std::string input;  // linked as out/PROBE__R2__S1.tsv
    std::string kind;   // as the refusal names it
  };
  for (const Case& c : {Case{"in/aEVD.txt", "EVD file"}, Case{"label.txt", "probe label file"}}) {
    obtest::ScratchDir dir("outputs-clash");
    writePair(dir.path() / "in", "a", "R1");
    writePair(dir.path() / "in", "b", "R2");
    writeBytes(dir.path() / "label.txt", "L\n");
    fs::create_directories(dir.path() / "out");
    // A hard link makes R2's probe output the very same file as the input, so writing the output
    // would overwrite that input.
    fs::create_hard_link(dir.path() / c.input, dir.path() / "out" / "PROBE__R2__S1.tsv");
    const std::string before = readBytes(dir.path() / c.input);
    // Status 1 is the study's refusal. The input must still hold its bytes afterwards.
    EXPECT_EQ(runIn(dir.path(), {"study", "in", "sb", "10", "--quiet", "--out", "out", "--probe", "label.txt"}), 1);
    EXPECT_EQ(readBytes(dir.path() / c.input), before) << c.kind;
    const std::string recordings = readBytes(dir.path() / "out" / "recordings.tsv");
    // The reason is recorded in recordings.tsv, naming the clashing kind. That kind is "EVD file"
    // for an export, or the option's inputKind "probe label file".
    EXPECT_NE(recordings.find("its output 'PROBE__R2__S1.tsv' is the " + c.kind + " '"), std::string::npos)
        << recordings;
    // R1 ran, its probe table read from the label file given from the starting folder.
    EXPECT_EQ(readBytes(dir.path() / "out" / "PROBE__R1__S1.tsv"), kProbeHeader + probeRows("R1", "L"));
    // Without the option the probe is not written, so the same study runs.
    EXPECT_EQ(runIn(dir.path(), {"study", "in", "sb", "10", "--quiet", "--out", "out"}), 0) << c.kind;
  }
}

TEST(Registry, SingleRunNeverReplacesTheOptionsInputFile) {
  obtest::ScratchDir dir("outputs-input");
  writePair(dir.path(), "a", "R1");
  writeBytes(dir.path() / "PROBE__R1__S1.tsv", "L\n");
  // The option's own input carries the name the output would get, so the run exits with 1 rather
  // than replace it.
  EXPECT_EQ(runIn(dir.path(), {"--probe", "PROBE__R1__S1.tsv", "aEVD.txt", "aFXD.txt", "sb", "10"}), 1);
  EXPECT_EQ(readBytes(dir.path() / "PROBE__R1__S1.tsv"), "L\n");
}

TEST(Registry, StudyJoinsTheOutputShardedOrNot) {
  obtest::ScratchDir dir("outputs-study");
  for (const char* r : {"R1", "R2", "R3"}) writePair(dir.path() / "in", std::string("p") + r, r);
  // The joined table has a single header, followed by each recording's rows in R1, R2, R3 order.
  const std::string joined = kProbeHeader + probeRows("R1", "L") + probeRows("R2", "L") + probeRows("R3", "L");
  writeBytes(dir.path() / "label.txt", "L\n");
  ASSERT_EQ(runIn(dir.path(), {"study", "in", "sb", "10", "--quiet", "--out", "whole", "--probe", "label.txt", "--tables"}),
            0);
  EXPECT_EQ(readBytes(dir.path() / "whole" / "probe.tsv"), joined);
  EXPECT_EQ(readBytes(dir.path() / "whole" / "probe.json"), "{\"probe\": \"one row per slide\"}\n");
  EXPECT_TRUE(fs::exists(dir.path() / "whole" / "trials.tsv"));
  // Both shards write into the same folder, each taking its part of the three recordings.
  for (const char* shard : {"1/2", "2/2"}) {
    ASSERT_EQ(runIn(dir.path(), {"study", "in", "sb", "10", "--quiet", "--out", "split", "--shard", shard, "--probe",
                                 "label.txt", "--tables"}),
              0);
  }
  const std::string description = readBytes(dir.path() / "split" / "study.shard-1-of-2.json");
  // The first shard's description counts 4 probe rows, which is one recording's four slides.
  EXPECT_NE(description.find("\"probe\": 4"), std::string::npos) << description;
  // Merging the shard folder must give the same probe table, sidecar and trials table as the
  // unsharded study.
  ASSERT_EQ(runIn(dir.path(), {"study", "--merge", "split", "--quiet"}), 0);
  EXPECT_EQ(readBytes(dir.path() / "split" / "probe.tsv"), joined);
  EXPECT_EQ(readBytes(dir.path() / "split" / "probe.json"), readBytes(dir.path() / "whole" / "probe.json"));
  EXPECT_EQ(readBytes(dir.path() / "split" / "trials.tsv"), readBytes(dir.path() / "whole" / "trials.tsv"));
  // After the merge, each shard's own piece is kept under shards/.
  EXPECT_TRUE(fs::exists(dir.path() / "split" / "shards" / "probe.shard-2-of-2.tsv"));
}

}  // namespace
