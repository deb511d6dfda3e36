/*
 * Writes a study's progress to a stream. update redraws one line in place, only on a terminal and
 * at most every 200 ms; clear erases it before other output. finish always prints a summary line
 * unless quiet. drawn_ records whether a line is on screen.
 */
#include "study/progress.h"

#include <unistd.h>

namespace ob::study {

Progress::Progress(std::FILE* err, bool quiet)
    : err_(err), quiet_(quiet), tty_(::isatty(::fileno(err)) == 1), start_(std::chrono::steady_clock::now()) {}

double Progress::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::update(const Counts& c) {
  if (quiet_ || !tty_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first draw always happens; later ones are throttled.
  if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  const double t = elapsed();
  char left[48] = "";
  if (c.done > 0 && c.done < c.total) {
    // The estimate scales the elapsed time by the recordings left: 10 s for 4 of 10 done gives 15
    // s left.
    std::snprintf(left, sizeof left, ", about %.0f s left", t / static_cast<double>(c.done) * static_cast<double>(c.total - c.done));
  }
  // "\r\x1b[2K" returns to the start of the line and erases it (ANSI), so each redraw replaces the
  // last.
  std::fprintf(err_, "\r\x1b[2KOBparser study: %zu/%zu done, %zu failed, %zu running, %.1f s%s", c.done, c.total,
               c.failed, c.running, t, left);
  std::fflush(err_);
  drawn_ = true;
}

void Progress::clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[2K", err_);
  drawn_ = false;
}

void Progress::finish(const Counts& c) {
  clear();
  if (quiet_) return;
  // Recordings never started count as interrupted too.
  const std::size_t interrupted = c.interrupted + (c.total - c.done);
  std::string tail;
  if (interrupted > 0) tail += ", " + std::to_string(interrupted) + " interrupted";
  if (c.excluded > 0) tail += ", " + std::to_string(c.excluded) + " excluded (too many trials dropped)";
  if (c.warned > 0) tail += ", " + std::to_string(c.warned) + " with warnings (see their logs)";
  if (c.skipped > 0) tail += ", " + std::to_string(c.skipped) + " file" + (c.skipped == 1 ? "" : "s") + " skipped";
  // Skipped files count in total and done but are no recordings. Total 10, done 10, failed 1 and
  // skipped 2 gives 8 recordings and 7 ok.
  const std::size_t recordings = c.total - c.skipped;
  std::fprintf(err_, "OBparser study: %zu recording%s in %.1f s: %zu ok, %zu failed%s\n", recordings,
               recordings == 1 ? "" : "s", elapsed(), c.done - c.failed - c.interrupted - c.skipped, c.failed,
               tail.c_str());
  std::fflush(err_);
}

}  // namespace ob::study
