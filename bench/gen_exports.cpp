// gen_exports: writes a large, well-formed EVD/FXD export pair for benchmarking.
//
// The pair describes one long recording: test images alternating with
// fixation crosses, key presses answering the test images, and a steady
// stream of fixations, most of them on the test images and a few on the
// crosses. Everything is derived from one seed, so the same arguments always
// give the same bytes, and the benchmark can rebuild its data instead of
// keeping it.
//
// Usage: gen_exports [options]
//   --images N        test images (default 1000)
//   --fixations N     mean fixations per test image (default 26)
//   --presses N       key presses per test image, 0 for none (default 1)
//   --pressed CHARS   keys the observer presses, at random (default "skbx")
//   --seed N          seed (default 1)
//   --evd PATH        event export to write (default "bench_EVD.txt")
//   --fxd PATH        fixation export to write (default "bench_FXD.txt")
//   --subject NAME    subject's name in both headers (default "S01")
//   --recording NAME  recording's name in both headers (default "Rec01")

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: tiny, fast and identical on every compiler and library, which
// the standard distributions are not.
class Rng {
public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform in [lo, hi], both ends included.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(next() % span);
  }

  bool chance(unsigned percent) { return next() % 100 < percent; }

private:
  std::uint64_t state_;
};

// Buffered writer: one fwrite per megabyte instead of one printf per field,
// so that generating half a gigabyte takes seconds.
class Writer {
public:
  explicit Writer(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
      std::fprintf(stderr, "gen_exports: cannot create '%s'\n", path.c_str());
      std::exit(1);
    }
    buf_.reserve(kChunk + 4096);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { close(); }

  Writer& text(std::string_view s) {
    buf_.append(s);
    return *this;
  }
  Writer& ch(char c) {
    buf_.push_back(c);
    return *this;
  }
  Writer& num(std::int64_t v) {
    char tmp[24];
    const auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, res.ptr);
    return *this;
  }
  // Ends a line and hands full chunks to the file.
  void endl() {
    buf_.push_back('\n');
    if (buf_.size() >= kChunk) flush();
  }

  std::uint64_t bytes() const { return written_ + buf_.size(); }

  void close() {
    if (file_ == nullptr) return;
    flush();
    if (std::fclose(file_) != 0) fail();
    file_ = nullptr;
  }

private:
  static constexpr std::size_t kChunk = 1 << 20;

  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) fail();
    written_ += buf_.size();
    buf_.clear();
  }
  [[noreturn]] void fail() const {
    std::fprintf(stderr, "gen_exports: cannot write '%s' (disk full?)\n", path_.c_str());
    std::exit(1);
  }

  std::string path_;
  std::FILE* file_;
  std::string buf_;
  std::uint64_t written_ = 0;
};

struct Options {
  std::int64_t images = 1000;
  std::int64_t fixations = 26;
  std::int64_t presses = 1;
  std::string pressed = "skbx";
  std::uint64_t seed = 1;
  std::string evd = "bench_EVD.txt";
  std::string fxd = "bench_FXD.txt";
  std::string subject = "S01";
  std::string recording = "Rec01";
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "gen_exports: %s\n"
               "usage: gen_exports [--images N] [--fixations N] [--presses N] [--pressed CHARS]\n"
               "                   [--seed N] [--evd PATH] [--fxd PATH] [--subject NAME]\n"
               "                   [--recording NAME]\n",
               why);
  std::exit(2);
}

std::int64_t parseCount(const char* s) {
  std::int64_t v = 0;
  const char* end = s + std::strlen(s);
  const auto res = std::from_chars(s, end, v);
  if (res.ec != std::errc() || res.ptr != end || v < 0) usage("counts must be non-negative integers");
  return v;
}

bool hasWhiteSpace(std::string_view s) {
  return s.find_first_of(" \t\r\n\v\f") != std::string_view::npos;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view opt = argv[i];
    if (i + 1 >= argc) usage("every option takes a value");
    const char* val = argv[++i];
    if (opt == "--images") o.images = parseCount(val);
    else if (opt == "--fixations") o.fixations = parseCount(val);
    else if (opt == "--presses") o.presses = parseCount(val);
    else if (opt == "--pressed") o.pressed = val;
    else if (opt == "--seed") o.seed = static_cast<std::uint64_t>(parseCount(val));
    else if (opt == "--evd") o.evd = val;
    else if (opt == "--fxd") o.fxd = val;
    else if (opt == "--subject") o.subject = val;
    else if (opt == "--recording") o.recording = val;
    else usage("unknown option");
  }
  if (o.pressed.empty() || hasWhiteSpace(o.pressed)) usage("--pressed needs keys that are not white space");
  if (o.subject.empty() || o.recording.empty() || hasWhiteSpace(o.subject) || hasWhiteSpace(o.recording) ||
      o.subject.find_first_of("/\\") != std::string::npos ||
      o.recording.find_first_of("/\\") != std::string::npos)
    usage("names must be single words without path separators");
  return o;
}

// Free text of the header. Lines 1 to 5 and 8 onward are never interpreted,
// but line 8 must hold text and line 14 of the event export must be empty
// for both readings of the event export to start on the same record.
void writeEvdHeader(Writer& w, const Options& o) {
  w.text("Orbelis event data export").endl();
  w.text("Generated by gen_exports for benchmarking").endl();
  w.text("Seed:\t").num(static_cast<std::int64_t>(o.seed)).endl();
  w.text("Format:\tEVD 1.0").endl();
  w.text("Screen:\t1920 x 1080").endl();
  w.text("Subject:\t").text(o.subject).endl();
  w.text("Recording:\t").text(o.recording).endl();
  w.text("Recording date:\t2024-01-01").endl();
  w.text("Recording time:\t09:00:00.000").endl();
  w.text("Events:\tShowSlide, Keyboard").endl();
  w.text("Times in milliseconds").endl();
  w.text("Clock:\tsystem").endl();
  w.text("Timestamp\tEvent\tEventKey\tData1\tData2\tDescriptor\tName").endl();
  w.endl();
}

void writeFxdHeader(Writer& w, const Options& o) {
  w.text("Orbelis fixation data export").endl();
  w.text("Generated by gen_exports for benchmarking").endl();
  w.text("Seed:\t").num(static_cast<std::int64_t>(o.seed)).endl();
  w.text("Format:\tFXD 1.0").endl();
  w.text("Screen:\t1920 x 1080").endl();
  w.text("Subject:\t").text(o.subject).endl();
  w.text("Recording:\t").text(o.recording).endl();
  w.text("Recording date:\t2024-01-01").endl();
  w.text("Recording time:\t09:00:00.000").endl();
  w.text("Fixation filter:\tdispersion").endl();
  w.text("Minimum duration:\t60 ms").endl();
  w.text("Maximum dispersion:\t50 px").endl();
  w.text("Coordinates in window pixels").endl();
  for (int i = 14; i <= 20; ++i) w.text("#").endl();
  w.text("Fix\tTime\tDuration\tX\tY").endl();
}

// The whole recording is one stream of events in time order; the two
// exports are written side by side as it unfolds.
class Recording {
public:
  Recording(const Options& o, Writer& evd, Writer& fxd) : o_(o), rng_(o.seed), evd_(evd), fxd_(fxd) {}

  void run() {
    for (std::int64_t i = 0; i < o_.images; ++i) image(i);
    // A few fixations after the last cross, as a recording that runs on.
    for (int k = 0; k < 3; ++k) fixation(false);
    if (now_ > std::numeric_limits<std::int32_t>::max()) {
      std::fprintf(stderr,
                   "gen_exports: the recording runs to %lld ms, past the 32-bit time range; "
                   "use fewer images or fixations\n",
                   static_cast<long long>(now_));
      std::exit(1);
    }
  }

  std::int64_t fixationCount() const { return fixNo_ - 1; }
  std::int64_t endTime() const { return now_; }

private:
  void image(std::int64_t i) {
    const std::int64_t onset = now_;
    slide(onset, 2 * i + 1, "TestImage", true);

    now_ += rng_.between(20, 180);  // latency of the first saccade
    const std::int64_t lo = o_.fixations / 2;
    const std::int64_t n = rng_.between(lo, o_.fixations + (o_.fixations - lo));
    std::int64_t lastFix = onset;
    std::int64_t lastDur = 0;
    for (std::int64_t k = 0; k < n; ++k) {
      lastFix = now_;
      lastDur = fixation(true);
    }

    // Presses: the last one answers the image during its final fixation and
    // brings up the cross; earlier ones fall anywhere in the image's time.
    // Now and then the answer comes only after the cross is shown.
    std::vector<std::int64_t>& presses = pressTimes_;
    presses.clear();
    for (std::int64_t k = 0; k + 1 < o_.presses; ++k) presses.push_back(rng_.between(onset + 1, lastFix));
    std::sort(presses.begin(), presses.end());
    const bool lateAnswer = o_.presses > 0 && rng_.chance(5);
    std::int64_t crossOnset;
    if (o_.presses > 0 && !lateAnswer) {
      presses.push_back(lastFix + rng_.between(1, lastDur > 1 ? lastDur - 1 : 1));
      crossOnset = presses.back() + rng_.between(10, 120);
    } else {
      crossOnset = lastFix + lastDur + rng_.between(0, 200);
    }
    for (std::int64_t t : presses) keyboard(t);
    if (crossOnset > now_) now_ = crossOnset;
    slide(crossOnset, 2 * i + 2, "FixationCross", false);

    // One to three fixations on the cross; the first ends the image's window.
    const std::int64_t onCross = rng_.between(1, 3);
    now_ += rng_.between(20, 120);
    std::int64_t lateAt = -1;
    if (lateAnswer) lateAt = rng_.between(0, onCross - 1);
    for (std::int64_t k = 0; k < onCross; ++k) {
      if (k == lateAt) keyboard(now_ + rng_.between(1, 40));
      fixation(false);
    }
    now_ += rng_.between(0, 100);
  }

  void slide(std::int64_t t, std::int64_t number, std::string_view descriptor, bool test) {
    evd_.num(t).text("\tShowSlide\t").num(number).text("\t0\t0\t").text(descriptor).ch('\t');
    if (test)
      evd_.text("stimuli/scenes/scene_").num(10000 + rng_.between(0, 4999)).text(".jpg");
    else
      evd_.text("stimuli/fixation_cross.bmp");
    evd_.endl();
  }

  void keyboard(std::int64_t t) {
    const char key = o_.pressed[static_cast<std::size_t>(rng_.between(0, static_cast<std::int64_t>(o_.pressed.size()) - 1))];
    evd_.num(t).text("\tKeyboard\t").num(static_cast<unsigned char>(key)).text("\t0\t0\t").ch(key).endl();
    if (t > now_) now_ = t;
  }

  // Writes a fixation starting now and moves the clock past it; returns its
  // duration. Fixations on the screen's edge now and then leave the window
  // (negative coordinates), as real ones do.
  std::int64_t fixation(bool onImage) {
    const std::int64_t gap = rng_.between(60, 180);
    const std::int64_t dur = gap - rng_.between(10, 40);
    std::int64_t x = onImage ? rng_.between(0, 1919) : 960 + rng_.between(-40, 40);
    std::int64_t y = onImage ? rng_.between(0, 1079) : 540 + rng_.between(-40, 40);
    if (onImage && rng_.chance(1)) x = -rng_.between(1, 60);
    if (onImage && rng_.chance(1)) y = -rng_.between(1, 60);
    fxd_.num(fixNo_++).ch('\t').num(now_).ch('\t').num(dur).ch('\t').num(x).ch('\t').num(y).endl();
    now_ += gap;
    return dur;
  }

  const Options& o_;
  Rng rng_;
  Writer& evd_;
  Writer& fxd_;
  std::int64_t now_ = 10000;
  std::int64_t fixNo_ = 1;
  std::vector<std::int64_t> pressTimes_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  Writer evd(o.evd);
  Writer fxd(o.fxd);
  writeEvdHeader(evd, o);
  writeFxdHeader(fxd, o);
  Recording rec(o, evd, fxd);
  rec.run();
  evd.close();
  fxd.close();
  std::printf("%s: %llu bytes\n%s: %llu bytes, %lld fixations\nrecording ends at %lld ms\n", o.evd.c_str(),
              static_cast<unsigned long long>(evd.bytes()), o.fxd.c_str(),
              static_cast<unsigned long long>(fxd.bytes()), static_cast<long long>(rec.fixationCount()),
              static_cast<long long>(rec.endTime()));
  return 0;
}
