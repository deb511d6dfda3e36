#include "run/options.h"
#include "run/options_cli.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string_view>

namespace ob {
namespace {

// "1920x1080": two positive whole numbers.
std::string readScreen(const std::string& text, std::optional<ScreenSize>& out) {
  const std::size_t x = text.find('x');
  const auto number = [](std::string_view s, std::int64_t& v) {
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (const char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return v > 0;
  };
  ScreenSize size;
  if (x == std::string::npos || !number(std::string_view(text).substr(0, x), size.width) ||
      !number(std::string_view(text).substr(x + 1), size.height)) {
    return "expected WIDTHxHEIGHT in whole pixels, e.g. 1920x1080, not '" + text + "'";
  }
  out = size;
  return {};
}

constexpr std::string_view kTryHelp =
    "Usage: OBparser [options] EVDexport FXDexport keys viewTime (options before the four arguments; "
    "OBparser --help lists them).\n";

bool isOptionLike(std::string_view a) { return a.size() > 2 && a.substr(0, 2) == "--"; }

// The option name of "--name" or "--name=value".
std::string optionName(std::string_view a) { return std::string(a.substr(0, a.find('='))); }

CommandLine failed(std::string message) {
  CommandLine c;
  c.kind = CommandLine::Kind::error;
  c.message = "OBparser: " + message + "\n" + std::string(kTryHelp);
  return c;
}

}  // namespace

// Every option of a recording, once. New options are declared here and nowhere else: the
// reading of the command line and the help section follow from this list.
void defineRecordingOptions(CLI::App& app, Options& o) {
  app.add_flag("--tables", o.tables,
               "also write a trial table TRIALS__*.tsv and a fixation table FIXATIONS__*.tsv, with .json sidecars");
  app.add_option_function<std::string>(
         "--screen",
         [&o](const std::string& v) {
           const std::string problem = readScreen(v, o.screen);
           if (!problem.empty()) throw CLI::ValidationError("--screen", problem);
         },
         "the screen's size in pixels, for the tables' on-screen checks")
      ->type_name("WxH");
  app.add_option("--min-rt", o.minRtMs,
                 "flag responses faster than this anticipatory (default " + std::to_string(kDefaultMinRtMs) + ")")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{86400000}).description(""))
      ->type_name("MS");
  app.add_option("--expected-trials", o.expectedTrials,
                 "warn when the event export holds another number of test images")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{1} << 40).description(""))
      ->type_name("N");
  app.add_flag("--report", o.report,
               "also write a report page REPORT__*.html: statistics, flags, plots, scanpaths and heatmaps");
  app.add_option("--stimuli", o.stimuliDir, "the folder of the image files the exports name, drawn under the report's plots")
      ->type_name("DIR");
  app.add_option_function<std::string>(
         "--stimulus-placement",
         [&o](const std::string& v) {
           if (v != "stretch" && v != "center") {
             throw CLI::ValidationError("--stimulus-placement", "expected stretch or center, not '" + v + "'");
           }
           o.stimuliCentred = v == "center";
         },
         "how the report draws a stimulus under its plots: stretch over the screen (default), or center at its own size")
      ->type_name("stretch|center");
  app.add_option("--aoi", o.aoiFile,
                 "also write an areas-of-interest table AOI__*.tsv from this .tsv or .csv file of areas")
      ->type_name("FILE");
  app.add_option_function<std::string>(
         "--aoi-overlap",
         [&o](const std::string& v) {
           if (v != "all" && v != "first") throw CLI::ValidationError("--aoi-overlap", "expected all or first, not '" + v + "'");
           o.aoiFirstOnly = v == "first";
         },
         "a fixation in overlapping areas counts in all of them (default) or in the first listed")
      ->type_name("all|first");
  app.add_option("--aoi-bins", o.aoiBinMs, "also write AOIBINS__*.tsv: looking time per area in bins of MS after the onset")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{86400000}).description(""))
      ->type_name("MS");
}

static void defineOptions(CLI::App& app, Options& o) {
  app.set_help_flag("--help", "show this text");
  defineRecordingOptions(app, o);
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine c;
  CLI::App app("OBparser");
  defineOptions(app, c.options);
  c.options.commandLine.assign(argv, argv + argc);

  // The options are the leading arguments that begin with "--", with the
  // values of those that take one; "--" alone ends them. The first other
  // argument is the first of the four.
  std::vector<const char*> given{argc > 0 ? argv[0] : "OBparser"};
  bool sawOptions = false;
  int i = 1;
  while (i < argc) {
    const std::string_view a = argv[i];
    if (a == "--") {
      sawOptions = true;
      ++i;
      break;
    }
    if (!isOptionLike(a)) break;
    sawOptions = true;
    given.push_back(argv[i++]);
    const CLI::Option* opt = app.get_option_no_throw(optionName(a));
    if (opt != nullptr && a.find('=') == std::string_view::npos && opt->get_items_expected_max() > 0 && i < argc) {
      given.push_back(argv[i++]);
    }
  }
  for (; i < argc; ++i) c.args.emplace_back(argv[i]);
  for (const std::string& a : c.args) {
    if (isOptionLike(a) && app.get_option_no_throw(optionName(a)) != nullptr) {
      return failed("the option " + optionName(a) + " comes after the arguments; options go before them.");
    }
  }
  if (!sawOptions) return c;

  try {
    app.parse(static_cast<int>(given.size()), given.data());
  } catch (const CLI::CallForHelp&) {
    c.kind = CommandLine::Kind::help;
    return c;
  } catch (const CLI::ParseError& e) {
    return failed(e.what());
  }
  if (c.args.size() != 4) {
    return failed("expected the four arguments EVDexport FXDexport keys viewTime after the options, found " +
                  std::to_string(c.args.size()) + ".");
  }
  c.kind = CommandLine::Kind::run;
  return c;
}

std::string optionsHelp() {
  Options unused;
  CLI::App app("OBparser");
  defineOptions(app, unused);
  std::string text = " Options, before the four arguments: OBparser [options] EVDfile FXDfile keys viewTime\n";
  for (const CLI::Option* opt : app.get_options()) {
    std::string name = opt->get_name();
    if (opt->get_items_expected_max() > 0) name += " " + opt->get_type_name();
    text += "   " + name + std::string(name.size() < 22 ? 22 - name.size() : 1, ' ') + opt->get_description() + "\n";
  }
  // Standard error is the one place --help can name the study command: its
  // standard output is the classic text, byte for byte.
  text += " Many recordings at once: OBparser study STUDY keys viewTime (OBparser study --help lists its options)\n";
  return text + "\n";
}

}  // namespace ob
