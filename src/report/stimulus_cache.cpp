#include "report/stimulus_cache.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include "report/stimulus_file.h"

namespace ob::report {
namespace {

Stimulus load(const std::string& dir, const std::string& image, int maxWidth) {
  OpenedStimulus o = openStimulus(dir, image);
  const std::string base = std::filesystem::path(image).filename().string();
  if ((o.how == StimulusOpen::refused || o.how == StimulusOpen::notFound) && !base.empty() && base != image &&
      stimulusNameStaysInside(base)) {
    OpenedStimulus byBase = openStimulus(dir, base);
    // A refused name stays refused when its last part is not there either,
    // which says nothing about the file it named.
    if (byBase.how != StimulusOpen::notFound || o.how != StimulusOpen::refused) o = std::move(byBase);
  }
  Stimulus s;
  if (o.how != StimulusOpen::opened) {
    s.problem = o.problem;
    s.refused = o.how == StimulusOpen::refused;
    return s;
  }
  std::string bytes;
  if (!readStimulus(o.fd, kMaxStimulusFileBytes, bytes, s.problem)) return s;
  return decodeStimulus(bytes, maxWidth);
}

// The working directory the program started in, taken before main: a
// study works inside its output folder, while a relative --stimuli folder
// means one seen from where the command is given.
const std::string startDir = [] {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}();

std::string resolved(const std::string& dir) {
  if (dir.empty() || dir.front() == '/' || startDir.empty()) return dir;
  return startDir + "/" + dir;
}

struct Entry {
  std::once_flag once;
  std::shared_ptr<const Stimulus> stimulus;
};

}  // namespace

std::shared_ptr<const Stimulus> sharedStimulus(const std::string& dir, const std::string& image, int maxWidth) {
  static std::mutex m;
  static std::map<std::tuple<std::string, std::string, int>, std::shared_ptr<Entry>> entries;
  std::shared_ptr<Entry> e;
  {
    std::lock_guard lock(m);
    std::shared_ptr<Entry>& slot = entries[{dir, image, maxWidth}];
    if (!slot) slot = std::make_shared<Entry>();
    e = slot;
  }
  // Outside the lock: other stimuli load meanwhile; callers of this one wait.
  std::call_once(e->once, [&] { e->stimulus = std::make_shared<const Stimulus>(load(resolved(dir), image, maxWidth)); });
  return e->stimulus;
}

}  // namespace ob::report
