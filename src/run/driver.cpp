/*
 * Drives one command-line run. It sends a first argument "study" to study mode, answers --help and
 * --version, and otherwise parses the command line and processes one EVD and FXD pair.
 * runRecording builds the optional outputs the passes feed (warnings, tables, report page) and
 * registers them on event and fixation fan-outs. It then runs the EVD pass, then the FXD pass,
 * then writes the page. Failures become a failure text and status in RecordingRun instead of
 * escaping, and run then prints a hint or a pair-mismatch warning. The console is flushed before
 * each write to the error stream, so the two streams appear in order.
 */
#include "run/driver.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "advice/argument_warnings.h"
#include "advice/open_hints.h"
#include "passes/event_pass.h"
#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "passes/fixation_pass.h"
#include "io/output_file.h"
#include "run/options.h"
#include "quality/warnings.h"
#include "report/sink.h"
#include "sinks/sinks.h"
#include "tables/tables.h"
#include "study/study.h"
#include "io/terminal_text.h"

#ifndef OBPARSER_VERSION
// This version is used when the build defines none.
#define OBPARSER_VERSION "2.0.0"
#endif

namespace ob {
namespace {

constexpr std::string_view kBanner =
    "____________________________________________________\n"
    " Orbelis event and fixation text files parser v2.0\n"
    " Condenses the EVD and FXD exports of one recording into summary files.\n"
    " Problems and questions: open an issue in the OBparser repository.\n"
    "----------------------------------------------------\n";

constexpr std::string_view kUsage =
    " Usage:   OBparser [OrbelisEVDfile] [OrbelisFXDfile] [keys] [viewTime]\n\n"
    " Example: OBparser exampleEVD.txt exampleFXD.txt skb 10\n\n"
    " Note1: To keys 's',..,'b' will be assigned values 0,..,2 etc.  \n\n"
    " Note2: When observer views the image longer then [viewTime(s)]\n"
    "        the value = value + '10', i.e. if key 'b' has value 2, that becomes 12.\n\n"
    " Note3: When there are no keyboard responses the keyboard value is fixed to '-1'.\n\n"
    " Note4: Assuming fixation-cross images between stimuli images!\n\n"
    " Output:\n"
    "   EVD*.txt file with following structure:\n"
    "     No. of test images\n"
    "     recording name\n"
    "     subject name\n"
    "     [timestamp(ms)] [testimageName] [result(0=keyNO,1=keyYES)] [duration(ms)]\n"
    "     ...         ...             ...                        ...     \n\n"
    "   FXD*.txt file with following structure:\n"
    "     No. of test images\n"
    "     recording name\n"
    "     subject name\n"
    "     [NoOfFixations] list of [[timeStamp(ms)] [duration(ms)] [winCoordX] [winCoordY]]\n"
    "                     for individual fixations\n"
    "     ...             [... ... ... ...]   [... ... ... ...] ...\n\n"
    "   Note3: Individual lines in FXD*.txt file (i.e. fixations) corresponds to\n"
    "          lines in EVD*.txt file (i.e. experimental images)\n\n";

// The text is written as raw bytes, with no format handling.
void print(std::FILE* console, std::string_view text) { std::fwrite(text.data(), 1, text.size(), console); }

// atoi's reading: white space, an optional sign, then digits up to the first
// other character; no number at all gives 0. A value that does not fit
// 32 bits is refused rather than wrapped.
std::int32_t parseViewTime(const char* arg) {
  std::string_view s(arg);
  std::size_t i = s.find_first_not_of(" \t\n\v\f\r");
  // Blank text gives 0.
  if (i == std::string_view::npos) return 0;
  const bool negative = s[i] == '-';
  if (s[i] == '+' || s[i] == '-') ++i;
  std::int64_t value = 0;
  // Negatives may reach a magnitude of 2^31, so -2147483648 is accepted.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  // Reading stops at the first non-digit, so "10s" reads as 10.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // The check runs after every digit, so value never grows past the int64 range.
    if (value > limit) {
      throw Failure("Error in argument viewTime '" + std::string(s) +
                    "': the value lies outside the range -2147483648 to 2147483647.\nExiting...\n");
    }
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

// This writes the same banner text as the constant above, through print.
void printBanner(std::FILE* console) { print(console, kBanner); }

std::string pairMismatch(const std::string& evd, const HeaderNames& evdNames, const std::string& fxd,
                         const HeaderNames& fxdNames) {
  // Names are compared exactly. A matching pair gives an empty string, which prints nothing.
  if (evdNames.recording == fxdNames.recording && evdNames.subject == fxdNames.subject) return {};
  return "Warning: the EVD file '" + evd + "' is of recording '" + evdNames.recording + "' and subject '" +
         evdNames.subject + "', the FXD file '" + fxd + "' of recording '" + fxdNames.recording + "' and subject '" +
         fxdNames.subject + "': they are not one recording's pair, and the fixation summary is built from the event "
         "summary of the FXD file's names.\n";
}

// What the report's page says about the run besides what the passes read.
report::RunInfo reportRun(const Options& o) {
  report::RunInfo run;
  run.version = OBPARSER_VERSION;
  // The program by its name, not the folder it was started from: the page
  // is then the same wherever OBparser lives.
  run.commandLine = o.commandLine;
  if (!run.commandLine.empty()) {
    const std::string& p = run.commandLine.front();
    // Everything up to the last '/' is dropped. For example, "/usr/local/bin/tool" becomes "tool".
    run.commandLine.front() = p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
  }
  if (o.screen) {
    // Screen sizes are capped at the int32 maximum before narrowing, so the cast cannot wrap.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    run.screen = report::Screen{static_cast<std::int32_t>(std::min(o.screen->width, kMax)),
                                static_cast<std::int32_t>(std::min(o.screen->height, kMax))};
  }
  run.stimuliDir = o.stimuliDir;
  run.stimuliCentred = o.stimuliCentred;
  return run;
}

RecordingRun runRecording(const char* evd, const char* fxd, const char* keys, const char* viewTime,
                          std::FILE* console, const Options& options, std::FILE* errors) {
  RecordingRun r;
  // The open error is reset, so a code left by an earlier run is not reported.
  lastOpenError() = 0;
  // Outside the try: its count holds whether the run completes or not.
  std::optional<quality::Warnings> warnings;
  try {
    // The view time is parsed first, so a bad argument fails before any file is opened.
    const std::int32_t limit = parseViewTime(viewTime);
    const ProtectedInputs inputs({{evd, "EVD file"}, {fxd, "FXD file"}});
    // The outputs beyond the summary files, fed by the passes.
    std::vector<std::string> told;
    // Warnings exist only when an error stream is given. With a report, they are also collected
    // into told for the page.
    if (errors != nullptr) warnings.emplace(errors, options.expectedTrials);
    if (warnings && options.report) warnings->collectInto(&told);
    sinks::EventFanOut events;
    sinks::FixationFanOut fixations;
    events.add(warnings ? &*warnings : nullptr);
    fixations.add(warnings ? &*warnings : nullptr);
    // The report takes its rows from the tables' builder, which then writes
    // its files only when --tables asks for them.
    std::optional<tables::TableBuilder> tables;
    // With a report, the tables are built even without --tables. The second argument says whether
    // they write files.
    if (options.tables || options.report) tables.emplace(options, options.tables);
    if (tables) tables->hashExports(evd, fxd);
    events.add(tables ? &*tables : nullptr);
    fixations.add(tables ? &*tables : nullptr);
    std::optional<report::ReportSink> page;
    if (options.report) {
      page.emplace(reportRun(options));
      // options.report also triggered the emplace above, so tables holds a value here.
      tables->addRowSink(&*page);
    }
    events.add(page ? &*page : nullptr);
    fixations.add(page ? &*page : nullptr);
    // When nothing listens, the pass gets no sink at all.
    r.events = parseEVD(evd, limit, keys, console, events.empty() ? nullptr : &events);
    HeaderNames fxdNames;
    // Names read before an FXD failure are kept, then the exception is rethrown to the outer
    // handlers.
    try {
      r.fixations = parseFXD(fxd, console, fixations.empty() ? nullptr : &fixations, &fxdNames);
    } catch (...) {
      if (!fxdNames.recording.empty() || !fxdNames.subject.empty()) r.fxdNames = fxdNames;
      throw;
    }
    r.fxdNames = fxdNames;
    if (page) {
      // The page is written only after both passes, with the collected warnings added first.
      page->addWarnings(told);
      page->write(*r.events);
      r.report = page->summary();
    }
  } catch (const Failure& f) {
    r.failure = f.what();
    // The open error's code is kept only for failures whose message starts with the open error's
    // prefix.
    if (r.failure.rfind("Error opening file '", 0) == 0) r.openError = lastOpenError();
  } catch (const std::bad_alloc&) {
    // Running out of memory also becomes a failure message. Other exceptions propagate.
    r.failure = "Error: not enough memory.\nExiting...\n";
  }
  // Warnings are reported whether or not the run failed.
  if (warnings) r.warnings = warnings->told();
  if (!r.failure.empty()) {
    // The failure goes to the console, passed through linesForStream, and the status is set to
    // failure.
    print(console, linesForStream(console, r.failure));
    r.status = kExitFailure;
  }
  return r;
}

int run(int argc, const char* const* argv, std::FILE* console, std::FILE* errors) {
  // A classic first argument spelled "study" must be given as ./study.
  if (argc >= 2 && std::string_view(argv[1]) == "study") return study::runStudy(argc, argv);
  // Every path except study mode prints the banner first.
  print(console, kBanner);
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    // The classic help keeps its bytes on standard output; the options,
    // which came later, are listed on standard error below it.
    print(console, kUsage);
    // The console is flushed before writing to errors, so the order holds on a shared terminal.
    std::fflush(console);
    print(errors, optionsHelp());
    return kExitOk;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    print(console, "OBparser " OBPARSER_VERSION "\n");
    return kExitOk;
  }
  const CommandLine command = parseCommandLine(argc, argv);
  switch (command.kind) {
    case CommandLine::Kind::classic:
      // The classic form needs exactly four arguments. Otherwise it prints the usage and returns
      // the usage code.
      if (argc != 5) {
        print(console, kUsage);
        return kExitUsage;
      }
      break;
    case CommandLine::Kind::help:
      // Help requested through the options prints both texts on the console.
      print(console, kUsage);
      print(console, optionsHelp());
      return kExitOk;
    case CommandLine::Kind::error:
      // The console is flushed so the error message follows what was already printed.
      std::fflush(console);
      print(errors, command.message);
      return kExitUsage;
    case CommandLine::Kind::run:
      break;
  }
  // The arguments are, in order: EVD file, FXD file, keys, view time.
  const std::vector<std::string>& a = command.args;
  advice::warnAboutArguments(a[2], a[3], console, errors);
  const RecordingRun r =
      runRecording(a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(), console, command.options, errors);
  // A run that fails on such a pair has the open error's hint, which says as much.
  if (r.failure.empty() && r.events && r.fxdNames) {
    // The mismatch check runs only after a successful run in which both files' names are known. An
    // empty result prints nothing.
    const std::string mismatch = pairMismatch(a[0], r.events->names, a[1], *r.fxdNames);
    std::fflush(console);
    print(errors, mismatch);
  }
  // After a failure, a hint about the arguments follows the message.
  if (!r.failure.empty()) advice::hintAfterFailure(r.failure, a[0], a[1], console, errors);
  std::fflush(console);
  return r.status;
}

}  // namespace ob
