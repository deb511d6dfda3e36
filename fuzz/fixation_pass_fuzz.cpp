// The fixation pass in-process on an arbitrary FXD export and event summary
// file, on the fast paths with each kernel and on the plain reference path. An input holds the FXD export, then optionally the marker line
// below and the event summary file; the summary file is stored under the
// name the pass will build from the export's header (without the marker
// there is none, and the pass meets its open error). Each way must either
// write exactly one fixation summary file or throw a Failure having written
// nothing, and both ways must print, end and write alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "passes/fixation_pass.h"
#include "passes/viewing_windows.h"
#include "run/plain.h"
#include "scratch.h"

namespace {

constexpr std::string_view kMarker = "\n=====EVD=====\n";

// An image count beyond this is skipped: the pass writes a line per test
// image whatever the summary file holds, so a count of millions only
// measures the disk.
constexpr std::int32_t kMaxImages = 4096;

// The summary file's name as the pass builds it, or empty when the header
// does not give one (the pass then fails before looking for the file).
std::string summaryName(const std::string& fxd) {
  ob::ExportReader in = ob::ExportReader::fromBytes(fxd, "fxd.txt", "FXD file");
  try {
    const ob::HeaderNames n = ob::readHeaderNames(in, 14);
    return "EVD__" + n.recording + "__" + n.subject + ".txt";
  } catch (const ob::Failure&) {
    return {};
  }
}

std::int64_t imageCount(const std::string& summary) {
  ob::ExportReader in = ob::ExportReader::fromBytes(summary, "summary", "event summary file");
  std::int32_t count = 0;
  std::string name;
  try {
    in.readSummaryHeader(count, name);
  } catch (const ob::Failure&) {
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const obfuzz::Scratch scratch("fxd");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t at = input.find(kMarker);
  const std::string fxd(input.substr(0, at));
  const bool haveSummary = at != std::string_view::npos;
  const std::string summary = haveSummary ? std::string(input.substr(at + kMarker.size())) : std::string();
  if (haveSummary && imageCount(summary) > kMaxImages) return -1;  // keep out of the corpus

  const std::string path = "fxd.txt";
  std::vector<std::string> inputs{path};
  if (!obfuzz::writeFile(path, fxd)) obfuzz::finding("cannot write the fuzz input");
  const std::string name = haveSummary ? summaryName(fxd) : std::string();
  // A name too long for the file system simply leaves no summary file.
  if (!name.empty() && obfuzz::writeFile(name, summary)) inputs.push_back(name);

  // Each kernel on the fast paths, then the plain reference path, which
  // clears the inputs away.
  const ob::SummaryFileWindows windows(nullptr);
  const auto run = [&](bool plain) {
    obfuzz::Outcome way;
    ob::setPlainMode(plain ? 1 : 0);
    obfuzz::Console console;
    try {
      ob::parseFXD(path, console.file(), windows);
    } catch (const ob::Failure& f) {
      way.failure = f.what();
      way.failed = true;
    }
    way.console = console.text();
    way.summary = obfuzz::checkAndClear(inputs, "FXD__", way.failed, /*keepInputs=*/!plain);
    return way;
  };
  std::vector<obfuzz::Outcome> fast;
  for (const ob::fixrun::Kernel& k : obfuzz::kernels()) {
    ob::fixrun::force(&k);
    fast.push_back(run(false));
  }
  ob::fixrun::force(nullptr);
  const obfuzz::Outcome plain = run(true);
  ob::setPlainMode(-1);
  for (std::size_t i = 0; i < fast.size(); ++i) obfuzz::sameBothWays(fast[i], plain, obfuzz::kernels()[i].name);
  return 0;
}
