# Each case runs one recording both ways: the command line with --tables in
# a folder of its own, and read_recording in-process.
recording_cases <- list(
  list(name = "bundled example", gen = NULL, keys = "skb", view_time = "10", options = character()),
  list(name = "bundled example, screen given", gen = NULL, keys = "skb", view_time = "10",
       options = c("--screen", "1920x1080", "--min-rt", "250")),
  list(name = "generated, one press per image", gen = c("--images", "300", "--presses", "1", "--seed", "7"),
       keys = "skb", view_time = "2", options = character()),
  list(name = "generated, several presses", gen = c("--images", "200", "--presses", "2", "--seed", "3"),
       keys = "skbx", view_time = "1", options = c("--expected-trials", "199")),
  list(name = "generated, without presses", gen = c("--images", "200", "--presses", "0", "--seed", "5"),
       keys = "skb", view_time = "10", options = c("--screen", "800x600")),
  list(name = "names like numbers, keys like logicals",
       gen = c("--images", "50", "--subject", "007", "--recording", "001", "--pressed", "TFx", "--seed", "9"),
       keys = "TF", view_time = "3", options = character())
)

run_both <- function(case) {
  dir <- tempfile("rec")
  dir.create(dir)
  exports <- if (is.null(case$gen)) c(evd = example_export("EVD"), fxd = example_export("FXD")) else generate(dir, case$gen)
  out <- file.path(dir, "cli")
  dir.create(out)
  cli_run <- run_cli(out, c("--tables", case$options, exports[["evd"]], exports[["fxd"]], case$keys, case$view_time))
  got <- read_recording(exports[["evd"]], exports[["fxd"]], case$keys, case$view_time, min_rt = NULL,
                        options = case$options)
  list(dir = dir, out = out, cli = cli_run, got = got)
}

test_that("the data frames equal the command line's tables", {
  for (case in recording_cases) {
    r <- run_both(case)
    expect_identical(r$cli$status, 0L, label = case$name)
    expect_table(r$got$trials, read_cli_table(one_file(r$out, "TRIALS__")), paste(case$name, "trials"))
    expect_table(r$got$fixations, read_cli_table(one_file(r$out, "FIXATIONS__")), paste(case$name, "fixations"))
    unlink(r$dir, recursive = TRUE)
  }
})

test_that("names, statistics and warnings are the run's", {
  for (case in recording_cases) {
    r <- run_both(case)
    got <- r$got
    trials <- read_cli_table(one_file(r$out, "TRIALS__"))$frame
    expect_identical(got$recording, trials$recording[[1]], label = case$name)
    expect_identical(got$subject, trials$subject[[1]], label = case$name)
    expect_type(got$warnings, "character")
    stats <- got$statistics
    expect_identical(stats$images, nrow(trials), label = paste(case$name, "images"))
    expect_identical(names(stats$keys), c("key", "presses", "late"))
    # Every number the console prints for the statistics is in the statistics.
    console <- paste(r$cli$stdout, collapse = "\n")
    for (n in c(stats$images, stats$responses, stats$keys$presses, stats$keys$late)) {
      expect_true(grepl(paste0("\\b", n, "\\b"), console), label = paste(case$name, "console holds", n))
    }
    unlink(r$dir, recursive = TRUE)
  }
})

test_that("the classic files written on request are the command line's, byte for byte", {
  r <- run_both(recording_cases[[1]])
  into <- file.path(r$dir, "pkg")
  dir.create(into)
  read_recording(example_export("EVD"), example_export("FXD"), "skb", 10, options = "--tables", summaries = into)
  cli_files <- sort(list.files(r$out))
  expect_identical(sort(list.files(into)), cli_files)
  for (f in cli_files) {
    expect_identical(readBin(file.path(into, f), "raw", 1e6), readBin(file.path(r$out, f), "raw", 1e6), label = f)
  }
  unlink(r$dir, recursive = TRUE)
})

test_that("the areas' tables equal the command line's", {
  dir <- tempfile("aoi")
  dir.create(file.path(dir, "cli"), recursive = TRUE)
  areas <- file.path(dir, "areas.tsv")
  writeLines(c("image\taoi\tshape\tx\ty\twidth\theight\tpoints",
               "*\tcentre\tellipse\t540\t412\t200\t200\t",
               "face01.jpg\teyes\trect\t400\t300\t480\t150\t",
               "face02.jpg\tmouth\tpolygon\t\t\t\t\t400 600 880 600 640 800"), areas)
  evd <- example_export("EVD")
  fxd <- example_export("FXD")
  options <- c("--aoi-bins", "500")
  run <- run_cli(file.path(dir, "cli"), c("--aoi", areas, options, evd, fxd, "skb", "10"))
  expect_identical(run$status, 0L)
  got <- read_recording(evd, fxd, "skb", 10, aoi = areas, options = options)
  expect_table(got$aoi, read_cli_table(one_file(file.path(dir, "cli"), "AOI__")), "aoi")
  expect_table(got$aoi_bins, read_cli_table(one_file(file.path(dir, "cli"), "AOIBINS__")), "aoi_bins")
  unlink(dir, recursive = TRUE)
})

test_that("the columns behave as plain vectors when changed, copied and saved", {
  run <- read_recording(example_export("EVD"), example_export("FXD"), "skb", 10)
  # Text (several names, one name throughout), whole numbers and flags, with and without NA.
  columns <- list(trials = c("recording", "image", "key", "qc", "exclude_reason", "trial", "rt_ms", "late", "keep"),
                  fixations = c("subject", "image", "phase", "trial", "t_rel_ms", "x", "after_response", "kept"))
  for (table in names(columns)) {
    for (col in columns[[table]]) {
      label <- paste(table, col)
      x <- run[[table]][[col]]
      plain <- vapply(seq_along(x), function(i) x[[i]], x[0][NA][[1]])
      expect_identical(x, plain, label = label)
      # A change reaches the changed copy only.
      new_value <- switch(typeof(x), character = "changed", integer = -7L, logical = !isTRUE(x[[1]]))
      y <- x
      y[1] <- new_value
      expect_identical(y[-1], plain[-1], label = label)
      expect_identical(y[[1]], new_value, label = label)
      expect_identical(x, plain, label = label)
      file <- tempfile(fileext = ".rds")
      saveRDS(x, file)
      expect_identical(readRDS(file), plain, label = label)
      unlink(file)
      expect_identical(sum(is.na(x)), sum(is.na(plain)), label = label)
      expect_identical(match(x, unique(plain)), match(plain, unique(plain)), label = label)
      expect_identical(x[rev(seq_along(x))], rev(plain), label = label)
    }
  }
  expect_true(anyNA(run$trials$exclude_reason))
  expect_true(anyNA(run$fixations$trial))
  expect_identical(sort(unique(run$fixations$phase)), sort(unique(as.character(run$fixations$phase))))
  # A column changed inside its frame: the frame's other columns and a copy taken before keep their values.
  frame <- run$fixations
  before <- frame$x
  frame$x[2] <- 99L
  expect_identical(frame$x[-2], before[-2])
  expect_identical(frame$x[[2]], 99L)
  expect_identical(run$fixations$x, before)
})

test_that("the plain path (OBPARSER_PLAIN=1) gives identical frames", {
  rscript <- file.path(R.home("bin"), "Rscript")
  saved <- tempfile(fileext = ".rds")
  code <- sprintf(paste0("library(obparser); saveRDS(read_recording(%s, %s, 'skb', 10)[c('trials', 'fixations')], %s)"),
                  deparse(example_export("EVD")), deparse(example_export("FXD")), deparse(saved))
  status <- system2(rscript, c("-e", shQuote(code)), env = c("OBPARSER_PLAIN=1",
                    paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))))
  expect_identical(status, 0L)
  fast <- read_recording(example_export("EVD"), example_export("FXD"), "skb", 10)[c("trials", "fixations")]
  expect_identical(readRDS(saved), fast)
  unlink(saved)
})
