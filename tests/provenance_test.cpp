// What the tables' sidecars record about their making: the digest (known
// vectors, fed whole and in pieces across block edges), files hashed in the
// background, and the sidecars of real runs (every column typed, the
// program, the parameters, the exports' sizes and digests following a
// changed export; a study's merged sidecar carrying the study's parameters).

#include "run_binary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "io/file_digest.h"
#include "io/sha256.h"
#include "run/plain.h"
#include "tables/tables.h"

namespace fs = std::filesystem;

namespace {

using obtest::readBytes;
using obtest::writeBytes;
using Json = nlohmann::json;

// --- Digest ---------------------------------------------------------------

struct Vector {
  std::string text;
  const char* digest;
};

const std::vector<Vector>& knownDigests() {
  static const std::vector<Vector> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // From 56 bytes on the length no longer fits the last block's tail.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return cases;
}

// Both rounds: the processor's SHA instructions (where there are any) and the plain ones.
class Sha256Rounds : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam() && !ob::Sha256::fastAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
    ob::detail::plainOverride() = GetParam() ? 1 : 0;
    ASSERT_EQ(ob::Sha256().fast(), !GetParam());
  }
  void TearDown() override { ob::detail::plainOverride() = -1; }
};

TEST_P(Sha256Rounds, KnownDigestsWhole) {
  for (const auto& c : knownDigests()) EXPECT_EQ(ob::sha256Hex(c.text), c.digest) << c.text.size() << " bytes";
}

// The same digests with the message fed in pieces that straddle the blocks
// in every way: a byte at a time, odd sizes, a piece ending one short of a block.
TEST_P(Sha256Rounds, KnownDigestsInPieces) {
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{65}, std::size_t{4096}}) {
    for (const auto& c : knownDigests()) {
      if (piece == 1 && c.text.size() > 1000) continue;
      ob::Sha256 sha;
      for (std::size_t at = 0; at < c.text.size(); at += piece) sha.update(std::string_view(c.text).substr(at, piece));
      EXPECT_EQ(sha.hex(), c.digest) << c.text.size() << " bytes in pieces of " << piece;
    }
  }
}

// Random messages of many lengths: the two rounds agree.
TEST(Sha256, FastRoundsAgreeWithPlainOnes) {
  if (!ob::Sha256::fastAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::mt19937 random(11);
  for (std::size_t size = 0; size < 700; size += 1 + size / 8) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    ob::detail::plainOverride() = 1;
    const std::string plain = ob::sha256Hex(text);
    ob::detail::plainOverride() = 0;
    EXPECT_EQ(ob::sha256Hex(text), plain) << size << " bytes";
  }
  ob::detail::plainOverride() = -1;
}

INSTANTIATE_TEST_SUITE_P(Ways, Sha256Rounds, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "plain" : "fast"; });

TEST(FileDigests, HashFilesInTheBackgroundInTheirOrder) {
  const obtest::ScratchDir dir("provenance");
  // Larger than one read of the hashing thread, and a size that is no multiple of a block.
  const std::string big(3 * (1 << 20) + 17, 'a');
  writeBytes(dir.path() / "big", big);
  writeBytes(dir.path() / "small", "abc");
  ob::FileDigests digests({(dir.path() / "small").string(), (dir.path() / "missing").string(),
                           (dir.path() / "big").string()});
  const auto& r = digests.results();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(r[0].size, 3);
  EXPECT_TRUE(r[1].sha256.empty());
  EXPECT_FALSE(r[1].error.empty());
  EXPECT_EQ(r[2].sha256, ob::sha256Hex(big));
  EXPECT_EQ(r[2].size, static_cast<std::int64_t>(big.size()));
}

// --- Sidecars of real runs ------------------------------------------------

const fs::path kCases = OBPARSER_CASES;

Json sidecar(const fs::path& dir, const std::string& prefix) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".json")) return Json::parse(readBytes(e.path()));
  }
  ADD_FAILURE() << "no " << prefix << "*.json in " << dir;
  return Json::object();
}

// Every column of the table has a type of the four, and nothing else is
// described but the program and its parameters.
void expectTyped(const fs::path& tsv, const Json& side) {
  const std::string text = readBytes(tsv);
  const std::vector<std::string> columns = obtest::splitTabs(text.substr(0, text.find('\n')));
  for (const std::string& c : columns) {
    ASSERT_TRUE(side.contains(c)) << tsv << ": " << c;
    const std::string type = side[c].value("Type", "");
    EXPECT_TRUE(type == "string" || type == "integer" || type == "number" || type == "boolean")
        << tsv << ": " << c << " is of type '" << type << "'";
  }
  EXPECT_EQ(side.size(), columns.size() + 2) << tsv;
  EXPECT_EQ(side["GeneratedBy"]["Name"], "OBparser");
}

struct RunCase {
  std::vector<std::string> options;
  std::string keys, viewTime;
  Json expected;  // the Parameters, bar the exports
};

class SidecarParameters : public testing::TestWithParam<RunCase> {};

TEST_P(SidecarParameters, RecordTheRunsSettingsAndExports) {
  const RunCase& run = GetParam();
  const obtest::ScratchDir dir("provenance");
  fs::copy(kCases / "tables_flags" / "in", dir.path(), fs::copy_options::recursive);
  std::vector<std::string> args = run.options;
  args.insert(args.end(), {"evd.txt", "fxd.txt", run.keys, run.viewTime});
  ASSERT_EQ(obtest::runBinary(OBPARSER_BINARY, dir.path(), args).status, 0);
  for (const char* kind : {"TRIALS__", "FIXATIONS__"}) {
    const Json side = sidecar(dir.path(), kind);
    Json params = side["Parameters"];
    const Json exports = params["Exports"];
    params.erase("Exports");
    EXPECT_EQ(params, run.expected) << kind;
    ASSERT_EQ(exports.size(), 2u);
    const char* files[] = {"evd.txt", "fxd.txt"};
    for (int i = 0; i < 2; ++i) {
      const std::string bytes = readBytes(dir.path() / files[i]);
      EXPECT_EQ(exports[i]["Name"], files[i]);
      EXPECT_EQ(exports[i]["Size"], bytes.size());
      EXPECT_EQ(exports[i]["SHA256"], ob::sha256Hex(bytes));
    }
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(kind) && name.ends_with(".tsv")) expectTyped(e.path(), side);
    }
  }
}

// The Parameters of a run: `settings`, then every exclusion rule, off unless `rules` gives it.
Json withRules(Json settings, const Json& rules = Json::object()) {
  Json off{{"FixMinMs", nullptr}, {"FixMaxMs", nullptr}, {"RtMaxMs", nullptr}, {"RtOutliers", nullptr},
           {"CenterCheck", nullptr}, {"MinCoverage", nullptr}, {"Exclude", Json::array()}, {"MaxExcluded", nullptr}};
  for (const auto& [k, v] : rules.items()) off[k] = v;
  for (const auto& [k, v] : off.items()) settings[k] = v;
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SidecarParameters,
    testing::Values(
        RunCase{{"--tables"}, "skb", "2",
            withRules(Json{{"Keys", "skb"},
                 {"ViewTime", 2},
                 {"MinRtMs", 100},
                 {"ExpectedTrials", nullptr},
                 {"Screen", "1280x1024"},
                 {"ScreenFrom", "the event export's Screen header line"}})},
        RunCase{{"--tables", "--screen", "100x100", "--min-rt", "250", "--expected-trials", "4"}, "TF", "3",
            withRules(Json{{"Keys", "TF"},
                 {"ViewTime", 3},
                 {"MinRtMs", 250},
                 {"ExpectedTrials", 4},
                 {"Screen", "100x100"},
                 {"ScreenFrom", "--screen"}})},
        // Every rule on, the centre from an odd screen: its middle is a half pixel.
        RunCase{{"--tables", "--screen", "101x99", "--fix-min", "80", "--fix-max", "1200", "--rt-max", "3500",
                 "--rt-outliers", "mad:2.5", "--center-check", "50", "--min-coverage", "0.5", "--exclude",
                 "slow,anticipatory", "--max-excluded", "0.25"},
            "skb", "2",
            withRules(Json{{"Keys", "skb"},
                 {"ViewTime", 2},
                 {"MinRtMs", 100},
                 {"ExpectedTrials", nullptr},
                 {"Screen", "101x99"},
                 {"ScreenFrom", "--screen"}},
                Json{{"FixMinMs", 80}, {"FixMaxMs", 1200}, {"RtMaxMs", 3500}, {"RtOutliers", "mad:2.5"},
                     {"CenterCheck", {{"RadiusPx", 50}, {"MinMs", 100}, {"Center", {50.5, 49.5}},
                                      {"CenterFrom", "the middle of the screen"}}},
                     {"MinCoverage", 0.5}, {"Exclude", {"anticipatory", "slow"}}, {"MaxExcluded", 0.25}})}));

// A changed export is a changed digest: the sidecar tells two runs' inputs apart.
TEST(SidecarExports, FollowAChangedExport) {
  const obtest::ScratchDir dir("provenance");
  fs::copy(kCases / "tables_flags" / "in", dir.path(), fs::copy_options::recursive);
  const std::vector<std::string> args = {"--tables", "evd.txt", "fxd.txt", "skb", "2"};
  ASSERT_EQ(obtest::runBinary(OBPARSER_BINARY, dir.path(), args).status, 0);
  const Json before = sidecar(dir.path(), "TRIALS__")["Parameters"]["Exports"];
  // One digit of a fixation's duration: the same size, other bytes.
  std::string fxd = readBytes(dir.path() / "fxd.txt");
  const std::size_t last = fxd.find_last_of("0123456789");
  ASSERT_NE(last, std::string::npos);
  fxd[last] = fxd[last] == '1' ? '2' : '1';
  writeBytes(dir.path() / "fxd.txt", fxd);
  ASSERT_EQ(obtest::runBinary(OBPARSER_BINARY, dir.path(), args).status, 0);
  const Json after = sidecar(dir.path(), "TRIALS__")["Parameters"]["Exports"];
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1]["Size"], before[1]["Size"]);
  EXPECT_NE(after[1]["SHA256"], before[1]["SHA256"]);
  EXPECT_EQ(after[1]["SHA256"], ob::sha256Hex(fxd));
}

// An export given as a pipe is read by the passes alone: its tables are
// those of the file, its sidecar gives no digest for it.
TEST(SidecarExports, PipeIsNotHashed) {
  const obtest::ScratchDir dir("provenance");
  fs::copy(kCases / "tables_flags" / "in", dir.path(), fs::copy_options::recursive);
  fs::create_directory(dir.path() / "file");
  ASSERT_EQ(obtest::runBinary(OBPARSER_BINARY, dir.path() / "file", {"--tables", "../evd.txt", "../fxd.txt", "skb", "2"}).status, 0);
  fs::create_directory(dir.path() / "pipe");
  const std::string command = std::string("exec '") + OBPARSER_BINARY + "' --tables ../evd.txt <(cat ../fxd.txt) skb 2";
  const auto r = obtest::runBinary("/bin/bash", dir.path() / "pipe", {"-c", command});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* table : {"TRIALS__Rec01__S01.tsv", "FIXATIONS__Rec01__S01.tsv"}) {
    EXPECT_EQ(readBytes(dir.path() / "pipe" / table), readBytes(dir.path() / "file" / table)) << table;
  }
  const Json exports = sidecar(dir.path() / "pipe", "TRIALS__")["Parameters"]["Exports"];
  EXPECT_EQ(exports[0]["SHA256"], ob::sha256Hex(readBytes(dir.path() / "evd.txt")));
  EXPECT_TRUE(exports[1]["SHA256"].is_null());
  EXPECT_EQ(exports[1]["Error"], "not a regular file");
}

// An export moved over by another file while the run goes on: the passes
// read the file they opened, so the sidecar gives no digest for the name.
TEST(SidecarExports, ExportReplacedDuringTheRunLosesItsDigest) {
  const obtest::ScratchDir dir("provenance");
  fs::copy(kCases / "tables_flags" / "in", dir.path(), fs::copy_options::recursive);
  const std::string script = std::string("OBPARSER_TEST_PAUSE=FXD '") + OBPARSER_BINARY +
                             "' --tables evd.txt fxd.txt skb 2 >/dev/null & pid=$!\n"
                             "for _ in $(seq 500); do [ \"$(awk '{print $3}' /proc/$pid/stat)\" = T ] && break; sleep 0.02; done\n"
                             "cp evd.txt other && echo >>other && mv other evd.txt && kill -CONT $pid && wait $pid";
  const auto r = obtest::runBinary("/bin/bash", dir.path(), {"-c", script});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Json exports = sidecar(dir.path(), "TRIALS__")["Parameters"]["Exports"];
  EXPECT_TRUE(exports[0]["SHA256"].is_null());
  EXPECT_EQ(exports[0]["Error"], "the file changed during the run");
  EXPECT_EQ(exports[1]["SHA256"], ob::sha256Hex(readBytes(dir.path() / "fxd.txt")));
}

// The merged sidecar keeps the recording's columns and takes the study's
// keys and viewTime; it names no export and says when recordings differ.
TEST(MergedSidecar, TakesTheStudysParameters) {
  const obtest::ScratchDir dir("provenance");
  fs::copy(kCases / "tables_flags" / "in", dir.path(), fs::copy_options::recursive);
  ASSERT_EQ(obtest::runBinary(OBPARSER_BINARY, dir.path(), {"--tables", "--min-rt", "150", "evd.txt", "fxd.txt", "kbs", "3"}).status, 0);
  const std::string own = readBytes(dir.path() / "TRIALS__Rec01__S01.json");
  for (const bool perRecording : {false, true}) {
    const Json merged = Json::parse(ob::tables::mergedSidecar(own, "skb", "10", perRecording));
    Json recording = Json::parse(own);
    for (const auto& [name, column] : recording.items()) {
      if (name != "Parameters") {
        EXPECT_EQ(merged[name], column) << name;
      }
    }
    const Json& p = merged["Parameters"];
    EXPECT_EQ(p["Keys"], "skb");
    EXPECT_EQ(p["ViewTime"], 10);
    EXPECT_EQ(p["MinRtMs"], 150);
    EXPECT_TRUE(p["Exports"].is_string());
    EXPECT_EQ(p.contains("PerRecording"), perRecording);
    // The recording's screen came from its export's header: not the study's.
    EXPECT_TRUE(p["Screen"].is_null());
  }
  // A screen given with --screen holds for every recording.
  ASSERT_EQ(obtest::runBinary(OBPARSER_BINARY, dir.path(), {"--tables", "--screen", "800x600", "evd.txt", "fxd.txt", "kbs", "3"}).status, 0);
  const Json screened = Json::parse(ob::tables::mergedSidecar(readBytes(dir.path() / "TRIALS__Rec01__S01.json"), "skb", "10", false));
  EXPECT_EQ(screened["Parameters"]["Screen"], "800x600");
  EXPECT_EQ(screened["Parameters"]["ScreenFrom"], "--screen");
}

}  // namespace
