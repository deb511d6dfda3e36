// The page frame shared by the recording and the study pages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "report/raster.h"
#include "report/report.h"

namespace ob::report::detail {

/// The document up to and including <body>, with the common style and
/// `extraStyle` (stimulus classes).
std::string pageStart(const std::string& title, const std::string& extraStyle);
/// Closes the document.
std::string pageEnd();

/// Colour of the i-th response key; grey for keys that are not response keys.
std::string keyColour(std::size_t i);

/// `n` in plain digits, as the tables write it (copyable into a script).
std::string count(std::int64_t n);
/// A list of trial numbers, capped, with "and N more".
std::string trialList(const std::vector<std::int64_t>& trials, std::int64_t total);

/// The table of the areas of interest per image name: a recording's
/// (`pooled` false) or a study's, with the recordings pooled into each row.
std::string areasSection(const std::vector<aoi::ImageFigures>& figures, bool pooled, int maxRows);

/// The stimuli of the image names drawn, loaded once each: CSS classes
/// giving each found stimulus as a background.
class StimulusSet {
 public:
  /// `centred`: each stimulus at its own size in pixels, centred on an
  /// `area` (the screen); else stretched over the whole area.
  StimulusSet(std::string dir, int maxWidth, bool centred = false, Screen area = {})
      : dir_(std::move(dir)), maxWidth_(maxWidth), centred_(centred && area.width > 0 && area.height > 0), area_(area) {}
  /// The CSS class that draws `image` as background ("" when none).
  std::string classFor(const std::string& image);
  /// The style rules of the classes handed out.
  std::string style() const;
  /// Image names without a stimulus, with why (empty without a folder).
  const std::map<std::string, std::string>& missing() const { return missing_; }
  /// Image names that lead outside the folder, with why; never opened.
  const std::map<std::string, std::string>& refused() const { return refused_; }
  bool enabled() const { return !dir_.empty(); }
  /// The page's notes on the stimuli: the scaling, the names refused and
  /// those without a usable file.
  std::string notes() const;
  /// How the stimuli are placed, said beside each plot drawn over one.
  std::string placement() const;

 private:
  std::string dir_;
  int maxWidth_;
  bool centred_;
  Screen area_;
  std::map<std::string, std::string> classes_;
  std::map<std::string, std::string> missing_;
  std::map<std::string, std::string> refused_;
  std::string style_;
};

/// A panel of a plot grid: a caption over the plot, the stimulus as its
/// background when there is one.
/// `placement` (StimulusSet::placement) is said under the plot when a
/// stimulus is drawn.
std::string panel(const std::string& stimulusClass, const std::string& svg, const std::string& caption, int width,
                  int height, const std::string& placement = {});

}  // namespace ob::report::detail
