// The names of the files put in place while a WrittenFiles lives: what a
// study wrote, so that it can tell its own files from any other in its folder.
#pragma once

#include <string>
#include <vector>

namespace ob {

/// Collects the name of every file an OutputFile puts in place, on any thread, while it lives (one at a time).
class WrittenFiles {
 public:
  WrittenFiles();
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;
  ~WrittenFiles();

  /// The names as the writers gave them, sorted, each once.
  std::vector<std::string> names() const;
};

namespace detail {
/// Notes that the file `name` was put in place; nothing while no WrittenFiles lives.
void noteWritten(const std::string& name);
}  // namespace detail

}  // namespace ob
