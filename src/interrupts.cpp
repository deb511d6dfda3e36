#include "interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace ob {
namespace {

// The handler may run on any thread at any moment, so the names live in
// fixed slots that it reads without locks or allocation.
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 a live name
  int dirFd = -1;
  char name[256] = {};
};

constexpr int kSlots = 64;
Slot slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: unlinkat, sigprocmask, signal, raise, _exit.
void onInterrupt(int sig) {
  const int savedErrno = errno;
  for (Slot& s : slots) {
    if (s.state.load(std::memory_order_acquire) == 2) ::unlinkat(s.dirFd, s.name, 0);
  }
  // End by the signal itself rather than by an exit status, so that a
  // calling shell or scheduler knows the run was interrupted.
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  errno = savedErrno;
  ::_exit(128 + sig);
}

}  // namespace

void installInterruptHandlers() {
  for (const int sig : kSignals) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    for (const int other : kSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

namespace {
std::atomic<bool> stopAsked{false};
}  // namespace

void requestStop() { stopAsked.store(true, std::memory_order_relaxed); }

bool stopRequested() { return stopAsked.load(std::memory_order_relaxed); }

TemporaryName::TemporaryName(int dirFd, const std::string& name) {
  if (name.size() >= sizeof Slot::name) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    slots[i].dirFd = dirFd;
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    slots[i].state.store(2, std::memory_order_release);
    slot_ = i;
    return;
  }
}

TemporaryName::~TemporaryName() {
  if (slot_ >= 0) slots[slot_].state.store(0, std::memory_order_release);
}

}  // namespace ob
