/*
 * Keeps a per-thread stack of folders: each OutputFolder points current at its folder, which
 * inOutputFolder prefixes to relative names, and restores the outer one when destroyed, so nested
 * ones must end in reverse order.
 */
#include "io/output_folder.h"

#include <utility>

namespace ob {
namespace {
thread_local const std::string* current = nullptr;
}  // namespace

OutputFolder::OutputFolder(std::string folder) : folder_(std::move(folder)), outer_(current) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  current = &folder_;
}

OutputFolder::~OutputFolder() { current = outer_; }

std::string inOutputFolder(std::string name) {
  if (current == nullptr || name.empty() || name.front() == '/') return name;
  return *current == "/" ? "/" + name : *current + "/" + name;
}

}  // namespace ob
