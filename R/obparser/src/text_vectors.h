// Character vectors over a text column's codes: the rows keep their codes,
// each distinct text is one R string, and an element is made only when R
// asks for it, so that a column of a million rows costs its codes and no
// million string cells. To R they are ordinary character vectors.
#pragma once

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <cstdint>
#include <vector>

namespace obr {

/// Registers the vectors' class; called once as the package is loaded.
void registerTextVectors(DllInfo* dll);

/// A character vector of `rows` elements, element i levels[codes[i]], NA where
/// the code is -1; without codes, levels[0] every one. Takes `codes` over;
/// `levels` is a character vector. Unprotected.
SEXP textVector(std::vector<std::int32_t>&& codes, SEXP levels, std::size_t rows);

}  // namespace obr
