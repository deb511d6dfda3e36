// The viewTime argument as the classic run reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ob {

/// atoi's reading of `text`: white space, an optional sign, then digits up
/// to the first other character; no number at all gives 0. Nothing when the
/// value does not fit 32 bits (it is refused rather than wrapped).
std::optional<std::int32_t> readViewTime(std::string_view text);

}  // namespace ob
