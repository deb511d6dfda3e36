test_that("the package's version is the program's", {
  expect_identical(obparser_version(), as.character(utils::packageVersion("obparser")))
  version <- suppressWarnings(system2(cli(), "--version", stdout = TRUE, stderr = TRUE))
  expect_true(any(grepl(obparser_version(), version, fixed = TRUE)), label = paste(version, collapse = " "))
})
