# An interrupt (Esc or Ctrl-C) stops a run or a study cleanly: R's own
# interrupt condition, whole files, and a session that goes on.

test_that("an interrupt stops a run after its step and leaves whole files", {
  skip_on_os("windows")
  out <- tempfile(fileext = ".out")
  interrupt_soon()
  got <- tryCatch(sv_run(forest(), example("constant.drr"), 1, 9999999, output_step = 1000,
                         out = out),
                  interrupt = function(e) "interrupted")
  expect_identical(got, "interrupted")
  lines <- readLines(out)
  # Every row is whole: its cells as many as the header's.
  widths <- lengths(strsplit(lines, ", "))
  expect_true(length(lines) > 2 && all(widths == widths[1]))
  expect_true(any(grepl("\"ended\": \"cancelled\"", readLines(paste0(out, ".json")),
                        fixed = TRUE)))
  # The session goes on, and the next run is whole.
  expect_identical(nrow(sv_run(forest(), example("constant.drr"), 1, 10)), 11L)
})

test_that("an interrupt stops a study", {
  skip_on_os("windows")
  plan <- list(method = "lhs", parameters = list(CWto = NULL), samples = 5000,
               outputs = list(list(variable = "BC")))
  interrupt_soon()
  started <- Sys.time()
  got <- tryCatch(sv_explore(plan, model = forest(), drivers = example("constant.drr"),
                             start = 1, stop = 1000, jobs = 2),
                  interrupt = function(e) "interrupted")
  expect_identical(got, "interrupted")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 20)
})
