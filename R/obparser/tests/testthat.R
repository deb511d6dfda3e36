library(testthat)
library(obparser)

test_check("obparser")
