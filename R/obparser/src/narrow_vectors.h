// Integer and logical vectors over a narrow column's values: the run wrote
// them in R's own layout (32 bits a value, NA in place), so R takes the
// values where they are instead of a copy. To R they are ordinary vectors.
#pragma once

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <cstdint>
#include <vector>

namespace obr {

/// Registers the vectors' classes; called once as the package is loaded.
void registerNarrowVectors(DllInfo* dll);

/// An integer (`type` INTSXP) or logical (LGLSXP) vector of `values`, which
/// it takes over. Unprotected.
SEXP narrowVector(std::vector<std::int32_t>&& values, int type);

}  // namespace obr
