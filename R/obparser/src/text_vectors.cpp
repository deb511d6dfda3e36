#include "text_vectors.h"

#include <R_ext/Altrep.h>

#include <utility>

namespace obr {
namespace {

using Codes = std::vector<std::int32_t>;

R_altrep_class_t textClass;

// The codes and the vector's length (the codes' unless there are none: one text throughout).
struct Held {
  Codes codes;
  std::size_t rows;
};

// data1: an external pointer to the codes, protecting the levels; data2:
// the vector made whole once R asked for its cells' memory, else NULL.
const Held& heldOf(SEXP x) { return *static_cast<const Held*>(R_ExternalPtrAddr(R_altrep_data1(x))); }
SEXP levelsOf(SEXP x) { return R_ExternalPtrProtected(R_altrep_data1(x)); }

void dropCodes(SEXP pointer) {
  delete static_cast<Held*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

SEXP element(SEXP x, R_xlen_t i) {
  const Held& h = heldOf(x);
  const std::int32_t code = h.codes.empty() ? 0 : h.codes[static_cast<std::size_t>(i)];
  return code < 0 ? NA_STRING : STRING_ELT(levelsOf(x), code);
}

// The ordinary character vector of the same elements, made once.
SEXP whole(SEXP x) {
  SEXP made = R_altrep_data2(x);
  if (made != R_NilValue) return made;
  const auto n = static_cast<R_xlen_t>(heldOf(x).rows);
  made = PROTECT(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) SET_STRING_ELT(made, i, element(x, i));
  R_set_altrep_data2(x, made);
  UNPROTECT(1);
  return made;
}

R_xlen_t rowCount(SEXP x) { return static_cast<R_xlen_t>(heldOf(x).rows); }

SEXP elt(SEXP x, R_xlen_t i) {
  SEXP made = R_altrep_data2(x);
  return made != R_NilValue ? STRING_ELT(made, i) : element(x, i);
}

void setElt(SEXP x, R_xlen_t i, SEXP value) { SET_STRING_ELT(whole(x), i, value); }

void* dataptr(SEXP x, Rboolean) { return STRING_PTR(whole(x)); }

const void* dataptrOrNull(SEXP x) {
  SEXP made = R_altrep_data2(x);
  return made != R_NilValue ? STRING_PTR(made) : nullptr;
}

Rboolean inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  Rprintf(" obparser text vector (%d distinct texts%s)\n", Rf_length(levelsOf(x)),
          R_altrep_data2(x) != R_NilValue ? ", made whole" : "");
  return TRUE;
}

}  // namespace

void registerTextVectors(DllInfo* dll) {
  textClass = R_make_altstring_class("obparser_text", "obparser", dll);
  R_set_altrep_Length_method(textClass, rowCount);
  R_set_altrep_Inspect_method(textClass, inspect);
  R_set_altvec_Dataptr_method(textClass, dataptr);
  R_set_altvec_Dataptr_or_null_method(textClass, dataptrOrNull);
  R_set_altstring_Elt_method(textClass, elt);
  R_set_altstring_Set_elt_method(textClass, setElt);
}

SEXP textVector(Codes&& codes, SEXP levels, std::size_t rows) {
  auto* held = new Held{std::move(codes), rows};
  SEXP pointer = PROTECT(R_MakeExternalPtr(held, R_NilValue, levels));
  R_RegisterCFinalizerEx(pointer, dropCodes, TRUE);
  SEXP out = R_new_altrep(textClass, pointer, R_NilValue);
  UNPROTECT(1);
  return out;
}

}  // namespace obr
