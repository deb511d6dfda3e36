#include "run/driver.h"

#include <string>
#include <string_view>
#include <vector>

#include "advice/argument_warnings.h"
#include "aoi/output.h"
#include "advice/open_hints.h"
#include "recording/recording.h"
#include "run/banner.h"
#include "run/options.h"
#include "run/version.h"

namespace ob {
namespace {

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

void print(std::FILE* console, std::string_view text) { std::fwrite(text.data(), 1, text.size(), console); }

}  // namespace

std::string pairMismatch(const std::string& evd, const HeaderNames& evdNames, const std::string& fxd,
                         const HeaderNames& fxdNames) {
  if (evdNames.recording == fxdNames.recording && evdNames.subject == fxdNames.subject) return {};
  return "Warning: the EVD file '" + evd + "' is of recording '" + evdNames.recording + "' and subject '" +
         evdNames.subject + "', the FXD file '" + fxd + "' of recording '" + fxdNames.recording + "' and subject '" +
         fxdNames.subject + "': they are not one recording's pair, and the fixation summary is built from the event "
         "summary of the FXD file's names.\n";
}

int run(int argc, const char* const* argv, std::FILE* console, std::FILE* errors) {
  printBanner(console);
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    // The classic help keeps its bytes on standard output; the options are
    // listed on standard error below it.
    print(console, kUsage);
    std::fflush(console);
    print(errors, optionsHelp());
    return kExitOk;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    print(console, std::string("OBparser ") + version() + "\n");
    return kExitOk;
  }
  const CommandLine command = parseCommandLine(argc, argv);
  switch (command.kind) {
    case CommandLine::Kind::classic:
      if (argc != 5) {
        print(console, kUsage);
        return kExitUsage;
      }
      break;
    case CommandLine::Kind::help:
      print(console, kUsage);
      print(console, optionsHelp());
      return kExitOk;
    case CommandLine::Kind::error:
      std::fflush(console);
      print(errors, command.message);
      return kExitUsage;
    case CommandLine::Kind::run:
      break;
  }
  const std::vector<std::string>& a = command.args;
  advice::warnAboutArguments(a[2], a[3], console, errors);
  const recording::RecordingRun r = recording::runRecording(a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(), console, command.options, errors);
  // A run that fails on such a pair has the open error's hint, which says as much.
  if (r.failure.empty() && r.events && r.fxdNames) {
    const std::string mismatch = pairMismatch(a[0], r.events->names, a[1], *r.fxdNames);
    std::fflush(console);
    print(errors, mismatch);
  }
  if (r.error) advice::hintAfterFailure(*r.error, a[0], a[1], console, errors);
  std::fflush(console);
  return r.status;
}

}  // namespace ob
