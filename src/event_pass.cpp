#include "event_pass.h"

#include <sys/stat.h>

#include <limits>
#include <utility>

#include "export_reader.h"
#include "output_file.h"
#include "talloc/talloc.h"

namespace ob {
namespace {

// Working state shared by the census, the scoring and the report. One set
// of record fields serves both readings of the export: the scoring reading
// starts with what the census left in them.
struct EventState {
  EventRecord rec;
  std::int64_t stimulusCount = 0;
  std::int64_t keyPressCount = 0;
  std::int64_t observationTime = 0;
};

// The per-key counters over the positions 0 to strlen(keys), released on
// every way out of the pass.
struct KeyCounters {
  explicit KeyCounters(std::int32_t highest)
      : high(highest), keyCounts(talloc::iallocation1(0, high)), overtimeCounts(talloc::iallocation1(0, high)) {
    if (!keyCounts || !overtimeCounts) {
      release();
      throw Failure("Error: not enough memory for the key counters.\nExiting...\n");
    }
  }
  KeyCounters(const KeyCounters&) = delete;
  KeyCounters& operator=(const KeyCounters&) = delete;
  ~KeyCounters() { release(); }
  void release() {
    if (keyCounts) talloc::freeiallocation1(std::exchange(keyCounts, {}), 0, high);
    if (overtimeCounts) talloc::freeiallocation1(std::exchange(overtimeCounts, {}), 0, high);
  }

  std::int32_t high;
  talloc::Vec<std::int32_t> keyCounts;
  talloc::Vec<std::int32_t> overtimeCounts;
};

void census(const std::string& path, EventState& s) {
  ExportReader in(path, "EVD file");
  if (!in.skipLines(13)) throw headerEnds(in, 13, "13 header lines", std::to_string(in.line() - 1));
  do {
    const EventKind kind = in.readEvent(s.rec, false);
    if (kind == EventKind::none) break;
    if (kind == EventKind::keyboard) {
      ++s.keyPressCount;
    } else {
      ++s.stimulusCount;
    }
  } while (!in.eof());
  if (s.stimulusCount == 0) {
    throw Failure("Error in EVD file '" + path + "'. Zero stimuli found. !!!\nExiting...\n");
  }
}


// Scores one key press against the latest test image and writes its line.
void scoreKey(const EventRecord& rec, std::string_view keys, std::int64_t onsetTime, std::int64_t limit,
              KeyCounters& counters, OutputFile& out, EventState& s) {
  const std::int64_t interval = rec.timeStamp - onsetTime;
  std::int32_t value = -1;
  // Every position holding the key counts the press; the last one scores it.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != rec.key) continue;
    const auto at = static_cast<std::int32_t>(i);
    value = at;
    ++counters.keyCounts[at];
    if (interval > limit) {
      value += 10;
      ++counters.overtimeCounts[at];
    }
  }
  out.putInt(onsetTime);
  out.put(' ');
  out.put(rec.imgName);
  out.put("\t ");
  out.putInt(value);
  out.put(' ');
  out.putInt(interval, 6);
  out.put('\n');
  s.observationTime += interval;
}

void scoreRecords(ExportReader& in, std::string_view keys, std::int32_t viewTime, KeyCounters& counters,
                  OutputFile& out, EventState& s) {
  const bool keyRegime = s.keyPressCount >= 1;
  const std::int64_t limit = std::int64_t{viewTime} * 1000;
  std::int64_t onsetTime = 0;
  bool onTestImage = false;
  EventRecord& rec = s.rec;
  do {
    const EventKind kind = in.readEvent(rec, true);
    if (kind == EventKind::none) break;
    if (kind == EventKind::showSlide) {
      if (!onTestImage) onsetTime = rec.timeStamp;
      if (!keyRegime && onTestImage) {
        // The fixation cross ends the test image: its interval closes the line.
        const std::int64_t interval = rec.timeStamp - onsetTime;
        s.observationTime += interval;
        out.put(' ');
        out.putInt(interval, 6);
        out.put('\n');
      } else if (!keyRegime) {
        out.putInt(onsetTime);
        out.put(' ');
        out.put(rec.imgName);
        out.put("\t -1");
      }
      onTestImage = !onTestImage;
    } else if (kind == EventKind::keyboard) {
      scoreKey(rec, keys, onsetTime, limit, counters, out, s);
    }
  } while (!in.eof());
}

void report(std::FILE* console, std::string_view keys, const KeyCounters& counters, const EventState& s) {
  std::fprintf(console, "Experiment statistics:\n");
  std::fprintf(console, "  - Number of shown visual stimuli: %lld\n", static_cast<long long>(s.stimulusCount / 2));
  std::fprintf(console, "  - Number of keyboard responses  : %lld\n", static_cast<long long>(s.keyPressCount));
  std::fprintf(console, "  - Average observation time      : %5.1f\n",
               static_cast<double>(s.observationTime) / static_cast<double>(s.stimulusCount));
  if (s.keyPressCount < 1) return;
  std::fprintf(console, "  - Keys statistics: \n");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto at = static_cast<std::int32_t>(i);
    std::fprintf(console, "       %c -\t %d\t ( %d overtimed)\n", keys[i], counters.keyCounts[at],
                 counters.overtimeCounts[at]);
  }
}

}  // namespace

void parseEVD(const std::string& path, std::int32_t viewTime, std::string_view keys, std::FILE* console) {
  std::fwrite(kSeparator.data(), 1, kSeparator.size(), console);
  std::fputs("Parsing EVD file...\n", console);
  std::fflush(console);

  // The export is read twice, the census and then the scoring; a pipe would
  // give its bytes to the first reading only and leave the second an empty
  // file to complain about.
  if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    throw Failure("Error in EVD file '" + path +
                  "': it is a pipe, but the EVD file is read twice; give it as a file.\nExiting...\n");
  }
  EventState s;
  census(path, s);

  ExportReader in(path, "EVD file");
  const HeaderNames names = readHeaderNames(in, 7);
  OutputFile out("EVD__" + names.recording + "__" + names.subject + ".txt");
  out.putInt(s.stimulusCount / 2);
  out.put('\n');
  out.put(names.subject);
  out.put('\n');
  out.put(names.recording);
  out.put('\n');

  if (keys.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Failure("Error: the keys argument is too long.\nExiting...\n");
  }
  KeyCounters counters(static_cast<std::int32_t>(keys.size()));
  scoreRecords(in, keys, viewTime, counters, out, s);
  out.commit();

  std::fprintf(console, "Parsed event data (EVD) for recording '%s' and subject '%s' was saved to:\n'%s'\n",
               names.recording.c_str(), names.subject.c_str(), out.name().c_str());
  report(console, keys, counters, s);
}

}  // namespace ob
