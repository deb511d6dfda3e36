/*
 * Builds the advisory text about the keys and viewTime arguments. argumentWarnings asks each check
 * in a fixed order (swapped arguments, viewTime, empty keys, white space in keys, repeated keys).
 * Each check returns either nothing or whole "Warning: ...\n" lines, so the pieces simply
 * concatenate. warnAboutArguments prints the result only when something applies.
 */
#include "advice/argument_warnings.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "run/view_time.h"

namespace ob::advice {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

// An optional sign and decimal digits, nothing else: a whole number as
// written.
bool wholeNumber(std::string_view s) {
  // Only one sign is dropped, so "--3" and "+-3" fail the digit test. A bare "+" leaves an empty
  // string and fails as well.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Built by appending: operator+ on a one-character literal sets off a false
// -Wrestrict in g++ 12.
std::string quoted(std::string_view s) {
  std::string q(1, '\'');
  q.append(s);
  q += '\'';
  return q;
}

// "1", "1 and 3", "1, 3 and 5".
std::string listed(const std::vector<std::size_t>& at) {
  std::string text;
  for (std::size_t k = 0; k < at.size(); ++k) {
    // The separator depends on whether this is the last item. For {1, 3, 5}, k = 1 adds ", " and k
    // = 2 adds " and ".
    if (k > 0) text += k + 1 == at.size() ? " and " : ", ";
    text += std::to_string(at[k]);
  }
  return text;
}

std::string viewTimeWarning(std::string_view viewTime) {
  // Nothing when it does not fit 32 bits: the run stops with an error of its own.
  const std::optional<std::int32_t> value = readViewTime(viewTime);
  if (!value) return {};
  const std::string late = " so every key press after its image's onset counts as late (scored 10 more).";
  // Here readViewTime accepted text that is not plain digits. The message shows the value it
  // produced, and adds the late-press note only when that value is 0 or below.
  if (!wholeNumber(viewTime)) {
    return "Warning: viewTime " + quoted(viewTime) + " is not a whole number of seconds; it is read as " +
           std::to_string(*value) + (*value <= 0 ? "," + late : ".") + "\n";
  }
  // Only whole numbers reach this point. "-3" warns, while "0" passes silently.
  if (*value < 0) return "Warning: viewTime " + quoted(viewTime) + " is negative," + late + "\n";
  return {};
}

std::string spaceWarning(std::string_view keys) {
  if (keys.find_first_of(kSpace) == std::string_view::npos) return {};
  std::string scores;
  // White space is skipped but still uses up its position as a score. For keys "a b" the message
  // reads "a = 0, b = 2".
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (kSpace.find(keys[i]) != std::string_view::npos) continue;
    scores += (scores.empty() ? "" : ", ") + std::string(1, keys[i]) + " = " + std::to_string(i);
  }
  return "Warning: keys " + quoted(keys) +
         " hold white space, which no key press is; it takes a position all the same, so the keys score " +
         (scores.empty() ? "nothing" : scores) + ".\n";
}

std::string repeatWarnings(std::string_view keys) {
  std::string text;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const char key = keys[i];
    // Skips white space and any occurrence after a key's first, so each repeated key is reported
    // once. For "abca": at i = 0, 'a' is found at {0, 3} and scores 3; at i = 3, 'a' is skipped
    // because its first position is 0.
    if (kSpace.find(key) != std::string_view::npos || keys.find(key) != i) continue;
    std::vector<std::size_t> at;
    for (std::size_t j = i; j < keys.size(); ++j) {
      if (keys[j] == key) at.push_back(j);
    }
    if (at.size() < 2) continue;
    text += "Warning: the key '" + std::string(1, key) + "' stands " + std::to_string(at.size()) +
            " times in keys " + quoted(keys) + " (positions " + listed(at) + "): a press of it scores " +
            std::to_string(at.back()) + ", its last position, and counts on each of its lines of the key "
            "statistics.\n";
  }
  return text;
}

}  // namespace

std::string argumentWarnings(std::string_view keys, std::string_view viewTime) {
  std::string text;
  // Digits in keys with a non-whole viewTime suggest the two were swapped. Empty keys never
  // trigger this, because wholeNumber refuses an empty string.
  if (wholeNumber(keys) && !wholeNumber(viewTime)) {
    text += "Warning: keys " + quoted(keys) + " look like a number and viewTime " + quoted(viewTime) +
            " does not: are the last two arguments swapped? The order is EVDexport FXDexport keys viewTime.\n";
  }
  text += viewTimeWarning(viewTime);
  if (keys.empty()) {
    text += "Warning: keys is empty, so every key press scores -1 and the key statistics list no key.\n";
  }
  text += spaceWarning(keys);
  text += repeatWarnings(keys);
  return text;
}

void warnAboutArguments(std::string_view keys, std::string_view viewTime, std::FILE* console, std::FILE* errors) {
  const std::string text = argumentWarnings(keys, viewTime);
  if (text.empty()) return;
  // Flushing the console first keeps the warnings after any console output already buffered when
  // both streams go to one place.
  std::fflush(console);
  std::fwrite(text.data(), 1, text.size(), errors);
  std::fflush(errors);
}

}  // namespace ob::advice
