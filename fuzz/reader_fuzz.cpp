// The export reader on arbitrary bytes, read the ways the passes read: the
// census, the scoring reading, the fixation reading and the event summary
// file, each with its header and also straight from the first byte (so that
// mutations reach the record reads without first building a header). A
// Failure is a reported broken file and fine; a crash, a sanitizer report,
// a hang or a loop without progress is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "export_reader.h"
#include "scratch.h"

namespace {

using ob::ExportReader;

// Every turn that does not meet the end consumes at least one byte, so a
// reading of n bytes takes at most n + 1 turns.
class TurnGuard {
 public:
  explicit TurnGuard(std::size_t size) : left_(size + 2) {}
  void turn() {
    if (--left_ == 0) obfuzz::finding("a record loop makes no progress");
  }

 private:
  std::size_t left_;
};

void eventRecords(ExportReader& in, std::size_t size, bool scoring) {
  ob::EventRecord r;
  TurnGuard guard(size);
  do {
    guard.turn();
    if (in.readRecordHead(r) == 0) break;
    if (r.event == "Keyboard") {
      in.readKeyboardRest(r);
    } else if (!scoring || r.event == "ShowSlide") {
      in.readShowSlideRest(r);
    } else {
      in.skipLines(1);
    }
  } while (!in.eof());
}

void fixations(ExportReader& in, std::size_t size) {
  ob::Fixation f;
  TurnGuard guard(size);
  do {
    guard.turn();
    in.readFixation(f);
  } while (!in.eof());
}

void summaryLines(ExportReader& in, std::size_t size) {
  std::int32_t imgCount = 0;
  std::string name;
  in.readSummaryHeader(imgCount, name);
  ob::SummaryLine s;
  TurnGuard guard(size);
  while (!in.eof()) {
    guard.turn();
    in.readSummaryLine(s);
  }
}

template <class Reading>
void attempt(const std::string& bytes, const char* kind, Reading reading) {
  ExportReader in = ExportReader::fromBytes(bytes, "fuzz.txt", kind);
  try {
    reading(in);
  } catch (const ob::Failure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  attempt(bytes, "EVD file", [&](ExportReader& in) {
    if (in.skipLines(13)) eventRecords(in, size, false);
  });
  attempt(bytes, "EVD file", [&](ExportReader& in) {
    ob::readHeaderNames(in, 7);
    eventRecords(in, size, true);
  });
  attempt(bytes, "FXD file", [&](ExportReader& in) {
    ob::readHeaderNames(in, 14);
    fixations(in, size);
  });
  attempt(bytes, "EVD file", [&](ExportReader& in) { eventRecords(in, size, false); });
  attempt(bytes, "EVD file", [&](ExportReader& in) { eventRecords(in, size, true); });
  attempt(bytes, "FXD file", [&](ExportReader& in) { fixations(in, size); });
  attempt(bytes, "event summary file", [&](ExportReader& in) { summaryLines(in, size); });
  return 0;
}
