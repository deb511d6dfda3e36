/*
 * Parses tab-separated text into a Table of typed columns. readTsvTable splits the text into lines
 * and each line into unquoted fields, takes the first line as the header, and pads or cuts every
 * later line to the header's width. For each column it then picks a type: text when the caller
 * lists the column as categorical, else the sidecar JSON's "Type", else the narrowest type its
 * values fit. fill then moves each column's values into the Column, with "n/a" as missing.
 */
#include "embed/tsv_table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "embed/columns.h"

namespace ob::embed::detail {
namespace {

// One field of a line, its quotes undone.
std::string unquote(std::string_view f) {
  // A field is unquoted only when it both opens and closes with '"'; anything else, including a
  // lone '"', comes back unchanged.
  if (f.size() < 2 || f.front() != '"' || f.back() != '"') return std::string(f);
  std::string s;
  for (std::size_t i = 1; i + 1 < f.size(); ++i) {
    s += f[i];
    // A doubled quote inside the field collapses to one, unless its second half is the closing
    // quote: for "a""b" the loop keeps a, one quote and b, giving a"b.
    if (f[i] == '"' && i + 2 < f.size() && f[i + 1] == '"') ++i;
  }
  return s;
}

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    // Every tab splits, so a line without tabs is one field and a trailing tab adds an empty last
    // field.
    const std::size_t tab = line.find('\t', at);
    out.push_back(unquote(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at)));
    if (tab == std::string_view::npos) return out;
    at = tab + 1;
  }
}

std::optional<std::int64_t> integer(const std::string& s) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must parse. Text after the digits, an empty string or a value beyond int64
  // range all yield nullopt, so "12x" or "1.5" is not an integer.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<double> number(const std::string& s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The type the sidecar declares for `name`, if any.
std::optional<ColumnType> declared(const nlohmann::json& sidecar, const std::string& name) {
  // A sidecar that is not an object, such as the discarded value of a failed parse, declares
  // nothing, and neither does one with no object for this column.
  if (!sidecar.is_object() || !sidecar.contains(name) || !sidecar[name].is_object()) return std::nullopt;
  const std::string type = sidecar[name].value("Type", "");
  if (type == "string") return ColumnType::string;
  if (type == "integer") return ColumnType::integer;
  if (type == "number") return ColumnType::number;
  if (type == "boolean") return ColumnType::boolean;
  // Any other Type text, or no Type at all, falls through so that the caller infers the type from
  // the values.
  return std::nullopt;
}

// The narrowest type every value of the column fits.
ColumnType inferred(const std::vector<std::vector<std::string>>& rows, std::size_t col) {
  bool integers = true, numbers = true;
  for (const auto& r : rows) {
    const std::string& v = r[col];
    // "n/a" cells never decide the type; a column holding only "n/a", or having no rows, comes out
    // integer.
    if (v == "n/a") continue;
    if (integers && !integer(v)) integers = false;
    // Once one value fails integer(), that value and every later one must pass number(). For 1,
    // 2.5, x the column starts as integer, turns number at 2.5 and string at x. Boolean is never
    // inferred.
    if (!integers && !number(v)) numbers = false;
    if (!numbers) return ColumnType::string;
  }
  return integers ? ColumnType::integer : ColumnType::number;
}

void fill(Column& c, const std::vector<std::vector<std::string>>& rows, std::size_t col) {
  TextCodes codes(c);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& v = rows[i][col];
    const bool na = v == "n/a";
    switch (c.type) {
      case ColumnType::string:
        codes.append(i, na ? std::nullopt : std::optional<std::string_view>(v));
        break;
      case ColumnType::integer:
        // A value that fails to parse for the chosen type, such as 1.5 in a declared integer
        // column, is stored as missing, the same as "n/a".
        appendInteger(c, i, na ? std::nullopt : integer(v));
        break;
      case ColumnType::boolean:
        // Only the exact text "1" is true; "0", "true" or any other value is false.
        appendBoolean(c, i, na ? std::nullopt : std::optional<bool>(v == "1"));
        break;
      case ColumnType::number: {
        const std::optional<double> d = na ? std::nullopt : number(v);
        if (d) {
          c.numbers.push_back(*d);
          markPresent(c);
        } else {
          markMissing(c, i);
          // A missing number still pushes a 0, so numbers keeps one entry per row and row i stays
          // at index i.
          c.numbers.push_back(0);
        }
        break;
      }
    }
  }
}

}  // namespace

Table readTsvTable(std::string name, std::string_view text, std::string_view sidecar,
                   std::initializer_list<std::string_view> categorical) {
  Table t;
  t.name = std::move(name);
  // With exceptions off, malformed sidecar text yields a discarded value instead of throwing, and
  // declared() then finds no types.
  const nlohmann::json types = sidecar.empty() ? nlohmann::json() : nlohmann::json::parse(sidecar, nullptr, false);
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without '\n' runs to the end of the text; a trailing '\n' ends the loop without
    // adding an empty row.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::vector<std::string> f = fields(text.substr(at, end - at));
    if (header.empty()) {
      header = std::move(f);
    } else {
      // Short rows gain empty strings, which integer() and number() reject, so without a sidecar
      // type such a column is inferred as string. Fields past the header's width are dropped.
      f.resize(header.size());
      rows.push_back(std::move(f));
    }
    at = end + 1;
  }
  t.rows = rows.size();
  for (std::size_t col = 0; col < header.size(); ++col) {
    const bool named = std::find(categorical.begin(), categorical.end(), header[col]) != categorical.end();
    // A categorical column is text even when the sidecar declares another type for it.
    const std::optional<ColumnType> type = named ? ColumnType::string : declared(types, header[col]);
    Column c = column(header[col], type.value_or(inferred(rows, col)), true, named);
    fill(c, rows, col);
    // A column of any type other than string is always nullable; a string column is nullable only
    // when some value was missing.
    c.nullable = !c.missing.empty() || c.type != ColumnType::string;
    t.columns.push_back(std::move(c));
  }
  return t;
}

}  // namespace ob::embed::detail
