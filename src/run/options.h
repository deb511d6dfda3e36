// The options that come before the four arguments:
//   OBparser [options] EVDexport FXDexport keys viewTime
// A command line without any option is left to the classic reading (banner,
// usage and exit statuses of the four-argument form).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ob {

/// Responses faster than this many milliseconds are flagged anticipatory.
inline constexpr std::int64_t kDefaultMinRtMs = 100;

/// The screen's size in pixels, for the on-screen checks.
struct ScreenSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

/// How a response time is judged an outlier against its recording and key.
struct RtOutlierRule {
  enum class Spread { sd, mad } spread = Spread::sd;  ///< sd:K or mad:K
  double k = 0;
};

/// The check that the observer looked at the screen's centre during the cross.
struct CenterCheck {
  std::int64_t radiusPx = 0;  ///< within this many pixels of the centre (inclusive)
  std::int64_t minMs = 100;   ///< some fixation lasting at least this long
};

/// The exclusion rules: each is off unless given.
struct Rules {
  std::optional<std::int64_t> fixMinMs, fixMaxMs;  ///< --fix-min, --fix-max: fixations kept within
  std::optional<std::int64_t> rtMaxMs;             ///< --rt-max: slower first presses flagged `slow`
  std::optional<RtOutlierRule> rtOutliers;         ///< --rt-outliers sd:K|mad:K
  std::optional<CenterCheck> centerCheck;          ///< --center-check RADIUS[:MS]
  std::optional<std::pair<std::int64_t, std::int64_t>> center;  ///< --center X,Y (else the screen's)
  std::optional<double> minCoverage;               ///< --min-coverage P
  std::uint32_t excludeFlags = 0;                  ///< --exclude: tables::QcFlag bits that drop a trial
  std::optional<double> maxExcluded;               ///< --max-excluded P: share of a recording's trials
};

/// An option that turns an output on, as given.
struct OutputChoice {
  bool on = false;    ///< given
  std::string value;  ///< its value; empty for a flag
};

/// What the options ask for beyond the classic run.
struct Options {
  /// The options that turn outputs on (--tables, --report, ...), by name.
  std::map<std::string, OutputChoice, std::less<>> outputs;
  bool gzip = false;                           ///< --gzip: the compressible tables written as .gz
  std::optional<ScreenSize> screen;            ///< --screen WxH
  std::int64_t minRtMs = kDefaultMinRtMs;      ///< --min-rt MS
  std::optional<std::int64_t> expectedTrials;  ///< --expected-trials N
  std::string stimuliDir;                      ///< --stimuli DIR
  bool stimuliCentred = false;                 ///< --stimulus-placement center (else stretch)
  bool aoiFirstOnly = false;                   ///< --aoi-overlap first (else all)
  std::optional<std::int64_t> aoiBinMs;        ///< --aoi-bins MS
  std::vector<std::string> commandLine;        ///< every word given, for the report's header
  Rules rules;                                 ///< which fixations and trials to keep

  /// Whether the output option `name` ("--tables") was given.
  bool asks(std::string_view name) const {
    const auto it = outputs.find(name);
    return it != outputs.end() && it->second.on;
  }
  /// Marks the output option `name` given, with its value (empty for a flag).
  void ask(std::string_view name, std::string value = {}) {
    outputs[std::string(name)] = OutputChoice{true, std::move(value)};
  }
};

/// How a command line reads.
struct CommandLine {
  enum class Kind {
    classic,  ///< no option given: the classic argument count check applies
    run,      ///< options and the four arguments
    help,     ///< --help among the options
    error,    ///< `message` says what is wrong (exit status 2)
  };
  Kind kind = Kind::classic;
  Options options;
  std::vector<std::string> args;  ///< the arguments after the options
  std::string message;            ///< for Kind::error, ends with a line feed
};

/// Reads argv[1..argc-1]; never prints.
CommandLine parseCommandLine(int argc, const char* const* argv);

/// The section on the options that --help prints below the usage text.
std::string optionsHelp();

}  // namespace ob
