# A study read in parallel equals the command line's `study --tables`.

study_folder <- function(duplicate = FALSE) {
  dir <- tempfile("study")
  dir.create(file.path(dir, "exports"), recursive = TRUE)
  ex <- file.path(dir, "exports")
  file.copy(example_export("EVD"), file.path(ex, "aEVD.txt"))
  file.copy(example_export("FXD"), file.path(ex, "aFXD.txt"))
  for (i in 1:3) {
    sub <- file.path(dir, paste0("g", i))
    dir.create(sub)
    p <- generate(sub, c("--images", "120", "--seed", i, "--subject", sprintf("%03d", i), "--recording", "R1"))
    file.rename(p[["evd"]], file.path(ex, sprintf("s%dEVD.txt", i)))
    file.rename(p[["fxd"]], file.path(ex, sprintf("s%dFXD.txt", i)))
  }
  # A pair that fails: its fixation export is no export.
  file.copy(file.path(ex, "s1EVD.txt"), file.path(ex, "zEVD.txt"))
  writeLines("not an export", file.path(ex, "zFXD.txt"))
  evd <- readLines(file.path(ex, "zEVD.txt"))
  writeLines(sub("^Subject:.*", "Subject:\tZ", evd), file.path(ex, "zEVD.txt"))
  # Two pairs naming the same recording and subject: the study refuses both,
  # since their files would overwrite each other.
  if (duplicate) {
    file.copy(example_export("EVD"), file.path(ex, "a2EVD.txt"))
    file.copy(example_export("FXD"), file.path(ex, "a2FXD.txt"))
  }
  dir
}

cli_study <- function(dir) {
  out <- file.path(dir, "out")
  run_cli(dir, c("study", "--tables", "--quiet", "--jobs", "2", "--out", out, file.path(dir, "exports"), "skb", "10"))
  recordings <- read_cli_table(file.path(out, "recordings.tsv"))
  keep <- setdiff(names(recordings$frame), "ms")
  recordings$frame <- recordings$frame[keep]
  recordings$types <- recordings$types[keep]
  list(out = out, recordings = recordings, keep = keep)
}

test_that("read_study equals the command line's study", {
  dir <- study_folder()
  cli <- cli_study(dir)
  got <- read_study(file.path(dir, "exports"), "skb", 10, jobs = 2, min_rt = NULL)
  expect_table(got$recordings[cli$keep], cli$recordings, "recordings")
  expect_true(all(c("ok", "failed") %in% got$recordings$status))
  expect_table(got$trials, read_cli_table(file.path(cli$out, "trials.tsv")), "trials")
  expect_table(got$fixations, read_cli_table(file.path(cli$out, "fixations.tsv")), "fixations")
  expect_type(got$warnings, "character")
  unlink(dir, recursive = TRUE)
})

test_that("pairs naming the same recording are refused in-process as by the command line", {
  dir <- study_folder(duplicate = TRUE)
  cli <- cli_study(dir)
  got <- read_study(file.path(dir, "exports"), "skb", 10, jobs = 2)
  expect_table(got$recordings[cli$keep], cli$recordings, "recordings")
  expect_table(got$trials, read_cli_table(file.path(cli$out, "trials.tsv")), "trials")
  unlink(dir, recursive = TRUE)
})

test_that("the study's tables do not depend on how many recordings run at once", {
  dir <- study_folder()
  one <- read_study(file.path(dir, "exports"), "skb", 10, jobs = 1)
  four <- read_study(file.path(dir, "exports"), "skb", 10, jobs = 4)
  one$recordings$ms <- NULL
  four$recordings$ms <- NULL
  expect_identical(four, one)
  unlink(dir, recursive = TRUE)
})
