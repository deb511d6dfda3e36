/*
 * Builds the frame shared by the report pages: the document head with one style sheet, small text
 * helpers for counts, trial lists and key colours, and plot panels. StimulusSet turns image names
 * into CSS classes whose background is the stimulus embedded as a data URI. Each name is looked up
 * through sharedStimulus at most once per set. A found stimulus adds a rule to style_, which the
 * caller hands to pageStart as extraStyle, while a failure is kept in refused_ or missing_ for
 * notes. panel then lays a plot's SVG over such a class.
 */
#include "report/html.h"

#include <cstdio>
#include <memory>

#include "report/stimulus_cache.h"
#include "report/svg.h"

namespace ob::report::detail {
namespace {

// pageStart appends extraStyle after this sheet, so the stimulus class rules come later in the
// cascade.
constexpr const char* kStyle = R"(
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:#222;margin:0 auto;padding:16px 20px 40px;max-width:1320px;background:#fff}
h1{font-size:22px;margin:4px 0 12px}h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid #ddd;padding-bottom:4px}
table{border-collapse:collapse;margin:6px 0 12px}td,th{border:1px solid #ddd;padding:3px 8px;text-align:left;vertical-align:top}
th{background:#f4f4f4;font-weight:600}td.n{text-align:right;font-variant-numeric:tabular-nums}
pre{background:#f7f7f7;border:1px solid #e4e4e4;padding:8px 10px;overflow-x:auto;margin:6px 0 12px}
code{word-break:break-all}.note{color:#555;font-size:13px}.warn{color:#9a3b00}tr.excluded td{background:#fdecea}
.plots{display:flex;flex-wrap:wrap;gap:12px}.plots>svg{width:620px;max-width:100%;height:auto;border:1px solid #eee}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(300px,1fr));gap:12px}
.grid.big{grid-template-columns:repeat(auto-fill,minmax(380px,1fr))}
figure{margin:0}figcaption{font-size:12px;color:#333;margin:2px 0 4px;overflow-wrap:anywhere}
.area{position:relative;background-color:#e9e9e9;background-size:100% 100%;border:1px solid #bbb}
.area>svg{position:absolute;inset:0;width:100%;height:100%;display:block}
.flag{display:inline-block;background:#fde3cf;color:#7a2e00;border-radius:3px;padding:0 4px;margin-right:3px;font-size:11px}
svg text{font:11px system-ui,sans-serif;fill:#333}svg .ti{font-size:13px;font-weight:600}
svg .ax path{stroke:#666;fill:none}svg .mk{stroke:#d62728;stroke-width:2;stroke-dasharray:5 3}svg .mkt{fill:#d62728}
svg .sl{fill:none;stroke:#1f5fbf;stroke-width:2;stroke-opacity:.8;vector-effect:non-scaling-stroke}
svg .fx circle{fill:#ffd23f;fill-opacity:.6;stroke:#1f3f8f;stroke-width:1.5;vector-effect:non-scaling-stroke}
svg .fx .off{fill:#d62728;stroke:#fff;stroke-width:1;vector-effect:non-scaling-stroke}
svg .fn text{font-size:inherit;fill:#000;text-anchor:middle;font-weight:600;paint-order:stroke;stroke:#fff}
svg .bx path,svg .bx rect{stroke:#1f3f8f;fill:#c9d8f2;stroke-width:1.5}svg .bx .md{stroke:#d62728;stroke-width:2.5}
svg text.np{fill:#777;font-style:italic}svg.scale{display:block;width:380px;max-width:100%;height:auto;margin:4px 0 8px}
)";

}  // namespace

// The title is escaped, but extraStyle is inserted as given.
std::string pageStart(const std::string& title, const std::string& extraStyle) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         escape(title) + "</title>\n<style>" + kStyle + extraStyle + "</style>\n</head>\n<body>\n";
}

std::string pageEnd() { return "</body>\n</html>\n"; }

// The index wraps modulo the eight colours, so key 8 gets the same colour as key 0.
std::string keyColour(std::size_t i) {
  static constexpr const char* kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd",
                                             "#8c564b", "#e377c2", "#17becf", "#bcbd22"};
  return kColours[i % std::size(kColours)];
}

std::string count(std::int64_t n) { return std::to_string(n); }

// For example, trials {3, 7} with total 5 give "3, 7 and 3 more". When total is not above the
// list's size, nothing is added.
std::string trialList(const std::vector<std::int64_t>& trials, std::int64_t total) {
  std::string out;
  for (std::int64_t t : trials) out += (out.empty() ? "" : ", ") + std::to_string(t);
  const std::int64_t more = total - static_cast<std::int64_t>(trials.size());
  if (more > 0) out += " and " + count(more) + " more";
  return out;
}

std::string StimulusSet::classFor(const std::string& image) {
  if (dir_.empty()) return {};
  if (auto it = classes_.find(image); it != classes_.end()) return it->second;
  // A name that already failed returns "" without asking sharedStimulus again.
  if (missing_.count(image) != 0 || refused_.count(image) != 0) return {};
  const std::shared_ptr<const Stimulus> s = sharedStimulus(dir_, image, maxWidth_);
  // An empty data URI means no usable stimulus. The refused flag decides which map keeps the
  // reason.
  if (s->dataUri.empty()) {
    (s->refused ? refused_ : missing_).emplace(image, s->problem);
    return {};
  }
  // The class is "s" followed by the number of classes handed out before: the first image gets
  // "s0", the next "s1".
  std::string cls = std::to_string(classes_.size());
  cls.insert(cls.begin(), 's');
  classes_.emplace(image, cls);
  style_ += "." + cls + "{background-image:url(\"" + s->dataUri + "\")";
  // centred_ is true only for a positive area, so the divisions below are safe from zero. For
  // example, an 800 x 600 stimulus on a 1600 x 1200 area gives a background size of 50.000%
  // 50.000%.
  if (centred_) {
    // Percentages of the area, so that the page scales as a whole.
    char size[96];
    std::snprintf(size, sizeof size, ";background-size:%.3f%% %.3f%%;background-position:center;background-repeat:no-repeat",
                  100.0 * s->nativeWidth / area_.width, 100.0 * s->nativeHeight / area_.height);
    style_ += size;
  }
  style_ += "}\n";
  return cls;
}

std::string StimulusSet::style() const { return style_; }

std::string StimulusSet::placement() const {
  return centred_ ? "stimulus at its own size, centred (--stimulus-placement center)"
                  : "stimulus stretched over the whole plotting area (--stimulus-placement stretch)";
}

std::string StimulusSet::notes() const {
  // The limits come from kMaxStimulusFileBytes shifted to whole MiB and kMaxStimulusPixels in
  // whole millions.
  std::string out = "<li>Placement: " + placement() + ".</li>\n<li>Stimuli are embedded scaled to " + std::to_string(maxWidth_) +
                    " pixels wide; files of more than " + std::to_string(kMaxStimulusFileBytes >> 20) +
                    " MB or images of more than " + std::to_string(kMaxStimulusPixels / 1000000) +
                    " million pixels are not decoded.</li>\n";
  // Refused names come first, with the warn class, then the missing ones. Each map lists its names
  // in sorted order.
  for (const auto& [image, why] : refused_) {
    out += "<li class=\"warn\">Stimulus name <code>" + escape(image) + "</code> " + escape(why) +
           "; not opened, drawn without background.</li>\n";
  }
  for (const auto& [image, why] : missing_) {
    out += "<li>No stimulus for <code>" + escape(image) + "</code> (" + escape(why) + "): drawn without background.</li>\n";
  }
  return out;
}

std::string panel(const std::string& stimulusClass, const std::string& svg, const std::string& caption, int width,
                  int height, const std::string& placement) {
  // The aspect ratio keeps the box at width/height as the page scales. The placement note is added
  // only when both a stimulus class and placement text are present.
  return "<figure><figcaption>" + caption + "</figcaption><div class=\"area" +
         (stimulusClass.empty() ? "" : " " + stimulusClass) + "\" style=\"aspect-ratio:" + std::to_string(width) + "/" +
         std::to_string(height) + "\">" + svg + "</div>" +
         (stimulusClass.empty() || placement.empty() ? "" : "<p class=\"note place\">" + escape(placement) + "</p>") +
         "</figure>\n";
}

}  // namespace ob::report::detail
