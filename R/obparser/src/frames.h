// The in-process tables as R values: data frames with R's own column types.
#pragma once

#include <Rcpp.h>

#include "embed/embed.h"

namespace obr {

// Each returns a protected R value: results are made one after another, and
// an unprotected one could be collected while the next is allocated.

/// A data frame of `table`'s columns in order: text as character, whole
/// numbers as integer (double when a value leaves R's integer range), real
/// numbers as double, 0/1 flags as logical; a missing value is NA. The text
/// columns take their codes over from `table`; its columns are emptied.
Rcpp::List dataFrame(ob::embed::Table& table);

/// The console's statistics as a list: images, responses, average_observation,
/// fixations and a data frame `keys` (key, presses, late).
Rcpp::List statistics(const ob::embed::Statistics& s);

/// A character vector of `lines`.
Rcpp::CharacterVector characters(const std::vector<std::string>& lines);

}  // namespace obr
