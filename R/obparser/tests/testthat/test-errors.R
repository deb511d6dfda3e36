# A failed run is an `obparser_error` carrying the file and line concerned
# and the message the command line prints for the same run.

broken_exports <- function(dir) {
  evd <- readLines(example_export("EVD"))
  fxd <- readLines(example_export("FXD"))
  first_slide <- grep("\tShowSlide\t", evd)[[1]]
  bad_time <- evd
  bad_time[first_slide] <- sub("^[0-9]+", "1x00", bad_time[first_slide])
  first_press <- grep("\tKeyboard\t", evd)[[1]]
  long_key <- evd
  long_key[first_press] <- paste0(long_key[first_press], "k")
  write_pair <- function(name, e, f) {
    paths <- c(evd = file.path(dir, paste0(name, "EVD.txt")), fxd = file.path(dir, paste0(name, "FXD.txt")))
    writeLines(e, paths[["evd"]])
    writeLines(f, paths[["fxd"]])
    paths
  }
  list(
    list(name = "missing fixation export", exports = c(evd = example_export("EVD"), fxd = file.path(dir, "noFXD.txt")),
         path = file.path(dir, "noFXD.txt"), line = NA_integer_),
    list(name = "event export that is a folder", exports = c(evd = dir, fxd = example_export("FXD")),
         path = dir, line = NA_integer_),
    list(name = "time stamp that is not a number", exports = write_pair("badtime", bad_time, fxd),
         path = file.path(dir, "badtimeEVD.txt"), line = first_slide),
    list(name = "key of two characters", exports = write_pair("longkey", long_key, fxd),
         path = file.path(dir, "longkeyEVD.txt"), line = first_press)
  )
}

test_that("a failed run signals obparser_error with path, line and the command line's message", {
  dir <- tempfile("err")
  dir.create(dir)
  for (case in broken_exports(dir)) {
    e <- tryCatch(read_recording(case$exports[["evd"]], case$exports[["fxd"]], "skb", 10),
                  obparser_error = function(e) e)
    expect_s3_class(e, c("obparser_error", "error", "condition"))
    expect_true(nzchar(conditionMessage(e)), label = case$name)
    expect_identical(e$path, case$path, label = paste(case$name, "path"))
    expect_identical(e$line, case$line, label = paste(case$name, "line"))
    out <- file.path(dir, "cli")
    dir.create(out, showWarnings = FALSE)
    owd <- setwd(out)
    stdout <- suppressWarnings(system2(cli(), shQuote(c(case$exports[["evd"]], case$exports[["fxd"]], "skb", "10")),
                                       stdout = TRUE, stderr = FALSE))
    setwd(owd)
    expect_identical(attr(stdout, "status"), 1L, label = case$name)
    expect_true(grepl(conditionMessage(e), paste(stdout, collapse = "\n"), fixed = TRUE),
                label = paste(case$name, "message", conditionMessage(e)))
  }
  unlink(dir, recursive = TRUE)
})

test_that("malformed arguments are plain errors at the call", {
  evd <- example_export("EVD")
  fxd <- example_export("FXD")
  calls <- list(
    keys_missing = function() read_recording(evd, fxd, NA_character_, 10),
    two_keys = function() read_recording(evd, fxd, c("s", "k"), 10),
    path_not_text = function() read_recording(list(evd), fxd, "skb", 10),
    unknown_option = function() read_recording(evd, fxd, "skb", 10, options = "--no-such-option"),
    bad_screen = function() read_recording(evd, fxd, "skb", 10, screen = "wide"),
    option_na = function() read_recording(evd, fxd, "skb", 10, options = NA_character_),
    jobs_zero = function() read_study(dirname(evd), "skb", 10, jobs = 0),
    jobs_fraction = function() read_study(dirname(evd), "skb", 10, jobs = 1.5)
  )
  for (name in names(calls)) {
    e <- tryCatch(calls[[name]](), error = function(e) e)
    expect_s3_class(e, "error")
    expect_false(inherits(e, "obparser_error"), label = name)
  }
})
