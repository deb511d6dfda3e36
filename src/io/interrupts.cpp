#include "io/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "io/standard_streams.h"

namespace ob {
namespace {

// The handler may run on any thread at any moment, so the names live in
// slots that it reads without locks or allocation. A slot's version is odd
// while its owner changes it: the handler copies a name between two equal
// even readings of the version, so that it never removes a name half
// written over another. The slots come in blocks chained for good: a run
// holding more names than one block adds another, and the handler walks
// them all.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uint32_t> version{0};
  std::atomic<bool> live{false};
  std::atomic<int> dirFd{-1};
  std::atomic<char> name[256] = {};
};

struct Block {
  static constexpr int kSlots = 64;
  Slot slots[kSlots];
  std::atomic<Block*> next{nullptr};
};

Block firstBlock;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<Block*>::is_always_lock_free && std::atomic<char>::is_always_lock_free,
              "the handler reads the slots without locks");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A handler ending the process, and the threads making a temporary name at
// this moment: each side sets its own before it reads the other's, so that
// either the handler waits for the maker or the maker sees the end.
std::atomic<bool> ending{false};
std::atomic<int> making{0};

// Waits, for at most 200 ms, for the names being made on other threads
// (the handler's own thread may be one of them: it cannot wait for itself).
void awaitMakers() {
  struct timespec step {0, 1000000};
  for (int i = 0; i < 200 && making.load() != 0; ++i) ::nanosleep(&step, nullptr);
}

// Only async-signal-safe calls: unlinkat.
void removeWatched() {
  for (Block* b = &firstBlock; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
    for (Slot& s : b->slots) {
      const std::uint32_t before = s.version.load(std::memory_order_acquire);
      if ((before & 1) != 0 || !s.live.load(std::memory_order_relaxed)) continue;
      char name[sizeof s.name];
      for (std::size_t i = 0; i < sizeof name; ++i) name[i] = s.name[i].load(std::memory_order_relaxed);
      name[sizeof name - 1] = '\0';
      const int dirFd = s.dirFd.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (s.version.load(std::memory_order_relaxed) == before) ::unlinkat(dirFd, name, 0);
    }
  }
}

void onInterrupt(int sig) { endByInterrupt(sig); }

// A free slot, claimed; a new block when every slot is taken.
Slot* claimSlot() {
  for (Block* b = &firstBlock;;) {
    for (Slot& s : b->slots) {
      bool expected = false;
      if (!s.taken.load(std::memory_order_relaxed) &&
          s.taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        return &s;
      }
    }
    Block* next = b->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      // Kept for the life of the process: the handler may be walking it.
      auto* added = new Block;
      if (b->next.compare_exchange_strong(next, added, std::memory_order_acq_rel)) {
        next = added;
      } else {
        delete added;  // another thread chained one first; `next` is that one
      }
    }
    b = next;
  }
}

// Marks a change of the slot for the handler: odd while it lasts.
void beginChange(Slot& s) {
  s.version.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}
void endChange(Slot& s) { s.version.fetch_add(1, std::memory_order_release); }

}  // namespace

void endByInterrupt(int sig) {
  const int savedErrno = errno;
  ending.store(true);
  awaitMakers();
  removeWatched();
  // End by the signal itself rather than by an exit status, so that a
  // calling shell or scheduler knows the run was interrupted.
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  errno = savedErrno;
  endProcessNow(128 + sig);
}

MakingTemporaryName::MakingTemporaryName() {
  making.fetch_add(1);
  if (!ending.load()) return;
  // The process is ending: its handler removes what exists, and this thread
  // ends with it before it makes anything.
  making.fetch_sub(1);
  for (;;) ::pause();
}

MakingTemporaryName::~MakingTemporaryName() { making.fetch_sub(1); }

void installStopHandlers(void (*handler)(int)) {
  for (const int sig : kSignals) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (const int other : kSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

void installInterruptHandlers() {
  installStopHandlers(onInterrupt);
  std::signal(SIGXFSZ, SIG_IGN);
}

namespace {
std::atomic<bool> stopAsked{false};
thread_local int stopSuspended = 0;
}  // namespace

void requestStop() { stopAsked.store(true, std::memory_order_relaxed); }

bool stopRequested() { return stopAsked.load(std::memory_order_relaxed); }

bool stopAppliesHere() { return stopSuspended == 0 && stopRequested(); }

WritingThroughStop::WritingThroughStop() { ++stopSuspended; }
WritingThroughStop::~WritingThroughStop() { --stopSuspended; }

TemporaryName::TemporaryName(int dirFd, const std::string& name) {
  if (name.size() >= sizeof Slot::name) throw std::length_error("temporary name too long: " + name);
  Slot* s = claimSlot();
  beginChange(*s);
  s->dirFd.store(dirFd, std::memory_order_relaxed);
  for (std::size_t i = 0; i <= name.size(); ++i) s->name[i].store(name.c_str()[i], std::memory_order_relaxed);
  s->live.store(true, std::memory_order_relaxed);
  endChange(*s);
  slot_ = s;
}

TemporaryName::~TemporaryName() {
  Slot* s = static_cast<Slot*>(slot_);
  beginChange(*s);
  s->live.store(false, std::memory_order_relaxed);
  endChange(*s);
  s->taken.store(false, std::memory_order_release);
}

}  // namespace ob
