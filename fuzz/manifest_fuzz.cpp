// A study's manifest on arbitrary bytes. A std::runtime_error is a reported
// broken manifest and fine; a crash, a sanitizer report or a hang is a
// finding, and so is a manifest read "successfully" into a pair that could
// not have come from it: an empty or relative path, a path holding a NUL
// byte or a line end, an export listed twice, empty keys or viewTime where
// the defaults stand in.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "scratch.h"
#include "study/discover.h"

namespace {

void checkPath(const std::string& p, std::set<std::string>& seen) {
  if (p.empty() || p.front() != '/') obfuzz::finding("a pair's path is not absolute: '" + p + "'");
  if (p.find_first_of(std::string("\0\n", 2)) != std::string::npos) obfuzz::finding("a pair's path holds NUL or LF");
  if (!seen.insert(p).second) obfuzz::finding("an export listed twice was accepted: '" + p + "'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const auto pairs = ob::study::parseManifest(in, "fuzz.tsv", "/study", "skb", "10");
    std::set<std::string> seen;
    for (const ob::study::Pair& p : pairs) {
      checkPath(p.evd, seen);
      checkPath(p.fxd, seen);
      if (p.keys.empty() || p.viewTime.empty()) obfuzz::finding("an empty keys or viewTime cell was not defaulted");
      if (!p.problem.empty() || p.skipped) obfuzz::finding("a manifest pair came back with a problem");
    }
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    if (what.find("fuzz.tsv") == std::string::npos) obfuzz::finding("a manifest error does not name the manifest: " + what);
  }
  return 0;
}
