// A double as the shortest decimal that reads back as the same value, byte
// for byte as std::to_chars(first, last, value) writes it: the shortest
// digits, laid out fixed ("0.0123") or in exponent form ("1.5e-05"),
// whichever is shorter, fixed on a tie. The areas' tables write a share per
// row, millions of them, and std::to_chars spends most of a row's time
// there; the digits come here from the Dragonbox algorithm instead.
#pragma once

#include <cstddef>

namespace ob::detail {

/// Room the longest shortest decimal of a double needs.
inline constexpr std::size_t kShortestDoubleRoom = 32;

/// Writes `v` at `to` (kShortestDoubleRoom bytes of room) as std::to_chars
/// writes it without a format; returns the end. Values outside [0, 1], -0,
/// infinities and NaN go through std::to_chars itself.
char* shortestDouble(char* to, double v);

/// The same bytes by std::to_chars: the plain twin.
char* shortestDoublePlain(char* to, double v);

}  // namespace ob::detail
