// Building the interface's columns value by value: text kept once per
// distinct value (a code per row), "n/a" as a missing mark beside the value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "embed/embed.h"
#include "io/huge_pages.h"

namespace ob::embed::detail {

/// An empty column of `type`; `layout` matters to integer and boolean columns.
inline Column column(std::string name, ColumnType type, bool nullable, bool categorical = false,
                     Layout layout = Layout::wide) {
  Column c;
  if (type == ColumnType::integer || type == ColumnType::boolean) c.layout = layout;
  c.name = std::move(name);
  c.type = type;
  c.nullable = nullable;
  c.categorical = categorical;
  return c;
}

/// Room for `rows` values in `c`'s value vector, so that appending them moves nothing.
/// Huge pages are asked for on the room, which is filled from its start.
inline void reserveRows(Column& c, std::size_t rows) {
  auto room = [rows](auto& values) {
    values.reserve(rows);
    preferHugePages(values.data(), values.capacity() * sizeof values[0]);
  };
  if (c.layout == Layout::narrow) return room(c.narrow);
  switch (c.type) {
    case ColumnType::string: room(c.codes); break;
    case ColumnType::integer: room(c.integers); break;
    case ColumnType::number: room(c.numbers); break;
    case ColumnType::boolean: room(c.booleans); break;
  }
}

/// Marks the row about to be appended to `c` (of `rows` so far) missing.
inline void markMissing(Column& c, std::size_t rows) {
  if (c.missing.empty()) {
    // As much room as the values have: the marks follow them row for row.
    c.missing.reserve(std::max({c.codes.capacity(), c.integers.capacity(), c.numbers.capacity(), c.booleans.capacity()}));
    preferHugePages(c.missing.data(), c.missing.capacity());
    c.missing.assign(rows, 0);
  }
  c.missing.push_back(1);
}
/// Notes a present value on a column that has missing ones.
inline void markPresent(Column& c) {
  if (!c.missing.empty()) c.missing.push_back(0);
}

/// Whether `v` has a narrow column's 32 bits, beside its missing mark.
template <class T>
bool fitsNarrow(T v) {
  return v > static_cast<std::int64_t>(kNarrowMissing) && v <= std::numeric_limits<std::int32_t>::max();
}

/// Makes the narrow integer column `c` wide: a value came that 32 bits do not hold.
/// Out of line: the appends, made for every value, stay small.
[[gnu::noinline, gnu::cold]] inline void widen(Column& c) {
  const bool anyMissing = std::find(c.narrow.begin(), c.narrow.end(), kNarrowMissing) != c.narrow.end();
  c.integers.reserve(c.narrow.capacity());
  if (anyMissing) c.missing.reserve(c.narrow.capacity());
  for (const std::int32_t v : c.narrow) {
    c.integers.push_back(v == kNarrowMissing ? 0 : v);
    if (anyMissing) c.missing.push_back(v == kNarrowMissing ? 1 : 0);
  }
  c.layout = Layout::wide;
  std::vector<std::int32_t>().swap(c.narrow);
}

/// Appends the whole number `v` to the integer column `c`.
template <class T>
void appendWhole(Column& c, T v) {
  if (c.layout == Layout::narrow) {
    if (fitsNarrow(v)) return c.narrow.push_back(static_cast<std::int32_t>(v));
    widen(c);
  }
  c.integers.push_back(static_cast<std::int64_t>(v));
  markPresent(c);
}

/// Appends `v`, or a missing value, to the integer column `c` (of `rows` so far).
template <class T>
void appendInteger(Column& c, std::size_t rows, const std::optional<T>& v) {
  if (v) return appendWhole(c, *v);
  if (c.layout == Layout::narrow) return c.narrow.push_back(kNarrowMissing);
  markMissing(c, rows);
  c.integers.push_back(0);
}

/// Appends the flag `v` to the boolean column `c`, which holds no missing value.
inline void appendFlag(Column& c, bool v) {
  if (c.layout == Layout::narrow) return c.narrow.push_back(v ? 1 : 0);
  c.booleans.push_back(v ? 1 : 0);
  markPresent(c);
}

/// Appends `v`, or a missing value, to the boolean column `c` (of `rows` so far).
inline void appendBoolean(Column& c, std::size_t rows, const std::optional<bool>& v) {
  if (v) return appendFlag(c, *v);
  if (c.layout == Layout::narrow) return c.narrow.push_back(kNarrowMissing);
  markMissing(c, rows);
  c.booleans.push_back(0);
}

/// Gives each distinct text of a string column its code.
class TextCodes {
 public:
  /// `markMissing`: a missing row is also marked in the column's `missing`, not only by its code.
  explicit TextCodes(Column& c, bool markMissing = true) : c_(&c), marks_(markMissing) {}
  /// The code of `s`, made on first sight.
  std::int32_t code(std::string_view s) {
    if (s == last_ && lastCode_ >= 0) return lastCode_;
    const auto [at, added] = ids_.try_emplace(std::string(s), static_cast<std::int32_t>(c_->levels.size()));
    if (added) c_->levels.push_back(at->first);
    last_ = at->first;
    lastCode_ = at->second;
    return lastCode_;
  }
  /// Appends `s`, or a missing value, to the column (of `rows` so far).
  void append(std::size_t rows, const std::optional<std::string_view>& s) {
    if (s) {
      c_->codes.push_back(code(*s));
      if (marks_) markPresent(*c_);
    } else {
      if (marks_) markMissing(*c_, rows);
      c_->codes.push_back(-1);
    }
  }

 private:
  Column* c_;
  bool marks_;
  std::unordered_map<std::string, std::int32_t> ids_;
  std::string last_;
  std::int32_t lastCode_ = -1;
};

}  // namespace ob::embed::detail
