#include "io/written_files.h"

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>

namespace ob {
namespace {

std::mutex lock;
std::set<std::string>* collected = nullptr;  // guarded by lock
// Whether a collection runs: a run without one pays a load, not a lock.
std::atomic<bool> collecting{false};

}  // namespace

WrittenFiles::WrittenFiles() {
  std::lock_guard guard(lock);
  if (collected != nullptr) throw std::logic_error("a second WrittenFiles while one lives");
  collected = new std::set<std::string>();
  collecting.store(true);
}

WrittenFiles::~WrittenFiles() {
  std::lock_guard guard(lock);
  collecting.store(false);
  delete collected;
  collected = nullptr;
}

std::vector<std::string> WrittenFiles::names() const {
  std::lock_guard guard(lock);
  return {collected->begin(), collected->end()};
}

namespace detail {

void noteWritten(const std::string& name) {
  if (!collecting.load(std::memory_order_relaxed)) return;
  std::lock_guard guard(lock);
  if (collected != nullptr) collected->insert(name);
}

}  // namespace detail
}  // namespace ob
