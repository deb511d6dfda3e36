// The study's progress line on standard error: redrawn in place on a
// terminal, a single closing line otherwise, nothing with --quiet.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace ob::study {

/// Counts shown by the progress line.
struct Counts {
  std::size_t total = 0, done = 0, failed = 0, running = 0, interrupted = 0;
  std::size_t skipped = 0;  ///< files named like exports but not paired: done, not recordings
  std::size_t warned = 0;   ///< recordings that gave at least one warning
  std::size_t excluded = 0; ///< ok recordings with more than --max-excluded of their trials dropped
};

/// Draws the progress of a study on `err`.
class Progress {
 public:
  Progress(std::FILE* err, bool quiet);
  /// Redraws the line, at most a few times a second (terminal only).
  void update(const Counts& c);
  /// Clears the line before other text is printed on `err`.
  void clear();
  /// The closing line.
  void finish(const Counts& c);

 private:
  double elapsed() const;
  std::FILE* err_;
  bool quiet_;
  bool tty_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace ob::study
