// The package's native routines: they read R's arguments, run the in-process
// interface and hand its results back as R values. A failed run comes back
// as a list of class "obparser_failure" (message, path, line) that the R side
// signals as a condition; other C++ exceptions become plain R errors.
#include <Rcpp.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "frames.h"
#include "run/options.h"
#include "run/plain.h"

namespace {

std::string oneString(SEXP x, const char* what) {
  if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING) {
    throw std::invalid_argument(std::string(what) + " must be a single string");
  }
  return Rf_translateCharUTF8(STRING_ELT(x, 0));
}

// The options as the command line reads them, given before stand-in arguments.
ob::Options parseOptions(SEXP words) {
  std::vector<std::string> argv{"OBparser"};
  for (R_xlen_t i = 0; i < XLENGTH(words); ++i) {
    if (STRING_ELT(words, i) == NA_STRING) throw std::invalid_argument("options must not hold NA");
    argv.emplace_back(Rf_translateCharUTF8(STRING_ELT(words, i)));
  }
  for (const char* a : {"EVD", "FXD", "k", "1"}) argv.emplace_back(a);
  std::vector<const char*> ptrs;
  for (const std::string& a : argv) ptrs.push_back(a.c_str());
  ob::CommandLine c = ob::parseCommandLine(static_cast<int>(ptrs.size()), ptrs.data());
  if (c.kind == ob::CommandLine::Kind::error) {
    std::string m = c.message;
    while (!m.empty() && m.back() == '\n') m.pop_back();
    throw std::invalid_argument(m);
  }
  if (c.kind == ob::CommandLine::Kind::help) throw std::invalid_argument("--help is not an option of a run");
  return c.options;
}

SEXP failure(const ob::embed::RunError& e) {
  const Rcpp::String path = e.path().empty() ? Rcpp::String(NA_STRING) : Rcpp::String(e.path(), CE_UTF8);
  Rcpp::List f = Rcpp::List::create(
      Rcpp::Named("message") = std::string(e.what()), Rcpp::Named("path") = path,
      Rcpp::Named("line") = e.line() > 0 && e.line() <= INT_MAX ? static_cast<int>(e.line()) : NA_INTEGER);
  f.attr("class") = "obparser_failure";
  return f;
}

// Each table by its name, then the rest of a result.
Rcpp::List tables(std::vector<ob::embed::Table>& all) {
  Rcpp::List out(all.size());
  Rcpp::CharacterVector names(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    out[i] = obr::dataFrame(all[i]);
    names[i] = all[i].name;
  }
  out.attr("names") = names;
  return out;
}

}  // namespace

extern "C" SEXP obparser_version() {
  BEGIN_RCPP
  return Rcpp::wrap(std::string(ob::embed::version()));
  END_RCPP
}

extern "C" SEXP obparser_read_recording(SEXP evd, SEXP fxd, SEXP keys, SEXP viewTime, SEXP options,
                                        SEXP summaries) {
  BEGIN_RCPP
  ob::embed::Request request;
  request.evd = oneString(evd, "evd");
  request.fxd = oneString(fxd, "fxd");
  request.keys = oneString(keys, "keys");
  request.viewTime = oneString(viewTime, "view_time");
  request.options = parseOptions(options);
  if (!Rf_isNull(summaries)) request.summariesFolder = oneString(summaries, "summaries");
  // R's own layout, taken over as it is; the plain path converts the wide one.
  request.layout = ob::plainMode() ? ob::embed::Layout::wide : ob::embed::Layout::narrow;
  ob::embed::RecordingResult result;
  try {
    result = ob::embed::readRecording(request);
  } catch (const ob::embed::RunError& e) {
    return failure(e);
  }
  const Rcpp::List frames = tables(result.tables);
  const Rcpp::List statistics = obr::statistics(result.statistics);
  const Rcpp::CharacterVector warnings = obr::characters(result.warnings);
  return Rcpp::List::create(Rcpp::Named("tables") = frames, Rcpp::Named("statistics") = statistics,
                            Rcpp::Named("warnings") = warnings, Rcpp::Named("recording") = result.recording,
                            Rcpp::Named("subject") = result.subject);
  END_RCPP
}

extern "C" SEXP obparser_read_study(SEXP study, SEXP keys, SEXP viewTime, SEXP options, SEXP jobs) {
  BEGIN_RCPP
  ob::embed::StudyRequest request;
  request.study = oneString(study, "study");
  request.keys = oneString(keys, "keys");
  request.viewTime = oneString(viewTime, "view_time");
  request.options = parseOptions(options);
  request.jobs = Rcpp::as<int>(jobs);
  ob::embed::StudyResult result;
  try {
    result = ob::embed::readStudy(request);
  } catch (const ob::embed::RunError& e) {
    return failure(e);
  }
  const Rcpp::List frames = tables(result.tables);
  const Rcpp::CharacterVector warnings = obr::characters(result.warnings);
  return Rcpp::List::create(Rcpp::Named("tables") = frames, Rcpp::Named("warnings") = warnings);
  END_RCPP
}
