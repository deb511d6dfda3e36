// Registers the package's native routines with R.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "narrow_vectors.h"
#include "text_vectors.h"

extern "C" {
// These are defined in glue.cpp with C linkage, so the addresses taken below are those routines.
SEXP obparser_version();
SEXP obparser_read_recording(SEXP evd, SEXP fxd, SEXP keys, SEXP viewTime, SEXP options, SEXP summaries);
SEXP obparser_read_study(SEXP study, SEXP keys, SEXP viewTime, SEXP options, SEXP jobs);
}

namespace {

// Through void (*)(), the pointer type that stands for any function.
template <typename F>
DL_FUNC routine(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

// The third field is the argument count R checks on each .Call, matching the declarations above
// (0, 6, 5). The all-null entry ends the table for R_registerRoutines.
const R_CallMethodDef kCallMethods[] = {
    {"obparser_version", routine(&obparser_version), 0},
    {"obparser_read_recording", routine(&obparser_read_recording), 6},
    {"obparser_read_study", routine(&obparser_read_study), 5},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_obparser(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
  // .Call can then find only registered names, so a new routine needs its entry in kCallMethods.
  R_useDynamicSymbols(dll, FALSE);
  // The vector classes must exist before the first run, because textVector and narrowVector build
  // on the class handles set here.
  obr::registerTextVectors(dll);
  obr::registerNarrowVectors(dll);
}
