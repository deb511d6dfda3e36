# The command line is the reference: its tables, read back as the README
# tells, must equal the package's data frames. OBPARSER_CLI names the
# program and OBPARSER_GEN the export generator (bench/gen_exports); the
# tests that need them are skipped without them.

cli <- function() {
  bin <- Sys.getenv("OBPARSER_CLI")
  if (!nzchar(bin) || !file.exists(bin)) skip("OBPARSER_CLI does not name the OBparser program")
  bin
}

generator <- function() {
  bin <- Sys.getenv("OBPARSER_GEN")
  if (!nzchar(bin) || !file.exists(bin)) skip("OBPARSER_GEN does not name the export generator")
  bin
}

example_export <- function(kind) system.file("extdata", paste0("example", kind, ".txt"), package = "obparser")

# A generated pair of exports in `dir`; `args` go to the generator.
generate <- function(dir, args) {
  evd <- file.path(dir, "genEVD.txt")
  fxd <- file.path(dir, "genFXD.txt")
  status <- system2(generator(), c(args, "--evd", shQuote(evd), "--fxd", shQuote(fxd)), stdout = FALSE)
  stopifnot(status == 0)
  c(evd = evd, fxd = fxd)
}

# Runs the command line in `dir` with `args`; its standard output and status.
run_cli <- function(dir, args) {
  owd <- setwd(dir)
  on.exit(setwd(owd))
  out <- suppressWarnings(system2(cli(), shQuote(args), stdout = TRUE, stderr = FALSE))
  list(stdout = out, status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"))
}

# A table the command line wrote, every column as text, with its sidecar's
# declared types (NA for a column whose sidecar entry declares none).
read_cli_table <- function(tsv) {
  json <- jsonlite::fromJSON(sub("\\.tsv$", ".json", tsv), simplifyVector = FALSE)
  frame <- utils::read.delim(tsv, colClasses = "character", na.strings = "n/a", quote = "\"",
                             comment.char = "", check.names = FALSE, encoding = "UTF-8")
  types <- vapply(names(frame), function(col) {
    type <- json[[col]]$Type
    if (is.null(type)) NA_character_ else type
  }, character(1))
  list(frame = frame, types = types)
}

r_class <- c(string = "character", integer = "integer", number = "numeric", boolean = "logical")

# `got` (the package's frame) against the command line's table `want`:
# the same columns in the same order, each of the R class its declared type
# maps to, and value for value the same. A column without a declared type is
# compared as the R class the package gives it.
expect_table <- function(got, want, label) {
  expect_s3_class(got, "data.frame")
  expect_identical(names(got), names(want$frame), label = paste(label, "column names"))
  expect_identical(nrow(got), nrow(want$frame), label = paste(label, "rows"))
  for (col in names(want$frame)) {
    type <- want$types[[col]]
    what <- paste0(label, "$", col)
    if (is.na(type)) {
      type <- names(r_class)[match(class(got[[col]]), r_class)]
      expect_false(is.na(type), label = paste(what, "has a table's type"))
    }
    expect_identical(class(got[[col]]), r_class[[type]], label = paste(what, "class"))
    text <- want$frame[[col]]
    expected <- switch(type,
      string = text,
      integer = as.integer(text),
      number = as.numeric(text),
      boolean = as.logical(as.integer(text)))
    if (type == "number") {
      expect_equal(got[[col]], expected, tolerance = 1e-9, label = what)
    } else {
      expect_identical(got[[col]], expected, label = what)
    }
  }
}

# The files of `dir` whose names start with `prefix`, one expected.
one_file <- function(dir, prefix) {
  f <- list.files(dir, pattern = paste0("^", prefix), full.names = TRUE)
  f <- f[grepl("\\.tsv$", f)]
  stopifnot(length(f) == 1L)
  f
}
