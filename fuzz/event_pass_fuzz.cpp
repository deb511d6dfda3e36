// The event pass in-process on an arbitrary EVD export. It must either
// write exactly one event summary file or throw a Failure having written
// nothing; anything else (a crash, a sanitizer report, a hang, a temporary
// file left behind) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "event_pass.h"
#include "export_reader.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const obfuzz::Scratch scratch("evd");
  // The key set varies with the input so that an empty set and a repeated
  // key are reached too.
  static constexpr std::string_view kKeys[] = {"skb", "", "skbk"};
  const std::string_view keys = kKeys[size % 3];

  const std::string path = "evd.txt";
  if (!obfuzz::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size))) {
    obfuzz::finding("cannot write the fuzz input");
  }
  bool failed = false;
  try {
    ob::parseEVD(path, 10, keys, scratch.console());
  } catch (const ob::Failure&) {
    failed = true;
  }
  obfuzz::checkAndClear({path}, "EVD__", failed);
  return 0;
}
