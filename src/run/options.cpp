#include "run/options.h"
#include "run/options_cli.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string_view>

#include "outputs/registry.h"

namespace ob {
namespace {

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

// Every option of a recording, once: each option that turns outputs on,
// from the registry, followed by the options that go with it. The reading of
// the command line and the help section follow from this list.
void defineRecordingOptions(CLI::App& app, Options& o) {
  for (const outputs::Switch* s : outputs::switches()) {
    const std::string name(s->name);
    if (s->value.empty()) {
      app.add_flag(name, o.outputs[name].on, std::string(s->help));
    } else {
      app.add_option_function<std::string>(name, [&o, name](const std::string& v) { o.ask(name, v); },
                                           std::string(s->help))
          ->type_name(std::string(s->value));
    }
    if (s->settings != nullptr) s->settings(app, o);
  }
  defineRuleOptions(app, o);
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
