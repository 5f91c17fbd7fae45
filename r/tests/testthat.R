library(testthat)
library(simvane)

test_check("simvane")
