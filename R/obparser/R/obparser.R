# The R face of the in-process runs: arguments checked and turned into the
# command line's words, the native routines called, a failed run signalled
# as an `obparser_error` condition.

option_words <- function(screen, min_rt, aoi, options) {
  words <- character()
  if (!is.null(screen)) {
    if (is.numeric(screen) && length(screen) == 2L) screen <- paste(format(screen, scientific = FALSE, trim = TRUE), collapse = "x")
    words <- c(words, "--screen", single_text(screen, "screen"))
  }
  if (!is.null(min_rt)) words <- c(words, "--min-rt", single_text(min_rt, "min_rt"))
  if (!is.null(aoi)) words <- c(words, "--aoi", single_text(aoi, "aoi"))
  if (!is.character(options) || anyNA(options)) stop("options must be a character vector without NA", call. = FALSE)
  c(words, options)
}

single_text <- function(x, what) {
  if (length(x) != 1L || is.na(x) || !(is.character(x) || is.numeric(x))) {
    stop(what, " must be a single string or number", call. = FALSE)
  }
  if (is.numeric(x)) format(x, scientific = FALSE, trim = TRUE) else x
}

# Signals a failed run as the command line reports it.
signal_failure <- function(result, call) {
  if (!inherits(result, "obparser_failure")) return(result)
  stop(structure(class = c("obparser_error", "error", "condition"),
                 list(message = result$message, call = call, path = result$path, line = result$line)))
}

read_recording <- function(evd, fxd, keys, view_time, screen = NULL, min_rt = 100, aoi = NULL,
                           options = character(), summaries = NULL) {
  words <- option_words(screen, min_rt, aoi, options)
  if (!is.null(summaries)) summaries <- path.expand(single_text(summaries, "summaries"))
  result <- .Call(C_obparser_read_recording, path.expand(single_text(evd, "evd")),
                  path.expand(single_text(fxd, "fxd")), single_text(keys, "keys"),
                  single_text(view_time, "view_time"), words, summaries)
  result <- signal_failure(result, sys.call())
  c(result$tables, result[c("statistics", "warnings", "recording", "subject")])
}

read_study <- function(study, keys, view_time, jobs = NULL, screen = NULL, min_rt = 100, aoi = NULL,
                       options = character()) {
  words <- option_words(screen, min_rt, aoi, options)
  if (is.null(jobs)) {
    jobs <- 0L
  } else if (!is.numeric(jobs) || length(jobs) != 1L || is.na(jobs) || jobs < 1 || jobs != round(jobs)) {
    stop("jobs must be a whole number of at least 1", call. = FALSE)
  }
  result <- .Call(C_obparser_read_study, path.expand(single_text(study, "study")), single_text(keys, "keys"),
                  single_text(view_time, "view_time"), words, as.integer(jobs))
  result <- signal_failure(result, sys.call())
  c(result$tables, list(warnings = result$warnings))
}

obparser_version <- function() .Call(C_obparser_version)
