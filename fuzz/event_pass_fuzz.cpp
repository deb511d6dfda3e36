// The event pass in-process on an arbitrary EVD export, on the fast paths
// with each kernel the processor runs and on the plain reference path. Each way must either write exactly one
// event summary file or throw a Failure having written nothing, and both
// ways must print the same console bytes, end the same way and write the
// same summary bytes; anything else (a crash, a sanitizer report, a hang, a
// temporary file left behind) is a finding.
#include <cstddef>
#include <cstdint>
#include <unistd.h>
#include <string>
#include <string_view>

#include "passes/event_pass.h"
#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "run/plain.h"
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
  const auto run = [&](bool plain) {
    obfuzz::Outcome way;
    ob::setPlainMode(plain ? 1 : 0);
    obfuzz::Console console;
    try {
      ob::parseEVD(path, 10, keys, console.file());
    } catch (const ob::Failure& f) {
      way.failure = f.what();
      way.failed = true;
    }
    way.console = console.text();
    way.summary = obfuzz::checkAndClear({path}, "EVD__", way.failed, /*keepInputs=*/true);
    return way;
  };
  const obfuzz::Outcome plain = run(true);
  for (const ob::fixrun::Kernel& k : obfuzz::kernels()) {
    ob::fixrun::force(&k);
    const obfuzz::Outcome fast = run(false);
    ob::fixrun::force(nullptr);
    obfuzz::sameBothWays(fast, plain, k.name);
  }
  ob::setPlainMode(-1);
  ::unlink(path.c_str());
  return 0;
}
