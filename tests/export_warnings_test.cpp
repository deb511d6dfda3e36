// What the run says on standard error about exports that are read, but
// not as their author meant: header lines read by position whose labels
// say otherwise, an experiment without fixation crosses, exports given the
// wrong way round or saved as UTF-16; and the page showing the warnings.
// Standard output keeps the classic bytes in every case.

#include "run_binary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kCases = OBPARSER_CASES;

// The labels of lines 6 and 7 as given; lines 1-5 and 8- are free text.
std::string header(int lines, const std::string& six, const std::string& seven) {
  std::string s = "Orbelis export\nExported\t2024-03-05\nStudy\tViewing\nProject\tOB\nExport version\t2\n";
  s += six + "\n" + seven + "\n";
  for (int i = 8; i < lines; ++i) s += "Note\t" + std::to_string(i) + "\n";
  return s + "\n";
}

// Four slides alternate a test image with cross.jpg, and a key press follows each test image. This
// is the usual experiment, which gives no warnings.
const std::string kSlides =
    "1000\tShowSlide\t1\t0\t0\tSlide\tface01.jpg\n2000\tKeyboard\t0\t115\t0\ts\n"
    "3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n4000\tShowSlide\t3\t0\t0\tSlide\tface02.jpg\n"
    "5000\tKeyboard\t0\t98\t0\tb\n6000\tShowSlide\t4\t0\t0\tSlide\tcross.jpg\n";
// One fixation falls shortly after each test image's onset: 1100 after the slide at 1000, and 4100
// after the slide at 4000.
const std::string kFixations = "1\t1100\t300\t640\t512\n2\t4100\t300\t600\t500\n";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// `page` stays empty unless the run wrote a file whose name begins with REPORT__.
struct Outcome {
  obtest::RunResult result;
  std::string page;
};

// The exports are always written as evd.txt and fxd.txt in a fresh scratch directory. The error
// texts below name the files that way.
Outcome runOn(const std::string& evd, const std::string& fxd, std::vector<std::string> args = {}) {
  obtest::ScratchDir scratch("export_warnings_test");
  obtest::writeBytes(scratch.path() / "evd.txt", evd);
  obtest::writeBytes(scratch.path() / "fxd.txt", fxd);
  // The four positional arguments go after any options the caller passed, so an option such as
  // "--report" comes first on the command line.
  for (const char* a : {"evd.txt", "fxd.txt", "skb", "10"}) args.emplace_back(a);
  Outcome r{obtest::runBinary(OBPARSER_BINARY, scratch.path(), args), ""};
  for (const auto& e : fs::directory_iterator(scratch.path())) {
    // If several report files existed, the one iterated last would win. The tests below expect at
    // most one.
    if (e.path().filename().string().starts_with("REPORT__")) r.page = obtest::readBytes(e.path());
  }
  return r;
}

// The same exports with the usual labels: the console text to compare with.
std::string classicOut(const std::string& body) {
  // Uses the expected labels with the same values, S01 and Rec01. Comparing standard output
  // against this proves that warnings never change the console bytes.
  return runOn(header(14, "Subject:\tS01", "Recording:\tRec01") + body,
               header(21, "Subject:\tS01", "Recording:\tRec01") + kFixations)
      .result.out;
}

TEST(ExportWarnings, HeaderLinesLabelledOtherwiseAreNamed) {
  // The "Description:" line deleted: the subject line moves up to line 5.
  const Outcome r = runOn(header(14, "Recording:\trec01", "Screen:\t1280x1024") + kSlides,
                      header(21, "Subject:\trec01", "Name\t1280x1024") + kFixations);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.result.err,
            "Warning: EVD file 'evd.txt' line 6: labelled 'Recording:', not 'Subject:'; its value 'rec01' is taken as "
            "the subject name all the same (the header is read by position: line 6 the subject, line 7 the recording).\n"
            "Warning: EVD file 'evd.txt' line 7: labelled 'Screen:', not 'Recording:'; its value '1280x1024' is taken as "
            "the recording name all the same (the header is read by position: line 6 the subject, line 7 the recording).\n"
            "Warning: FXD file 'fxd.txt' line 7: labelled 'Name', not 'Recording:'; its value '1280x1024' is taken as "
            "the recording name all the same (the header is read by position: line 6 the subject, line 7 the recording).\n");
  // Labels with or without a colon, in any case, are the expected ones.
  const Outcome quiet = runOn(header(14, "SUBJECT\tS01", "recording:\tRec01") + kSlides,
                          header(21, "Subject\tS01", "Recording\tRec01") + kFixations);
  EXPECT_EQ(quiet.result.err, "");
  // The values are the classic ones, so only the labels differ, and standard output must match
  // byte for byte.
  EXPECT_EQ(quiet.result.out, classicOut(kSlides));
}

TEST(ExportWarnings, SlidesWithoutCrossesAreToldAndHowTrialsWereFormed) {
  const std::string noCrosses =
      "1000\tShowSlide\t1\t0\t0\tSlide\tface01.jpg\n2000\tShowSlide\t2\t0\t0\tSlide\tface02.jpg\n"
      "3000\tShowSlide\t3\t0\t0\tSlide\tface03.jpg\n4000\tShowSlide\t4\t0\t0\tSlide\tface04.jpg\n";
  const Outcome r = runOn(header(14, "Subject:\tS01", "Recording:\tRec01") + noCrosses,
                      header(21, "Subject:\tS01", "Recording:\tRec01") + kFixations);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.result.err,
            "Warning: EVD file 'evd.txt': the slides at fixation-cross positions (the 2nd, 4th, ...) are not one "
            "repeated name ('face02.jpg' at line 16, 'face04.jpg' at line 18). The trials are formed by position all "
            "the same: every odd slide is taken as a test image and the slide after it as its fixation cross, "
            "whatever their names.\n");
  // The trials are still formed by position, so standard output matches a run with the same slides
  // and expected labels.
  EXPECT_EQ(r.result.out, classicOut(noCrosses));

  // Begun with its cross: the crosses stand at the test images' positions.
  const std::string shifted =
      "1000\tShowSlide\t1\t0\t0\tSlide\tcross.jpg\n2000\tShowSlide\t2\t0\t0\tSlide\tface01.jpg\n"
      "3000\tShowSlide\t3\t0\t0\tSlide\tcross.jpg\n4000\tShowSlide\t4\t0\t0\tSlide\tface02.jpg\n";
  const Outcome s = runOn(header(14, "Subject:\tS01", "Recording:\tRec01") + shifted,
                      header(21, "Subject:\tS01", "Recording:\tRec01") + kFixations);
  EXPECT_NE(s.result.err.find("while those at test-image positions all show 'cross.jpg': the experiment may begin "
                              "with its cross."),
            std::string::npos)
      << s.result.err;
  // The usual experiment is silent.
  EXPECT_EQ(runOn(header(14, "Subject:\tS01", "Recording:\tRec01") + kSlides,
                  header(21, "Subject:\tS01", "Recording:\tRec01") + kFixations)
                .result.err,
            "");
}

TEST(ExportWarnings, ThePageShowsTheWarningsGiven) {
  const Outcome r = runOn(header(14, "Recording:\trec01", "Recording:\tRec01") + kSlides,
                      header(21, "Subject:\trec01", "Recording:\tRec01") + kFixations, {"--report"});
  ASSERT_EQ(r.result.status, 0);
  ASSERT_FALSE(r.result.err.empty());
  EXPECT_EQ(r.page.find("No warnings."), std::string::npos);
  EXPECT_NE(r.page.find("1 warning on standard error"), std::string::npos);
  // The page HTML-escapes apostrophes as &#39; and nests the warnings under the export they
  // concern.
  EXPECT_NE(r.page.find("<li>EVD file &#39;evd.txt&#39;<ul>"), std::string::npos) << "grouped by the export";
  // Drops the warning's trailing line feed, since the list item holds the text without it.
  std::string said = r.result.err.substr(0, r.result.err.size() - 1);
  for (const auto& [from, to] : {std::pair{"'", "&#39;"}}) {
    // Searching on from at+5 steps past the five-character entity just inserted. For example,
    // "'evd.txt'" becomes "&#39;evd.txt'", and the next search starts at index 5 and finds the
    // closing quote.
    for (std::size_t at = said.find(from); at != std::string::npos; at = said.find(from, at + 5)) said.replace(at, 1, to);
  }
  EXPECT_NE(r.page.find("<li class=\"warn\">" + said + "</li>"), std::string::npos) << "the same text";
}

// The study page counts each recording's warnings.
TEST(ExportWarnings, TheStudyPageCountsThemPerRecording) {
  obtest::ScratchDir scratch("export_warnings_test");
  const fs::path exports = scratch.path() / "exports";
  fs::create_directory(exports);
  // P1: two warnings (line 6 and, in the FXD export, line 6 again); P2: none.
  obtest::writeBytes(exports / "P1EVD.txt", header(14, "Name\tS01", "Recording:\tRec01") + kSlides);
  obtest::writeBytes(exports / "P1FXD.txt", header(21, "Name\tS01", "Recording:\tRec01") + kFixations);
  obtest::writeBytes(exports / "P2EVD.txt", header(14, "Subject:\tS02", "Recording:\tRec01") + kSlides);
  obtest::writeBytes(exports / "P2FXD.txt", header(21, "Subject:\tS02", "Recording:\tRec01") + kFixations);
  // face02.jpg lies beside the stimuli folder: refused on the study page too.
  fs::create_directory(scratch.path() / "stimuli");
  obtest::writeBytes(scratch.path() / "face02.jpg", "x");
  obtest::writeBytes(exports / "P2EVD.txt", header(14, "Subject:\tS02", "Recording:\tRec01") +
                                              replaced(kSlides, "face02.jpg", "../face02.jpg"));
  const obtest::RunResult r =
      obtest::runBinary(OBPARSER_BINARY, scratch.path(),
                        {"study", "--quiet", "--report", "--stimuli", "stimuli", "--out", "out", "exports", "skb", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = obtest::readBytes(scratch.path() / "out" / "study_report.html");
  EXPECT_NE(page.find("<th>warnings</th>"), std::string::npos);
  // Finds the recording's row by its link text. It takes the last numeric cell before that row's
  // </tr> as its warnings count, and returns "no row" if the link is absent.
  const auto cell = [&](const std::string& subject) {
    const std::size_t row = page.find("Rec01 / " + subject + "</a>");
    const std::size_t end = page.find("</tr>", row);
    const std::size_t last = page.rfind("<td class=\"n\">", end);
    return row == std::string::npos ? std::string("no row") : page.substr(last, end - last);
  };
  EXPECT_EQ(cell("S01"), "<td class=\"n\">2</td>");
  // The refused stimulus name is reported on the page but not counted in S02's warnings, which
  // stay 0.
  EXPECT_EQ(cell("S02"), "<td class=\"n\">0</td>");
  EXPECT_NE(page.find("Stimulus name <code>../face02.jpg</code> refused: the name leads outside the stimuli folder"),
            std::string::npos);
  // face01.jpg is missing from the stimuli folder, which gets a different message from a refused
  // name.
  EXPECT_NE(page.find("No stimulus for <code>face01.jpg</code> (not found)"), std::string::npos);
}

// --- Hints after a failure ----------------------------------------------------

TEST(ContentHints, SwappedExports) {
  obtest::ScratchDir scratch("export_warnings_test");
  // Copies the files of happy_path/in into the scratch directory, giving evd.txt and fxd.txt that
  // succeed when given in order.
  fs::copy(kCases / "happy_path" / "in", scratch.path());
  const obtest::RunResult r = obtest::runBinary(OBPARSER_BINARY, scratch.path(), {"fxd.txt", "evd.txt", "skb", "10"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Hint: the exports look swapped: 'fxd.txt' holds fixation records and 'evd.txt' holds slide and key "
            "events. The event export (EVD) comes first, the fixation export (FXD) second:\n"
            "      OBparser 'evd.txt' 'fxd.txt' <keys> <viewTime>\n");
  // The hint goes to standard error only. Standard output must not carry it.
  EXPECT_EQ(r.out.find("Hint"), std::string::npos);

  // The event export given twice: only the second one is out of place.
  const obtest::RunResult twice = obtest::runBinary(OBPARSER_BINARY, scratch.path(), {"evd.txt", "evd.txt", "skb", "10"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err,
            "Hint: the fixation export 'evd.txt' holds slide and key events: it looks like an event export. The "
            "fixation export (FXD) comes second.\n");
}

TEST(ContentHints, Utf16Export) {
  obtest::ScratchDir scratch("export_warnings_test");
  fs::copy(kCases / "happy_path" / "in", scratch.path());
  const std::string text = obtest::readBytes(scratch.path() / "evd.txt");
  // FF FE is the UTF-16 little-endian byte order mark. Each following byte gets a NUL after it.
  // For example, "ab" becomes FF FE 61 00 62 00, which is the "NUL bytes between its letters" that
  // the hint detects.
  std::string wide = "\xff\xfe";
  for (char c : text) {
    wide += c;
    wide += '\0';
  }
  obtest::writeBytes(scratch.path() / "evd.txt", wide);
  // Only the event export is rewritten, and fxd.txt stays as copied. The hint therefore names
  // evd.txt alone.
  const obtest::RunResult r = obtest::runBinary(OBPARSER_BINARY, scratch.path(), {"evd.txt", "fxd.txt", "skb", "10"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Hint: the event export 'evd.txt' looks like UTF-16 text (NUL bytes between its letters); OBparser reads "
            "UTF-8 or ASCII. Convert it with\n      iconv -f UTF-16 -t UTF-8 'evd.txt' > converted.txt\n");
}

}  // namespace
