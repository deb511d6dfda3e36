/*
 * Wraps a column's 32-bit values as ALTREP integer or logical vectors without copying them.
 * narrowVector moves the values into a heap vector held by an external pointer in data1, and the
 * pointer's finalizer deletes it once R collects the pointer. Every method reaches the values
 * through valuesOf. registerNarrowVectors must run first, since it sets both class handles and
 * their methods.
 */
#include "narrow_vectors.h"

#include <R_ext/Altrep.h>

#include <utility>

namespace obr {
namespace {

using Values = std::vector<std::int32_t>;

// These are set once at load by registerNarrowVectors, and narrowVector picks one of them by the
// requested type.
R_altrep_class_t integerClass, logicalClass;

// data1: an external pointer to the values.
Values& valuesOf(SEXP x) { return *static_cast<Values*>(R_ExternalPtrAddr(R_altrep_data1(x))); }

void dropValues(SEXP pointer) {
  delete static_cast<Values*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

R_xlen_t valueCount(SEXP x) { return static_cast<R_xlen_t>(valuesOf(x).size()); }

// The values are R's own layout: R reads and writes them in place.
void* dataptr(SEXP x, Rboolean) { return valuesOf(x).data(); }
const void* dataptrOrNull(SEXP x) { return valuesOf(x).data(); }

// This serves both classes: a logical's 0, 1 and NA are stored as the same 32-bit ints.
int elt(SEXP x, R_xlen_t i) { return valuesOf(x)[static_cast<std::size_t>(i)]; }

Rboolean inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  Rprintf(" obparser %s vector (%lld values)\n", TYPEOF(x) == LGLSXP ? "logical" : "integer",
          static_cast<long long>(valuesOf(x).size()));
  return TRUE;
}

template <class Class>
void common(Class& c) {
  R_set_altrep_Length_method(c, valueCount);
  R_set_altrep_Inspect_method(c, inspect);
  R_set_altvec_Dataptr_method(c, dataptr);
  R_set_altvec_Dataptr_or_null_method(c, dataptrOrNull);
}

}  // namespace

void registerNarrowVectors(DllInfo* dll) {
  integerClass = R_make_altinteger_class("obparser_integer", "obparser", dll);
  common(integerClass);
  R_set_altinteger_Elt_method(integerClass, elt);
  logicalClass = R_make_altlogical_class("obparser_logical", "obparser", dll);
  common(logicalClass);
  R_set_altlogical_Elt_method(logicalClass, elt);
}

SEXP narrowVector(Values&& values, int type) {
  // The values are moved, not copied, so the column's own buffer becomes the vector's data.
  auto* held = new Values(std::move(values));
  // The pointer stays protected while the finalizer is registered and the ALTREP object is
  // allocated, because either step may trigger a collection. TRUE also runs the finalizer at R's
  // exit.
  SEXP pointer = PROTECT(R_MakeExternalPtr(held, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(pointer, dropValues, TRUE);
  SEXP out = R_new_altrep(type == LGLSXP ? logicalClass : integerClass, pointer, R_NilValue);
  UNPROTECT(1);
  return out;
}

}  // namespace obr
