// The export reader on arbitrary bytes, read the ways the passes read: the
// census, the scoring reading, the fixation reading and the event summary
// file, each with its header and also straight from the first byte (so that
// mutations reach the record reads without first building a header). A
// Failure is a reported broken file and fine; a crash, a sanitizer report,
// a hang or a loop without progress is a finding, and so is a record that
// the fast paths read otherwise than the plain reference path. Every
// reading runs once with each kernel the processor runs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "run/plain.h"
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
    if (in.readEvent(r, scoring) == ob::EventKind::none) break;
  } while (!in.eof());
}

// One event record read as text: kind, fields, place, or the message.
std::string eventStep(ExportReader& in, ob::EventRecord& r, bool scoring) {
  try {
    const int kind = static_cast<int>(in.readEvent(r, scoring));
    return std::to_string(kind) + " " + std::to_string(r.timeStamp) + " " + std::string(r.event.view()) + " " +
           std::to_string(r.eventKey) + " " + std::to_string(r.data1) + " " + std::to_string(r.data2) + " " +
           std::string(r.image.view()) + " " + std::string(r.imgName.view()) + " " + std::to_string(r.key) + " " +
           std::to_string(in.line()) + " " + std::to_string(in.fieldLine()) + (in.eof() ? " eof" : "");
  } catch (const ob::Failure& f) {
    return f.what();
  }
}

// The fast paths against the plain reference path, in lockstep on the same
// bytes with blank lines after them, so that the fast paths have room: they
// must agree on every record.
void fastAgainstPlain(const std::string& bytes, bool scoring, const char* kernel) {
  const std::string padded = bytes + std::string(300, '\n');
  ob::setPlainMode(0);
  ExportReader fast = ExportReader::fromBytes(padded, "fuzz.txt", "EVD file");
  ob::setPlainMode(1);
  ExportReader plain = ExportReader::fromBytes(padded, "fuzz.txt", "EVD file");
  ob::setPlainMode(-1);
  ob::EventRecord a, b;
  TurnGuard guard(padded.size());
  for (;;) {
    guard.turn();
    const std::string x = eventStep(fast, a, scoring), y = eventStep(plain, b, scoring);
    if (x != y) {
      obfuzz::finding("the fast paths (kernel " + std::string(kernel) + ") read '" + x + "', the plain path '" + y + "'");
    }
    if (x[0] == '0' || x.find(" eof") != std::string::npos || x.rfind("Error", 0) == 0) return;
  }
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
  for (const ob::fixrun::Kernel& k : obfuzz::kernels()) {
    ob::fixrun::force(&k);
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
    fastAgainstPlain(bytes, false, k.name);
    fastAgainstPlain(bytes, true, k.name);
  }
  ob::fixrun::force(nullptr);
  return 0;
}
