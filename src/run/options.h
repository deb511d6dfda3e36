// The options that come before the four arguments:
//   OBparser [options] EVDexport FXDexport keys viewTime
// A command line without any option is left to the classic reading (banner,
// usage, statuses as they always were).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ob {

/// Responses faster than this many milliseconds are flagged anticipatory.
inline constexpr std::int64_t kDefaultMinRtMs = 100;

/// The screen's size in pixels, for the on-screen checks.
struct ScreenSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

/// What the options ask for beyond the classic run.
struct Options {
  bool tables = false;                         ///< --tables
  std::optional<ScreenSize> screen;            ///< --screen WxH
  std::int64_t minRtMs = kDefaultMinRtMs;      ///< --min-rt MS
  std::optional<std::int64_t> expectedTrials;  ///< --expected-trials N
  bool report = false;                         ///< --report
  std::string stimuliDir;                      ///< --stimuli DIR
  bool stimuliCentred = false;                 ///< --stimulus-placement center (else stretch)
  std::string aoiFile;                         ///< --aoi FILE: the areas of interest
  bool aoiFirstOnly = false;                   ///< --aoi-overlap first (else all)
  std::optional<std::int64_t> aoiBinMs;        ///< --aoi-bins MS
  std::vector<std::string> commandLine;        ///< every word given, for the report's header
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
