// The folder a thread's files go to. A run writes its files under bare
// names, into the working directory; a caller that runs recordings on
// several threads at once (the in-process interface) gives each thread a
// folder of its own instead of changing the process's working directory.
#pragma once

#include <string>

namespace ob {

/// While it lives, the files this thread writes under a relative name (and
/// reads back under that name) lie in `folder` instead of the working directory.
class OutputFolder {
 public:
  explicit OutputFolder(std::string folder);
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

 private:
  std::string folder_;
  const std::string* outer_;
};

/// `name` within this thread's output folder; as given without one, or when absolute.
std::string inOutputFolder(std::string name);

}  // namespace ob
