/*
 * Reads the classic viewTime argument as atoi would, except that a value beyond 32 bits gives
 * nothing instead of wrapping.
 */
#include "run/view_time.h"

namespace ob {

std::optional<std::int32_t> readViewTime(std::string_view s) {
  std::size_t i = s.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string_view::npos) return 0;
  const bool negative = s[i] == '-';
  if (s[i] == '+' || s[i] == '-') ++i;
  std::int64_t value = 0;
  // The negative limit is one larger, so "-2147483648" is accepted while "2147483648" is refused.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace ob
