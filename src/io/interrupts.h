// What an interrupted run leaves: nothing. SIGINT, SIGTERM and SIGHUP (a
// terminal closed, a scheduler's time limit, Ctrl-C) remove the temporary
// files the run has under a name, then end the run by the same signal, so
// that the shell reports 130, 143 or 129 and a script or scheduler sees the
// interruption. SIGXFSZ is ignored: a file past `ulimit -f` then fails its
// write with EFBIG and the run ends with the usual write error.
#pragma once

#include <string>

namespace ob {

/// Installs the handlers; a signal ignored when the run started (nohup) stays ignored.
void installInterruptHandlers();

/// Installs `handler` for SIGINT, SIGTERM and SIGHUP, each blocking the others
/// while it runs; a signal ignored when the process started stays ignored.
void installStopHandlers(void (*handler)(int));

/// Asks every run of this process to stop at its next written block (a
/// study's own handlers do this instead of ending the process at once).
void requestStop();
/// Whether a stop was asked for.
bool stopRequested();
/// Whether an output file written on this thread stops here (throws Interrupted).
bool stopAppliesHere();

/// While it lives, output files on this thread are written to their end
/// even after a stop was asked for: a stopped study's closing files.
class WritingThroughStop {
 public:
  WritingThroughStop();
  WritingThroughStop(const WritingThroughStop&) = delete;
  WritingThroughStop& operator=(const WritingThroughStop&) = delete;
  ~WritingThroughStop();
};

/// Removes every watched temporary name and ends the process by `sig`;
/// async-signal-safe (a handler's last step). Returns only in a host that
/// keeps its process (see endProcessNow).
void endByInterrupt(int sig);

/// What a run asked to stop throws from its output file.
struct Interrupted {};

/// A temporary file name, relative to the directory `dirFd`, removed by the
/// handlers while this lives; any number may live at once.
class TemporaryName {
 public:
  TemporaryName(int dirFd, const std::string& name);
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName();

 private:
  void* slot_;  // its place in the handlers' registry
};

}  // namespace ob
