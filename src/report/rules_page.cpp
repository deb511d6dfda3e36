// The page's account of which trials the run keeps: the rules in effect, as
// they would be given on the command line, and the trials each exclusion
// reason drops.
#include <cstdio>

#include "report/html.h"
#include "report/svg.h"
#include "report/state.h"

namespace ob::report::detail {
namespace {

// A number as given: no trailing zeros ("0.25", "3", "1e-06").
std::string number(double v) {
  // "%g" keeps at most six significant digits and drops trailing zeros, so 0.5 prints "0.5" and
  // 0.123456789 prints "0.123457".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The option is escaped but the meaning goes in as is, because callers pass meanings that already
// hold flag() markup.
std::string rule(const std::string& option, const std::string& meaning) {
  return "<tr><td><code>" + escape(option) + "</code></td><td>" + meaning + "</td></tr>\n";
}

// The name goes in unescaped; every caller here passes a literal or a name from flagName().
std::string flag(const char* name) { return "<span class=\"flag\">" + std::string(name) + "</span>"; }

// Empty when whole is zero or less, so a recording without trials shows a blank share instead of
// dividing by zero; 3 of 40 gives "7.5 %".
std::string percentOf(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + " %" : "";
}

}  // namespace

// Compares the one-bit mask 1 << bit with each named flag; a bit no name matches still prints, as
// "flag 5" for bit 5.
std::string flagName(std::size_t bit) {
  for (const auto& f : tables::kQcNames) {
    if (f.flag == (1u << bit)) return f.name;
  }
  return "flag " + std::to_string(bit);
}

// --min-rt always gets a row, every other option only when the run set it, and the rows keep this
// fixed order.
std::string rulesSection(const RecordingState& s) {
  const Rules& r = s.info.rules;
  std::string out = "<h2>Rules in effect</h2>\n<table id=\"rules\"><tr><th>option</th><th>what it does</th></tr>\n";
  out += rule("--min-rt " + std::to_string(s.info.minRtMs),
              "a first press earlier than " + std::to_string(s.info.minRtMs) + " ms after the image's onset is " +
                  flag("anticipatory") + (s.info.minRtMs == kDefaultMinRtMs ? " (the default)" : ""));
  if (r.fixMinMs) {
    out += rule("--fix-min " + std::to_string(*r.fixMinMs),
                "fixations shorter than " + std::to_string(*r.fixMinMs) + " ms are left out of every trial and area metric");
  }
  if (r.fixMaxMs) {
    out += rule("--fix-max " + std::to_string(*r.fixMaxMs),
                "fixations longer than " + std::to_string(*r.fixMaxMs) + " ms are left out of every trial and area metric");
  }
  if (r.rtMaxMs) {
    out += rule("--rt-max " + std::to_string(*r.rtMaxMs),
                "a first press later than " + std::to_string(*r.rtMaxMs) + " ms after the image's onset is " + flag("slow"));
  }
  if (r.rtOutliers) {
    // Any spread other than sd is shown as mad.
    const bool sd = r.rtOutliers->spread == RtOutlierRule::Spread::sd;
    out += rule(std::string("--rt-outliers ") + (sd ? "sd:" : "mad:") + number(r.rtOutliers->k),
                "a first press's response time more than " + number(r.rtOutliers->k) +
                    (sd ? " standard deviations from the recording's mean" : " median absolute deviations from the recording's median") +
                    " for its key is " + flag("rt_outlier"));
  }
  if (r.centerCheck) {
    // With --center given, the check's text names that point; --center also gets its own row
    // below.
    const std::string centre = r.center ? "(" + std::to_string(r.center->first) + ", " + std::to_string(r.center->second) + ")"
                                        : std::string("the screen's centre");
    out += rule("--center-check " + std::to_string(r.centerCheck->radiusPx) + ":" + std::to_string(r.centerCheck->minMs),
                "a trial without a fixation of at least " + std::to_string(r.centerCheck->minMs) + " ms within " +
                    std::to_string(r.centerCheck->radiusPx) + " px of " + centre + " during the cross before its image is " +
                    flag("no_center_fixation"));
  }
  if (r.center) out += rule("--center " + std::to_string(r.center->first) + "," + std::to_string(r.center->second), "the centre the check measures from");
  if (r.minCoverage) {
    out += rule("--min-coverage " + number(*r.minCoverage),
                "a trial whose image-phase fixations cover less than " + number(*r.minCoverage) + " of the image's shown time is " +
                    flag("low_coverage"));
  }
  if (r.excludeFlags != 0) {
    // `names` is the comma-joined list as the option would take it, `shown` the same flags as
    // marked-up spans; two set bits give "a,b" and two spans joined by " or ".
    std::string names, shown;
    // Bits are read lowest first, so the flags are listed in bit order.
    for (std::size_t bit = 0; bit < 32; ++bit) {
      if (((r.excludeFlags >> bit) & 1u) == 0) continue;
      // Appended piece by piece: a literal + std::string here sets off a false -Wrestrict in g++ 12.
      if (!names.empty()) names += ',';
      names += flagName(bit);
      if (!shown.empty()) shown += " or ";
      shown += flag(flagName(bit).c_str());
    }
    out += rule("--exclude " + names, "a trial flagged " + shown + " is excluded (its <code>keep</code> is 0)");
  }
  if (r.maxExcluded) {
    out += rule("--max-excluded " + number(*r.maxExcluded),
                "a recording with more than " + number(*r.maxExcluded) + " of its trials excluded is itself excluded");
  }
  return out + "</table>\n";
}

std::string exclusionSection(const RecordingState& s) {
  const Rules& r = s.info.rules;
  std::string out = "<h2>Excluded trials</h2>\n";
  // Without exclusion flags there is no table, and no recording-excluded note, which needs
  // excludeFlags anyway.
  if (r.excludeFlags == 0) return out + "<p id=\"exclusion\">Every trial is kept: no flag excludes one (--exclude).</p>\n";
  out += "<table id=\"exclusion\"><tr><th>reason</th><th>trials</th><th>share</th></tr>\n";
  for (std::size_t bit = 0; bit < 32; ++bit) {
    if (((r.excludeFlags >> bit) & 1u) == 0) continue;
    const std::string name = flagName(bit);
    // Each share is of all the recording's trials, not of the excluded ones.
    out += "<tr><td>" + flag(name.c_str()) + "</td><td class=\"n\" id=\"excluded-" + name + "\">" + count(s.excludedBy[bit]) +
           "</td><td class=\"n\">" + percentOf(s.excludedBy[bit], s.trials) + "</td></tr>\n";
  }
  out += "<tr><th>excluded, any reason</th><td class=\"n\" id=\"excluded\">" + count(s.excludedTrials) + "</td><td class=\"n\">" +
         percentOf(s.excludedTrials, s.trials) + "</td></tr>\n";
  // Kept is trials minus excluded; 40 trials with 6 excluded shows 34 and "85.0 %".
  out += "<tr><th>kept</th><td class=\"n\" id=\"kept\">" + count(s.trials - s.excludedTrials) + "</td><td class=\"n\">" +
         percentOf(s.trials - s.excludedTrials, s.trials) + "</td></tr>\n</table>\n";
  out += "<p class=\"note\">A trial may have several reasons: the reasons' trials can add up to more than those excluded.</p>\n";
  // recordingExcluded() is only true when --max-excluded was given, so maxExcluded below holds a
  // value.
  if (s.recordingExcluded()) {
    out += "<p class=\"warn\" id=\"recording-excluded\">This recording is excluded: " + percentOf(s.excludedTrials, s.trials) +
           " of its trials are, more than --max-excluded " + number(*r.maxExcluded) + " allows.</p>\n";
  }
  return out;
}

}  // namespace ob::report::detail
