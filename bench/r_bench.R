# read_recording against data.table::fread of the tables the command line
# writes for the same recording: the time to have both tables as data
# frames in R, either way. The exports come from gen_exports (the large case
# of run_bench.py by default) and live, with the tables, in /dev/shm when
# there is one, so that neither side waits for a disk.
#
#   Rscript bench/r_bench.R --cli build/release/OBparser --gen GEN [--images N] [--runs K]
#
# Prints the median and best wall time of each side over K runs, the median
# CPU time (user plus system, all threads), and the ratios of the medians: on
# a machine shared with other work the wall time includes the waits for a
# CPU, and the CPU time is the steadier of the two. Needs the obparser
# package and data.table installed.
suppressPackageStartupMessages({
  library(obparser)
  library(data.table)
})

arg <- function(name, default = NULL) {
  a <- commandArgs(trailingOnly = TRUE)
  i <- match(name, a)
  if (is.na(i)) {
    if (is.null(default)) stop(name, " is required", call. = FALSE)
    return(default)
  }
  a[[i + 1L]]
}
cli <- normalizePath(arg("--cli"))
gen <- normalizePath(arg("--gen"))
images <- as.integer(arg("--images", "440000"))
runs <- as.integer(arg("--runs", "5"))

root <- if (dir.exists("/dev/shm")) "/dev/shm" else tempdir()
dir <- tempfile("r_bench", tmpdir = root)
dir.create(dir)
# A script's top level has no exit handlers: the folder goes at the end, or with an error.
options(error = function() {
  unlink(dir, recursive = TRUE)
  quit(save = "no", status = 1)
})
evd <- file.path(dir, "benchEVD.txt")
fxd <- file.path(dir, "benchFXD.txt")
cat(sprintf("generating %d test images ...\n", images))
stopifnot(system2(gen, c("--images", images, "--fixations", 28, "--evd", evd, "--fxd", fxd), stdout = FALSE) == 0)

owd <- setwd(dir)
cli_time <- system.time(stopifnot(system2(cli, c("--tables", evd, fxd, "skb", 10), stdout = FALSE) == 0))[["elapsed"]]
setwd(owd)
trials_tsv <- list.files(dir, "^TRIALS__.*\\.tsv$", full.names = TRUE)
fixations_tsv <- list.files(dir, "^FIXATIONS__.*\\.tsv$", full.names = TRUE)

# The reads the README gives, in data.table's words: names as text, n/a missing.
text <- c("recording", "subject", "image", "key", "phase", "qc")
read_tables <- function() {
  list(trials = fread(trials_tsv, sep = "\t", na.strings = "n/a", colClasses = list(character = text[text != "phase"]),
                      data.table = FALSE),
       fixations = fread(fixations_tsv, sep = "\t", na.strings = "n/a",
                         colClasses = list(character = c("recording", "subject", "image", "phase")),
                         data.table = FALSE))
}
in_process <- function() read_recording(evd, fxd, "skb", 10)

timed <- function(f) {
  t <- matrix(0, runs, 2, dimnames = list(NULL, c("wall", "cpu")))
  for (i in seq_len(runs)) {
    gc()
    s <- system.time(x <- f())
    t[i, ] <- c(s[["elapsed"]], s[["user.self"]] + s[["sys.self"]])
    rm(x)
  }
  t
}
fread_t <- timed(read_tables)
embed_t <- timed(in_process)
r <- in_process()
size <- function(df) as.numeric(utils::object.size(df))
cat(sprintf("rows: %d trials, %d fixations; data frames %.0f MB\n", nrow(r$trials), nrow(r$fixations),
            (size(r$trials) + size(r$fixations)) / 2^20))
cat(sprintf("command line --tables run:  %.2f s (once)\n", cli_time))
line <- function(what, t) {
  cat(sprintf("%-27s wall median %.2f s, best %.2f s; CPU median %.2f s\n", what, median(t[, "wall"]),
              min(t[, "wall"]), median(t[, "cpu"])))
}
line(sprintf("fread (%d threads):", getDTthreads()), fread_t)
line("read_recording:", embed_t)
cat(sprintf("fread / read_recording:     wall %.1fx, CPU %.1fx (goal: at least 5x)\n",
            median(fread_t[, "wall"]) / median(embed_t[, "wall"]), median(fread_t[, "cpu"]) / median(embed_t[, "cpu"])))
unlink(dir, recursive = TRUE)
