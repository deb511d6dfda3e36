/*
 * Turns the words after `study` into StudyOptions with CLI11, then checks what CLI11 cannot: the
 * K/N text of --shard, and which arguments may go together. With --merge DIR no positional and no
 * shard may be given. Without it, --keep-failed is refused and all three positionals are required.
 * Any usage error is printed on `err` and gives nullopt.
 */
#include "study/study_options.h"

#include <CLI/CLI.hpp>

#include "io/standard_streams.h"
#include "run/options_cli.h"

#include <charconv>
#include <cstdio>

namespace ob::study {
namespace {

// "K/N" with 1 <= K <= N.
std::string checkShard(const std::string& text, Shard& out) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return "--shard takes K/N, e.g. 2/8";
  int k = 0, n = 0;
  const char* a = text.data();
  const auto r1 = std::from_chars(a, a + slash, k);
  const auto r2 = std::from_chars(a + slash + 1, a + text.size(), n);
  // Each side must be consumed exactly. "2/8x" fails because r2.ptr stops before 'x', "2/" fails
  // because nothing is read, and "0/8" or "9/8" fail the range check.
  if (r1.ec != std::errc{} || r1.ptr != a + slash || r2.ec != std::errc{} || r2.ptr != a + text.size() || k < 1 ||
      n < 1 || k > n) {
    return "--shard takes K/N with 1 <= K <= N, e.g. 2/8; got '" + text + "'";
  }
  out = {k, n};
  return {};
}

}  // namespace

std::optional<StudyOptions> parseStudyOptions(const std::vector<std::string>& words, std::FILE* err) {
  StudyOptions o;
  CLI::App app{"Runs OBparser on every export pair of a study.", "OBparser study"};
  app.set_help_flag("-h,--help", "Print this help and exit");
  // Three optional positionals rather than one of three values, so that the
  // usage line names them and the count is ours to check (--merge takes none).
  app.add_option("STUDY", o.study, "a folder searched for <name>EVD.txt/<name>FXD.txt pairs, or a manifest TSV")
      ->type_name("");
  app.add_option("keys", o.keys, "the response keys")->type_name("");
  app.add_option("viewTime", o.viewTime, "the viewing-time limit in seconds")->type_name("");
  app.add_option("--out", o.out, "Folder for every file written (default: the current directory; created if missing)")
      ->type_name("DIR");
  app.add_option("--jobs", o.jobs, "Recordings run at once (default: the CPUs this process may use)")
      ->check(CLI::Range(1, 4096))
      ->type_name("N");
  app.add_flag("--quiet", o.quiet, "Print nothing but errors");
  std::string shard;
  app.add_option("--shard", shard, "Process every N-th pair from the K-th (K/N), for cluster array tasks")
      ->type_name("K/N");
  app.add_option("--merge", o.mergeDir, "Join the shards' study files found in DIR")
      ->type_name("DIR");
  app.add_flag("--keep-failed", o.keepFailed,
               "With --merge: join shards whose recordings failed, as an unsharded run lists them");
  defineRecordingOptions(app, o.recording);
  // CLI11's vector overload of parse takes the arguments last-first, so the words are reversed
  // before it sees them.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Asked-for help is the command's output, not a usage error: `| less` shows it.
    std::fputs(app.help().c_str(), standardOutput());
    o.helpShown = true;
    // Help gives options rather than nullopt, so the caller can tell it from a usage error and end
    // successfully.
    return o;
  } catch (const CLI::ParseError& e) {
    std::fprintf(err, "OBparser study: %s\nRun 'OBparser study --help' for the options.\n", e.what());
    return std::nullopt;
  }
  auto usage = [&](const std::string& why) {
    std::fprintf(err, "OBparser study: %s\nRun 'OBparser study --help' for the options.\n", why.c_str());
    return std::nullopt;
  };
  if (!shard.empty()) {
    Shard s;
    if (auto why = checkShard(shard, s); !why.empty()) return usage(why);
    o.shard = s;
  }
  // Each positional is counted 0 or 1 times, so `given` runs from 0 to 3.
  const std::size_t given = app.count("STUDY") + app.count("keys") + app.count("viewTime");
  if (!o.mergeDir.empty()) {
    // This returns before the --keep-failed and count checks below, which only apply to a run that
    // is not a merge.
    if (given != 0 || o.shard) return usage("--merge DIR takes no other arguments than --keep-failed, --report and --quiet");
    return o;
  }
  if (o.keepFailed) return usage("--keep-failed goes with --merge DIR");
  // "study dir keys" gives 2 here and is refused; a study run needs all three.
  if (given != 3) return usage("expected STUDY keys viewTime, got " + std::to_string(given) + " argument(s)");
  return o;
}

}  // namespace ob::study
