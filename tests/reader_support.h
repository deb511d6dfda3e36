// What the reader's test suites share: the plain path forced for a scope,
// each kernel in turn, readers over bytes in memory, an event export's header, and the reads
// whose results the suites compare from one path to another.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "reader/kernels/fixation_run.h"
#include "errors/failure.h"
#include "run/plain.h"

namespace ob::readertest {

// The plain reference path forced for a scope (readers made inside it read
// carefully, with no thread), then the environment followed again.
class PlainPath {
 public:
  explicit PlainPath(bool on) { setPlainMode(on ? 1 : 0); }
  PlainPath(const PlainPath&) = delete;
  PlainPath& operator=(const PlainPath&) = delete;
  ~PlainPath() { setPlainMode(-1); }
};

// Runs `body` once with each kernel this processor runs: the fast paths of
// the readers made inside it use that kernel (the plain path uses none).
template <class Body>
void forEachKernel(Body body) {
  static const std::vector<fixrun::Kernel> all = fixrun::kernels();
  for (const fixrun::Kernel& k : all) {
    SCOPED_TRACE(std::string("kernel ") + k.name);
    fixrun::force(&k);
    body();
  }
  fixrun::force(nullptr);
}

inline ExportReader mem(std::string bytes) { return ExportReader::fromBytes(std::move(bytes), "t.txt", "EVD file"); }

inline std::string lines(int n, const std::string& text = "free text") {
  std::string s;
  for (int i = 0; i < n; ++i) s += text + "\n";
  return s;
}

// An EVD export: lines 1-5 text, 6 and 7 label/value, 8-13 text, 14 empty.
inline std::string evdHeader(const std::string& line6 = "Subject: P01", const std::string& line7 = "Recording: rec01",
                      const std::string& line8 = "Screen 1280x1024") {
  return lines(5) + line6 + "\n" + line7 + "\n" + line8 + "\n" + lines(5) + "\n";
}

// What one read of an event record gave: its kind, every field, the place
// the reader stands at afterwards, or the message it stopped with.
inline std::string eventRead(ExportReader& in, bool skipOther) {
  EventRecord r;
  r.image.assign("old image");
  r.imgName.assign("old name");
  try {
    const int kind = static_cast<int>(in.readEvent(r, skipOther));
    std::ostringstream o;
    o << kind << ": " << r.timeStamp << " [" << r.event << "] " << r.eventKey << " " << r.data1 << " " << r.data2
      << " [" << r.image << "] [" << r.imgName << "] " << static_cast<int>(r.key) << " next line " << in.line()
      << " field line " << in.fieldLine();
    return o.str();
  } catch (const Failure& e) {
    return e.what();
  }
}

// One window read as the fixation pass reads it: in runs where they apply,
// or line by line. The text is what the summary line holds.
inline std::string readWindow(ExportReader& in, std::int64_t start, std::int64_t end, bool runs) {
  std::string text;
  std::vector<char> room(256);
  Fixation f;
  FixationText t;
  int count = 0;
  bool inTime = false;
  do {
    if (runs) {
      FixationRun r(start, end, room.data(), room.data() + room.size());
      if (in.readFixationRun(r, f) > 0) {
        text.append(room.data(), r.textEnd());
        count += r.added;
        inTime = !r.passed;
        continue;
      }
    }
    inTime = in.readFixation(f, &t) >= FixationField::timeStamp && f.timeStamp <= end;
    if (inTime && start <= f.timeStamp) {
      ++count;
      for (const std::int32_t v : {f.timeStamp, f.fixDur, f.GPX, f.GPY}) text += std::to_string(v) + " ";
      text += " ";
    }
  } while (inTime && !in.eof());
  return std::to_string(count) + "  " + text + "| last " + std::to_string(f.fixNo) + " " +
         std::to_string(f.timeStamp) + " " + std::to_string(f.GPY) + " next line " + std::to_string(in.line()) +
         (in.eof() ? " at the end" : "");
}

}  // namespace ob::readertest
