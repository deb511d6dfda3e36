// OBparser in-process: one recording, or a whole study, run by the same code
// as the command line, its tables handed back as typed columns instead of
// files. This is what the Python and R packages call. Runs on different
// threads may go on at once: none changes the working directory, and each
// writes only into a folder of its own (a private temporary one, removed at
// the end, unless the caller asks for the classic files in a folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "run/options.h"

namespace ob::embed {

/// What a column holds; the same names the tables' JSON sidecars use.
enum class ColumnType {
  string,   ///< text: `codes` into `levels`
  integer,  ///< whole numbers: `integers`
  number,   ///< real numbers: `numbers`
  boolean,  ///< 0/1 flags: `booleans`
};

/// How a run lays out the whole numbers and flags of its trial and fixation tables.
enum class Layout {
  wide,    ///< `integers` (64 bits) and `booleans` (bytes), missing rows marked in `missing`
  narrow,  ///< 32 bits a value in `narrow`, a missing value kNarrowMissing in place (R's own layout)
};

/// A missing value in a narrow column (R's NA for integers and logicals).
inline constexpr std::int32_t kNarrowMissing = std::numeric_limits<std::int32_t>::min();

/// One column of a table. Exactly one of the value vectors is filled (by
/// `type` and `layout`), with one entry per row; a missing value ("n/a" in
/// the files) holds 0 there (code -1 for text) and 1 in `missing`.
/// A text column without codes holds its single level on every row.
/// A narrow column (integer or boolean) holds its values in `narrow` instead,
/// kNarrowMissing where missing, and has no `missing`; an integer column with
/// a value kNarrowMissing cannot hold is wide. In a narrow table the text
/// columns have no `missing` either (their code -1 says it).
struct Column {
  std::string name;
  ColumnType type = ColumnType::string;
  Layout layout = Layout::wide;
  /// The column may hold missing values ("n/a"), whether or not this table has any.
  bool nullable = false;
  /// Few distinct values repeat down the column (recording, subject, image,
  /// phase, key): best shown as a factor / category rather than plain text.
  bool categorical = false;
  std::vector<std::int32_t> codes;    ///< string: index into `levels`, -1 when missing
  std::vector<std::string> levels;    ///< string: each distinct text once, in order of first appearance
  std::vector<std::int64_t> integers; ///< integer
  std::vector<double> numbers;        ///< number
  std::vector<std::uint8_t> booleans; ///< boolean: 0 or 1
  std::vector<std::uint8_t> missing;  ///< empty when no value is missing, else 1 per missing row
  std::vector<std::int32_t> narrow;   ///< integer or boolean of a narrow column

  /// Whether row `i` is missing.
  bool isMissing(std::size_t i) const {
    if (layout == Layout::narrow) return narrow[i] == kNarrowMissing;
    if (!missing.empty()) return missing[i] != 0;
    return type == ColumnType::string && !codes.empty() && codes[i] < 0;
  }
  /// The text of row `i` of a string column (undefined when missing).
  const std::string& text(std::size_t i) const { return levels[codes.empty() ? 0 : static_cast<std::size_t>(codes[i])]; }
};

/// A table: its columns in the order the command line writes them, each with `rows` values.
struct Table {
  std::string name;  ///< "trials", "fixations", "aoi", "aoi_bins", "recordings"
  std::size_t rows = 0;
  std::vector<Column> columns;

  /// The column named `column`, or null.
  const Column* find(std::string_view column) const;
};

/// The console's experiment statistics of one recording.
struct KeyStatistics {
  char key = 0;
  std::int64_t presses = 0;  ///< every press of the key
  std::int64_t late = 0;     ///< of them later than viewTime
};
struct Statistics {
  std::int64_t images = 0;          ///< shown visual stimuli
  std::int64_t responses = 0;       ///< keyboard responses
  double averageObservation = 0.0;  ///< as the console gives it
  std::vector<KeyStatistics> keys;  ///< the console's key lines; empty when it prints none
  std::int64_t fixations = 0;       ///< fixations written to the fixation summary
};

/// One recording to run: the four arguments of the command line and its options.
struct Request {
  std::string evd, fxd;  ///< the two exports' paths
  std::string keys;      ///< as the command line's keys argument
  std::string viewTime;  ///< as the command line's viewTime argument (text, read as it reads it)
  /// --screen, --min-rt, --expected-trials, the rules, --aoi FILE (options.ask("--aoi", file)),
  /// --aoi-bins, --aoi-overlap ...: as the command line takes them. Output options that only
  /// make files (--tables, --report, --gzip) matter only with `summariesFolder`.
  Options options;
  /// Given: the classic summary files (and the files `options` ask for) are written into this
  /// folder, byte for byte as the command line writes them when run there. None: no file stays.
  std::optional<std::string> summariesFolder;
  /// The layout of the trial and fixation tables' whole numbers and flags.
  Layout layout = Layout::wide;
};

/// What a recording's run gives back.
struct RecordingResult {
  std::string recording, subject;  ///< from the exports' headers
  /// "trials", "fixations" always; "aoi" (and "aoi_bins" with a bin width) with areas.
  std::vector<Table> tables;
  Statistics statistics;
  std::vector<std::string> warnings;  ///< each data-quality or argument warning, without "Warning: " and line end
  std::string console;                ///< what the command line prints on standard output after its banner

  /// The table named `name`, or null.
  const Table* find(std::string_view name) const;
};

/// The error a run ended with, as the command line reports it.
class RunError : public std::runtime_error {
 public:
  /// `message` is the command line's text (without its line end).
  RunError(Error error, const std::string& message, std::vector<std::string> warnings = {},
           std::optional<Statistics> statistics = std::nullopt)
      : std::runtime_error(message),
        error_(std::move(error)),
        warnings_(std::move(warnings)),
        statistics_(std::move(statistics)) {}
  /// The error as a value: its code, path, line, ...
  const Error& error() const { return error_; }
  /// The file concerned ("" when none).
  const std::string& path() const { return error_.path; }
  /// The line concerned (0 when none).
  std::int64_t line() const { return error_.line; }
  /// The warnings the run gave before it failed.
  const std::vector<std::string>& warnings() const { return warnings_; }
  /// The console's statistics when the event export was read to its end before the failure.
  const std::optional<Statistics>& statistics() const { return statistics_; }

 private:
  Error error_;
  std::vector<std::string> warnings_;
  std::optional<Statistics> statistics_;
};

/// Runs one recording. Throws RunError when the run fails (where the command
/// line exits with status 1), std::invalid_argument for arguments it refuses
/// before reading anything (an empty path, ...). Safe to call from several threads at once.
RecordingResult readRecording(const Request& request);

/// A study: every pair of exports of a folder (<name>EVD.txt + <name>FXD.txt)
/// or listed in a manifest, as `OBparser study` finds them.
struct StudyRequest {
  std::string study;     ///< the folder or the manifest
  std::string keys;      ///< default keys (a manifest may give its own)
  std::string viewTime;  ///< default viewTime
  Options options;       ///< as for Request (each recording's)
  int jobs = 0;          ///< recordings run at once; 0: the CPUs this process may use
};

/// What a study gives back.
struct StudyResult {
  /// "recordings" (a row per pair, the columns of recordings.tsv; `ms` is
  /// this run's time), then the pooled "trials", "fixations" (and the areas')
  /// of every recording that ran to its end, in the study's order.
  std::vector<Table> tables;
  std::vector<std::string> warnings;  ///< every recording's, prefixed "<recording>__<subject>: "

  /// The table named `name`, or null.
  const Table* find(std::string_view name) const;
};

/// Runs a study's recordings on `jobs` threads. A recording that fails is a
/// row of "recordings" with status "failed" and its message; the study goes on.
/// Throws std::invalid_argument when the folder or manifest cannot be read
/// or lists no recording.
StudyResult readStudy(const StudyRequest& request);

/// The program's version ("2.0.0").
const char* version();

}  // namespace ob::embed
