# The example script runs from start to end and draws its figures.

test_that("examples/r/forest.R runs and draws its figures", {
  script <- example(file.path("r", "forest.R"))
  figures <- tempfile(fileext = ".pdf")
  out <- tempfile()
  status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(figures)),
                    stdout = out, stderr = out)
  said <- readLines(out)
  expect_identical(status, 0L, label = paste(said, collapse = "\n"))
  expect_true(any(startsWith(said, "Calibrated")))
  expect_true(any(startsWith(said, "The posterior of CWto and toL")))
  expect_gt(file.size(figures), 10000)
})
