// One table row's text, built field by field straight into the output
// file's buffer: a table has millions of rows, and a call per field into the
// output file cost more than the fields themselves.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "io/decimal.h"
#include "io/shortest_double.h"
#include "run/plain.h"

namespace ob::tables::detail {

inline constexpr std::string_view kNa = "n/a";

/// `s` as a field R and pandas read back as written: a text holding '"' is
/// quoted, its quotes doubled, as both read tab-separated files by default.
inline std::string quoted(std::string_view s) {
  if (s.find('"') == std::string_view::npos) return std::string(s);
  std::string q = "\"";
  for (const char c : s) {
    q += c;
    if (c == '"') q += '"';
  }
  q += '"';
  return q;
}

/// Fields joined by tabs, ended by a newline, written at a cursor into room
/// the caller made (24 bytes a number, the text's own size, one for the end);
/// `text` fields are put as given (already quoted where they need it).
class RowText {
 public:
  explicit RowText(char* at) : pos_(at) {}
  /// A field of text, or several fields already joined with their tabs.
  void text(std::string_view s) {
    pos_ = std::char_traits<char>::copy(pos_, s.data(), s.size()) + s.size();
    *pos_++ = '\t';
  }
  /// A whole number in decimal.
  template <class T>
    requires std::is_integral_v<T>
  void number(T v) {
    pos_ = ob::detail::decimal(pos_, v);
    *pos_++ = '\t';
  }
  template <class T>
  void number(const std::optional<T>& v) {
    if (v) {
      number(static_cast<std::int64_t>(*v));
    } else {
      text(kNa);
    }
  }
  /// A double as the shortest decimal that reads back as the same value,
  /// as std::to_chars writes it (which writes it on the plain path); kShortestRoom bytes of room.
  void shortest(double v) {
    pos_ = plainMode() ? ob::detail::shortestDoublePlain(pos_, v) : ob::detail::shortestDouble(pos_, v);
    *pos_++ = '\t';
  }
  /// The longest shortest decimal of a double, with its tab.
  static constexpr std::size_t kShortestRoom = ob::detail::kShortestDoubleRoom + 1;
  /// Ends the row, its last tab turned into the newline; returns its end.
  char* done() {
    pos_[-1] = '\n';
    return pos_;
  }

 private:
  char* pos_;
};

/// Room a row of `numbers` numeric fields and `textBytes` of text needs.
constexpr std::size_t rowRoom(std::size_t textBytes, std::size_t numbers) { return textBytes + numbers * 24 + 1; }

}  // namespace ob::tables::detail
