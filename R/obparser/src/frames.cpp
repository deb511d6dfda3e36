#include "frames.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/huge_pages.h"
#include "run/plain.h"
#include "narrow_vectors.h"
#include "text_vectors.h"

namespace obr {
namespace {

using ob::embed::Column;
using ob::embed::ColumnType;

SEXP text(const std::string& s) { return Rf_mkCharLenCE(s.data(), static_cast<int>(s.size()), CE_UTF8); }

// Each distinct text is made once; the rows keep their codes (taken from
// `c`). The plain path makes an ordinary vector, a string cell per row.
Rcpp::RObject textColumn(Column& c, std::size_t rows) {
  Rcpp::CharacterVector levels(c.levels.size());
  for (std::size_t i = 0; i < c.levels.size(); ++i) SET_STRING_ELT(levels, static_cast<R_xlen_t>(i), text(c.levels[i]));
  if (!ob::plainMode()) return textVector(std::move(c.codes), levels, rows);
  Rcpp::CharacterVector out(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::int32_t code = c.codes.empty() ? 0 : c.codes[i];
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i), code < 0 ? NA_STRING : STRING_ELT(levels, code));
  }
  return out;
}

// A count as an R integer (NA beyond its range).
int count(std::int64_t n) { return n >= 0 && n <= INT_MAX ? static_cast<int>(n) : NA_INTEGER; }

bool fitsInteger(const Column& c, std::size_t rows) {
  for (std::size_t i = 0; i < rows; ++i) {
    const std::int64_t v = c.integers[i];
    if (!c.isMissing(i) && (v <= INT_MIN || v > INT_MAX)) return false;
  }
  return true;
}

// An R vector of `rows` values of `type`, each written once by `fill(data)`:
// its memory is fresh, so huge pages are asked for before it is touched.
template <int type, class Fill>
Rcpp::RObject filled(std::size_t rows, Fill fill) {
  Rcpp::Vector<type> out(Rcpp::no_init(rows));
  auto* data = out.begin();
  ob::preferHugePages(data, rows * sizeof *data);
  fill(data);
  return out;
}

// Each value, NA where missing; one loop without a test per row when none is.
template <int type, class T, class R>
Rcpp::RObject values(const Column& c, const std::vector<T>& from, std::size_t rows, R na) {
  return filled<type>(rows, [&](auto* p) {
    using Out = std::remove_pointer_t<decltype(p)>;
    if (c.missing.empty()) {
      for (std::size_t i = 0; i < rows; ++i) p[i] = static_cast<Out>(from[i]);
    } else {
      const std::uint8_t* gone = c.missing.data();
      for (std::size_t i = 0; i < rows; ++i) p[i] = gone[i] != 0 ? na : static_cast<Out>(from[i]);
    }
  });
}

Rcpp::RObject integerColumn(const Column& c, std::size_t rows) {
  if (!fitsInteger(c, rows)) return values<REALSXP>(c, c.integers, rows, NA_REAL);
  return values<INTSXP>(c, c.integers, rows, NA_INTEGER);
}

Rcpp::RObject numberColumn(const Column& c, std::size_t rows) { return values<REALSXP>(c, c.numbers, rows, NA_REAL); }

Rcpp::RObject booleanColumn(const Column& c, std::size_t rows) {
  return values<LGLSXP>(c, c.booleans, rows, NA_LOGICAL);
}

Rcpp::RObject column(Column& c, std::size_t rows) {
  // Written in R's own layout by the run: R takes the values as they are.
  if (c.layout == ob::embed::Layout::narrow) {
    return narrowVector(std::move(c.narrow), c.type == ColumnType::boolean ? LGLSXP : INTSXP);
  }
  switch (c.type) {
    case ColumnType::string: return textColumn(c, rows);
    case ColumnType::integer: return integerColumn(c, rows);
    case ColumnType::number: return numberColumn(c, rows);
    case ColumnType::boolean: return booleanColumn(c, rows);
  }
  return Rcpp::RObject();
}

Rcpp::List asDataFrame(Rcpp::List columns, Rcpp::CharacterVector names, std::size_t rows) {
  columns.attr("names") = names;
  columns.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(rows));
  columns.attr("class") = "data.frame";
  return columns;
}

}  // namespace

Rcpp::List dataFrame(ob::embed::Table& table) {
  Rcpp::List columns(table.columns.size());
  Rcpp::CharacterVector names(table.columns.size());
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    SET_STRING_ELT(names, static_cast<R_xlen_t>(i), text(table.columns[i].name));
    columns[i] = column(table.columns[i], table.rows);
    // Its values are R's now: their memory goes back before the next column takes its own.
    table.columns[i] = Column{};
  }
  return asDataFrame(columns, names, table.rows);
}

Rcpp::List statistics(const ob::embed::Statistics& s) {
  const std::size_t n = s.keys.size();
  Rcpp::CharacterVector key(n);
  Rcpp::IntegerVector presses(n), late(n);
  for (std::size_t i = 0; i < n; ++i) {
    SET_STRING_ELT(key, static_cast<R_xlen_t>(i), text(std::string(1, s.keys[i].key)));
    presses[i] = count(s.keys[i].presses);
    late[i] = count(s.keys[i].late);
  }
  Rcpp::List keys = Rcpp::List::create(key, presses, late);
  Rcpp::CharacterVector keyNames = Rcpp::CharacterVector::create("key", "presses", "late");
  return Rcpp::List::create(Rcpp::Named("images") = count(s.images),
                            Rcpp::Named("responses") = count(s.responses),
                            Rcpp::Named("average_observation") = s.averageObservation,
                            Rcpp::Named("keys") = asDataFrame(keys, keyNames, n),
                            Rcpp::Named("fixations") = count(s.fixations));
}

Rcpp::CharacterVector characters(const std::vector<std::string>& lines) {
  Rcpp::CharacterVector out(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) SET_STRING_ELT(out, static_cast<R_xlen_t>(i), text(lines[i]));
  return out;
}

}  // namespace obr
