# Every way a call can fail signals an R condition of its kind with the
# system's message, before anything runs where the arguments are at fault.

constant <- example("constant.drr")

test_that("a refused option is a value error in the command line's words", {
  cases <- list(
    list(list(time_step = 0), c("--time-step", "0"), NULL),
    list(list(time_step = 2, discrete_step = 1), c("--time-step", "2", "--discrete-step", "1"),
         NULL),
    list(list(error_mult = 0), c("--error-mult", "0"),
         "--error-mult must be a whole number other than 0"),
    list(list(repeat_drivers = 0), c("--repeat-drivers", "0"), NULL),
    list(list(steady_state = 1), c("--steady-state", "1"),
         "--steady-state and --steady-state-time go together"),
    list(list(rtol = 1e-6), c("--rtol", "1e-6"), "--rtol and --atol go with --solver cvode"),
    list(list(solver = "euler"), c("--solver", "euler"), "--solver must be rk4 or cvode"),
    list(list(output_offset = 2.5), c("--output-offset", "2.5"), NULL))
  model <- forest()
  for (case in cases) {
    dir <- tempfile()
    dir.create(dir)
    said <- said_by_cli("run", "--par", example("forest.par"), "--drivers", constant,
                        "--start", 1, "--stop", 10, "--out", file.path(dir, "x.out"), case[[2]])
    if (!is.null(case[[3]])) expect_identical(said, case[[3]])
    error <- tryCatch(do.call(sv_run, c(list(model, constant, 1, 10,
                                             out = file.path(dir, "y.out")), case[[1]])),
                      error = identity)
    expect_s3_class(error, "simvane_value_error")
    expect_identical(conditionMessage(error), said)
    expect_false(file.exists(file.path(dir, "y.out")))
  }
})

test_that("bad arguments are value errors with the system's message", {
  model <- forest()
  cases <- list(
    list(function() sv_set(model, XX = 1),
         "no parameter or initial state has the symbol or name \"XX\""),
    list(function() sv_set(model, cwto = 1),
         paste0("no parameter or initial state has the symbol or name \"cwto\"; names and ",
                "symbols are case-sensitive: \"CWto\"")),
    list(function() sv_set(model, "Vegetation C" = 1, BC = 2), "BC is set twice"),
    list(function() sv_run(model, constant, 10, 10), "the stop time must be after the start time"),
    list(function() sv_run(model, constant, 1.5, 10),
         "start must be a whole number from 0 to 9999999"),
    list(function() sv_run(model, constant, 1, 100000, output_step = 1),
         paste("A run without an output file keeps its rows in memory, at most 99997; this run",
               "would store up to 100002. Choose a larger output step, a shorter run or an",
               "output file (out=)")),
    list(function() sv_run(model, constant, 1, 10, write_every = 5),
         paste("write_every writes the rows to the output file while the run goes on; name the",
               "file with out=")),
    list(function() sv_run(model, constant, 1, 10, solver = "cvode", report = TRUE),
         paste("The mass balance and flux budget need the RK4 solver: the stiff solver has no",
               "stage weights to integrate the fluxes with.")),
    list(function() sv_run(model, constant, 1, 10, report_period = c(5, 2)),
         "period: T0 must come before T1"),
    list(function() sv_run(model, matrix(0, 2, 5), 1, 10),
         paste("drivers: a matrix of rows needs 19 columns, the time and the 18 drivers in",
               "catalogue order")),
    list(function() sv_run(model, rbind(c(5, rep(0, 18)), c(2, rep(0, 18))), 1, 10),
         "drivers: the time of row 2 is earlier than the time of the row before it"),
    list(function() sv_budget(sv_run(model, constant, 1, 10)),
         "The run kept no mass balance; run it with report = TRUE"),
    list(function() sv_explore(list(method = "oat"), model = model, drivers = constant,
                               start = 1, stop = 5, jobs = 0),
         "jobs must be a whole number from 1 to 9999"))
  for (case in cases) {
    error <- tryCatch(case[[1]](), error = identity)
    expect_s3_class(error, "simvane_value_error")
    expect_identical(conditionMessage(error), case[[2]])
  }
})

test_that("an output file that is an input is refused and left as it was", {
  par <- tempfile(fileext = ".par")
  sv_save(forest(), par)
  before <- bytes(par)
  said <- cli("run", "--par", par, "--drivers", constant, "--start", 1, "--stop", 10, "--out",
              par, check = FALSE)$stderr
  error <- tryCatch(sv_run(sv_model(par), constant, 1, 10, out = par), error = identity)
  expect_s3_class(error, "simvane_value_error")
  expect_identical(conditionMessage(error), paste(said, collapse = "\n"))
  expect_identical(bytes(par), before)
})

test_that("an unknown run option is an error naming the options", {
  expect_error(sv_run(forest(), constant, 1, 10, timestep = 1),
               "unknown run option 'timestep'", fixed = TRUE)
})

test_that("file errors carry the file and line", {
  bad <- tempfile(fileext = ".par")
  lines <- readLines(example("forest.par"))
  substr(lines[4], 27, 27) <- "x"
  writeBin(charToRaw(paste0(paste(lines, collapse = "\r\n"), "\r\n")), bad)
  error <- tryCatch(sv_model(bad), error = identity)
  expect_s3_class(error, "simvane_file_error")
  expect_identical(error$file, bad)
  said <- cli("run", "--par", bad, "--drivers", constant, "--start", 1, "--stop", 2, "--out",
              tempfile(), check = FALSE)$stderr
  expect_identical(error$message, paste(said, collapse = "\n"))

  missing <- tryCatch(sv_model(tempfile(fileext = ".par")), error = identity)
  expect_s3_class(missing, "simvane_file_error")
  expect_identical(missing$message, "File not found")

  obs <- tempfile(fileext = ".csv")
  writeLines(c("time,variable,value", "10,BC,1", "20,Nope,2"), obs)
  run <- sv_run(forest(), constant, 1, 30)
  error <- tryCatch(sv_fit(run, obs), error = identity)
  expect_s3_class(error, "simvane_file_error")
  expect_identical(list(error$file, error$line), list(obs, 3L))
  expect_match(error$message, "^Observations file, line 3: unknown variable ")

  error <- tryCatch(sv_run(forest(), file.path(tempdir(), "none.drr"), 1, 10), error = identity)
  expect_s3_class(error, "simvane_file_error")
  expect_identical(error$message, "Cannot read driver file. File does not exist.")
  expect_identical(error$file, file.path(tempdir(), "none.drr"))
})

test_that("a failed run is a run error with its time and formula", {
  broken <- sv_set(forest(), BAmax = -1)
  dir <- tempfile()
  dir.create(dir)
  said <- cli("run", "--par", example("forest.par"), "--drivers", constant, "--start", 1,
              "--stop", 20, "--out", file.path(dir, "c.out"), "--set", "BAmax=-1",
              check = FALSE)$stderr
  message <- said[length(said) - 1]
  context <- said[length(said)]
  for (out in list(file.path(dir, "f.out"), NULL)) {
    error <- tryCatch(sv_run(broken, constant, 1, 20, out = out), error = identity)
    expect_s3_class(error, "simvane_run_error")
    expect_identical(list(error$message, error$context), list(message, context))
    expect_identical(error$formula, "PHI")
    expect_identical(simvane:::.error_time(error$context), 3.2858012851434792)
    expect_identical(conditionMessage(error), paste0(message, "\n", context))
  }
  # The rows before the failure are written whole, with a description that says how it ended.
  expect_identical(bytes(file.path(dir, "f.out")), bytes(file.path(dir, "c.out")))
  expect_match(paste(readLines(file.path(dir, "f.out.json")), collapse = "\n"), context,
               fixed = TRUE)
})

test_that("refused plans are plan errors in the plan's words", {
  error <- tryCatch(sv_explore(list(method = "sideways", parameters = "all", outputs = list()),
                               model = forest(), drivers = constant, start = 1, stop = 5),
                    error = identity)
  expect_s3_class(error, "simvane_plan_error")
  expect_match(error$message, "^plan: method")
  error <- tryCatch(sv_explore(list(method = "oat", parameters = list(CWto = NULL),
                                    outputs = list(list(variable = "BC")),
                                    options = list(error_mult = 0)),
                               model = forest(), drivers = constant, start = 1, stop = 5),
                    error = identity)
  expect_s3_class(error, "simvane_plan_error")
  expect_identical(error$message, "plan: options.error_mult must be a whole number other than 0")
})

test_that("a file that cannot be written is a file error and leaves the old one", {
  result <- sv_run(forest(), constant, 1, 10)
  target <- file.path(tempfile(), "x.out")
  said <- cli("run", "--par", example("forest.par"), "--drivers", constant, "--start", 1,
              "--stop", 10, "--out", target, check = FALSE)$stderr
  error <- tryCatch(sv_write(result, target), error = identity)
  expect_s3_class(error, "simvane_file_error")
  expect_identical(list(error$message, error$file), list(paste(said, collapse = "\n"), target))
  expect_error(sv_save(forest(), file.path(tempfile(), "x.par")), class = "simvane_file_error")

})

test_that("the conditions are one family that tryCatch can tell apart", {
  error <- tryCatch(sv_model(tempfile()), simvane_error = identity)
  expect_true(inherits(error, c("simvane_file_error")))
  expect_true(all(c("simvane_error", "error", "condition") %in% class(error)))
})
