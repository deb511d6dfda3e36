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

/// Brackets the making of a watched temporary name (the file's create or
/// link): a process ending by a signal on another thread meanwhile waits
/// for it, so that the name it makes is there to be removed; made once the
/// end has begun, it waits for the end instead of making the name.
class MakingTemporaryName {
 public:
  MakingTemporaryName();
  MakingTemporaryName(const MakingTemporaryName&) = delete;
  MakingTemporaryName& operator=(const MakingTemporaryName&) = delete;
  ~MakingTemporaryName();
};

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
