// The exclusion rules' options: which fixations and trials to keep. Each
// rule is off unless given; every value is checked here, so that a run
// never starts with a rule it cannot apply as written.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/options_cli.h"
#include "tables/rows.h"

namespace ob {
namespace {

// The longest time a rule takes: a day, as --min-rt.
constexpr std::int64_t kMostMs = 86400000;

// Reads a whole number from 0 to `most` and refuses any character after the digits: "150" gives
// 150, while "-5", "+5", "15ms" and "" are all refused. Texts longer than 12 characters are
// refused before parsing.
bool readWhole(std::string_view s, std::int64_t most, std::int64_t& v) {
  if (s.empty() || s.size() > 12) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size() && v >= 0 && v <= most;
}

// A plain decimal number (no sign, exponent, inf or nan).
bool readDecimal(std::string_view s, double& v) {
  // The character filter keeps signs, exponents and the letters of inf and nan away from
  // from_chars, which must then consume the whole text: "0.5" gives 0.5, while "." and "1.2.3" are
  // refused.
  if (s.empty() || s.size() > 32 || s.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Throws CLI11's ValidationError, which is a ParseError, so parseCommandLine's handler turns the
// message into an error reading of the command line.
[[noreturn]] void refuse(const std::string& option, const std::string& why) {
  throw CLI::ValidationError(option, why);
}

// Whole milliseconds for an MS option, from 0 up to a day; anything else stops the parse and
// reports the option's name and the text given.
std::int64_t milliseconds(const std::string& option, const std::string& text) {
  std::int64_t v = 0;
  if (!readWhole(text, kMostMs, v)) {
    refuse(option, "expected whole milliseconds from 0 to " + std::to_string(kMostMs) + ", not '" + text + "'");
  }
  return v;
}

// A share from 0 to 1 inclusive. readDecimal already rules out negatives, so only values above 1,
// such as "1.5", need the extra check.
double share(const std::string& option, const std::string& text) {
  double v = 0;
  if (!readDecimal(text, v) || v > 1) refuse(option, "expected a share from 0 to 1, e.g. 0.5, not '" + text + "'");
  return v;
}

// Splits the text at its first colon, so "sd:2.5" gives spread "sd" and K 2.5.
RtOutlierRule outlierRule(const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::string_view spread = std::string_view(text).substr(0, colon);
  RtOutlierRule rule;
  const bool known = spread == "sd" || spread == "mad";
  // Refused when the spread is neither sd nor mad, when there is no colon, when K is not a plain
  // decimal, or when K is zero. So "mad:0" is refused, and so is "sd" alone.
  if (!known || colon == std::string::npos || !readDecimal(std::string_view(text).substr(colon + 1), rule.k) ||
      rule.k <= 0) {
    refuse("--rt-outliers", "expected sd:K or mad:K with K a positive number, e.g. sd:2.5, not '" + text + "'");
  }
  // Only sd or mad reach this line, so anything that is not sd is mad.
  rule.spread = spread == "sd" ? RtOutlierRule::Spread::sd : RtOutlierRule::Spread::mad;
  return rule;
}

// RADIUS alone keeps minMs at CenterCheck's default of 100, and "100:150" gives radius 100 and
// minMs 150. With no colon, substr(0, npos) takes the whole text as the radius.
CenterCheck centerCheck(const std::string& text) {
  const std::size_t colon = text.find(':');
  CenterCheck check;
  const std::string_view s(text);
  // The radius is capped at 1 << 20 pixels, and the duration at a day like every other time.
  if (!readWhole(s.substr(0, colon), 1 << 20, check.radiusPx) ||
      (colon != std::string::npos && !readWhole(s.substr(colon + 1), kMostMs, check.minMs))) {
    refuse("--center-check", "expected RADIUS or RADIUS:MS in whole pixels and milliseconds, e.g. 100:150, not '" +
                                 text + "'");
  }
  return check;
}

// X and Y each run from 0 to 1 << 20 pixels. A missing comma, or either half not a whole number,
// is refused, so "960,540" gives (960, 540) and "960" fails.
std::pair<std::int64_t, std::int64_t> centre(const std::string& text) {
  const std::size_t comma = text.find(',');
  std::int64_t x = 0, y = 0;
  const std::string_view s(text);
  if (comma == std::string::npos || !readWhole(s.substr(0, comma), 1 << 20, x) ||
      !readWhole(s.substr(comma + 1), 1 << 20, y)) {
    refuse("--center", "expected X,Y in whole pixels from the top left, e.g. 960,540, not '" + text + "'");
  }
  return {x, y};
}

// ORs together the bits of the comma-separated names found in tables::kQcNames. A name given twice
// sets its bit once, and the first name not in the table stops the parse with the list of known
// names.
std::uint32_t flags(const std::string& text) {
  std::uint32_t bits = 0;
  std::string_view rest(text);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    std::uint32_t bit = 0;
    // Scans the whole table; if a name appears more than once in it, the last entry's flag wins.
    for (const auto& q : tables::kQcNames) {
      if (name == q.name) bit = q.flag;
    }
    if (bit == 0) {
      std::string known;
      for (const auto& q : tables::kQcNames) known += std::string(known.empty() ? "" : ", ") + q.name;
      refuse("--exclude", "'" + std::string(name) + "' is not a qc flag; the flags are " + known);
    }
    bits |= bit;
    // The last name has no comma after it; any other name is followed by one, and the loop goes on
    // with the text past that comma.
    if (comma == std::string_view::npos) return bits;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

// Registers each rule as an option taking one string, whose callback checks the value and stores
// it into o.rules. The callbacks hold references into `o`, which must outlive the parse.
void defineRuleOptions(CLI::App& app, Options& o) {
  Rules& r = o.rules;
  // Every rule takes one value, parsed by its own callback at the moment CLI11 reads it, so a bad
  // value throws from inside app.parse.
  const auto value = [&app](const char* name, const char* type, std::string help, auto&& store) {
    app.add_option_function<std::string>(name, store, std::move(help))->type_name(type);
  };
  value("--fix-min", "MS", "leave fixations shorter than this out of every trial and area metric",
        [&r](const std::string& v) { r.fixMinMs = milliseconds("--fix-min", v); });
  value("--fix-max", "MS", "leave fixations longer than this out of every trial and area metric",
        [&r](const std::string& v) { r.fixMaxMs = milliseconds("--fix-max", v); });
  value("--rt-max", "MS", "flag slow: a first press later than this after the onset",
        [&r](const std::string& v) { r.rtMaxMs = milliseconds("--rt-max", v); });
  value("--rt-outliers", "sd:K|mad:K", "flag rt_outlier: a first press more than K deviations from its key's mean (sd) "
        "or median (mad) in the recording",
        [&r](const std::string& v) { r.rtOutliers = outlierRule(v); });
  value("--center-check", "RADIUS[:MS]", "flag no_center_fixation: no fixation of at least MS (default 100) "
        "lay within RADIUS pixels of the centre during the cross before an image",
        [&r](const std::string& v) { r.centerCheck = centerCheck(v); });
  value("--center", "X,Y", "the centre --center-check uses (default: the middle of the screen)",
        [&r](const std::string& v) { r.center = centre(v); });
  value("--min-coverage", "P", "flag low_coverage: fixations cover less than this share of an image's time",
        [&r](const std::string& v) { r.minCoverage = share("--min-coverage", v); });
  value("--exclude", "FLAGS", "drop trials with any of these qc flags (comma list): keep 0 in the trial table",
        [&r](const std::string& v) { r.excludeFlags = flags(v); });
  value("--max-excluded", "P", "mark a recording excluded when more than this share of its trials is dropped",
        [&r](const std::string& v) { r.maxExcluded = share("--max-excluded", v); });
  // Bounds given the wrong way round would drop every fixation without a word.
  app.final_callback([&r] {
    // Runs after every option is read, so the check holds whichever order --fix-min and --fix-max
    // came in. Equal bounds pass and keep only fixations of exactly that length.
    if (r.fixMinMs && r.fixMaxMs && *r.fixMinMs > *r.fixMaxMs) {
      refuse("--fix-max", std::to_string(*r.fixMaxMs) + " is below --fix-min " + std::to_string(*r.fixMinMs) +
                              ": no fixation would be kept");
    }
  });
}

}  // namespace ob
