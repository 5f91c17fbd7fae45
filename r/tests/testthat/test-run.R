# Runs from R against the command line: the same files byte for byte, the
# same values in the data frames, drivers in memory and changed values.

# Set-ups that reach the different parts of a run: the output schedule, the
# periodic write, the steady-state end and the stiff solver.
options_for <- list(
  constant.drr = list(output_step = 10),
  step.drr = list(time_step = 0.5, output_step = 5, write_every = 200),
  ramp.drr = list(steady_state = 0.001, steady_state_time = 50),
  forcing.drr = list(solver = "cvode", rtol = 1e-7)
)

flags <- function(options) {
  unlist(lapply(names(options), function(name)
    c(paste0("--", gsub("_", "-", name)), format(options[[name]]))))
}

run_with <- function(model, drivers, options, ...) {
  do.call(sv_run, c(list(model, example(drivers), 1, 1000), options, list(...)))
}

test_that("a run written from R is the command line's file, byte for byte", {
  model <- forest()
  for (drivers in driver_files) {
    options <- options_for[[drivers]]
    dir <- tempfile()
    dir.create(dir)
    cli("run", "--par", example("forest.par"), "--drivers", example(drivers), "--start", 1,
        "--stop", 1000, "--out", file.path(dir, "cli.out"), "--quiet", flags(options))
    expected <- bytes(file.path(dir, "cli.out"))
    sidecar <- without_run_facts(readLines(file.path(dir, "cli.out.json")))

    # Written as the run goes, and written afterwards from memory.
    during <- run_with(model, drivers, options, out = file.path(dir, "during.out"))
    expect_identical(bytes(file.path(dir, "during.out")), expected, label = drivers)
    expect_identical(without_run_facts(readLines(file.path(dir, "during.out.json"))), sidecar)
    # The description as the run left it, which is what it wrote.
    expect_identical(without_run_facts(strsplit(attr(during, "description"), "\n")[[1]]),
                     sidecar)
    if (is.null(options$write_every)) {
      result <- run_with(model, drivers, options)
      sv_write(result, file.path(dir, "after.out"))
      expect_identical(bytes(file.path(dir, "after.out")), expected, label = drivers)
      expect_identical(without_run_facts(readLines(file.path(dir, "after.out.json"))), sidecar)
    }
  }
})

test_that("the data frame holds the file's values to the last digit", {
  result <- sv_run(forest(), example("step.drr"), 1, 600, output_step = 3)
  file <- tempfile(fileext = ".out")
  sv_write(result, file)
  lines <- readLines(file)
  expect_equal(length(lines) - 2, nrow(result))
  expect_identical(names(result)[1], "time")
  expect_identical(unname(attr(result, "long_names")), strsplit(lines[1], ", ")[[1]])
  expect_identical(unname(attr(result, "units"))[-1], strsplit(lines[2], ", ")[[1]][-1])
  cells <- do.call(rbind, strsplit(lines[-(1:2)], ", "))
  expect_identical(cells[, 1], sv_number_text(result$time, 17))
  values <- as.matrix(result)[, -1]
  expect_identical(cells[, -1], matrix(sv_number_text(values), nrow = nrow(values)))
  # The same numbers the output file reader takes from the file.
  expect_identical(sv_read_output(file)$time, result$time)
})

test_that("as.matrix gives the time-first matrix of R's ODE solvers", {
  result <- sv_run(forest(), example("constant.drr"), 1, 50)
  m <- as.matrix(result)
  expect_true(is.matrix(m) && is.double(m))
  expect_identical(colnames(m), names(result))
  expect_identical(colnames(m)[1], "time")
  expect_identical(m[, "BC"], result$BC)
  expect_identical(dim(m), c(nrow(result), ncol(result)))
})

test_that("drivers in memory run as the same drivers from a file", {
  model <- forest()
  catalogue <- sv_catalogue()
  for (drivers in c("ramp.drr", "forcing.drr")) {
    from_file <- sv_run(model, example(drivers), 1, 700, output_step = 7)
    table <- sv_read_drivers(example(drivers))
    # A data frame by symbol, one by name, a matrix of rows.
    by_name <- table
    names(by_name)[-1] <- catalogue$name[match(names(table)[-1], catalogue$symbol)]
    rows <- as.matrix(table)
    for (given in list(table, by_name, rows)) {
      in_memory <- sv_run(model, given, 1, 700, output_step = 7)
      expect_identical(as.matrix(in_memory), as.matrix(from_file))
    }
    a <- tempfile(fileext = ".out")
    b <- tempfile(fileext = ".out")
    sv_write(in_memory, a)
    sv_write(from_file, b)
    expect_identical(bytes(a), bytes(b))
    expect_match(attr(in_memory, "description"), "\"path\": \"(drivers in memory)\"",
                 fixed = TRUE)
  }
})

test_that("a scenario made in R steps and ramps as a file does", {
  table <- sv_read_drivers(example("constant.drr"))
  row <- unlist(table[1, -1])
  later <- row
  later[["Ndep"]] <- 3
  rows <- rbind(c(0, row), c(-400, later))  # a ramp to year 400
  r <- sv_run(forest(), rows, 1, 500, output_step = 100)
  # A row holds the drivers at the start of its step: 1 + 2 t / 400 up to year 400.
  expect_equal(r$Ndep, c(1.005, 1.5, 2.0, 2.5, 3.0, 3.0), tolerance = 1e-12)
})

test_that("sv_set runs as run --set", {
  model <- forest()
  changed <- sv_set(model, "plant N halfsat" = 2, CWto = 0.065, BC = 9000)
  expect_identical(sv_parameters(changed)["CWto", "value"], 0.065)
  expect_identical(sv_parameters(model)["CWto", "value"], 0.05)
  expect_identical(sv_states(changed)["BC", "value"], 9000)
  dir <- tempfile()
  dir.create(dir)
  cli("run", "--par", example("forest.par"), "--drivers", example("constant.drr"),
      "--start", 1, "--stop", 300, "--out", file.path(dir, "cli.out"), "--quiet", "--set",
      "plant N halfsat=2", "--set", "CWto=0.065", "--set", "BC=9000")
  sv_write(sv_run(changed, example("constant.drr"), 1, 300), file.path(dir, "r.out"))
  expect_identical(bytes(file.path(dir, "r.out")), bytes(file.path(dir, "cli.out")))
  expect_identical(without_run_facts(readLines(file.path(dir, "r.out.json"))),
                   without_run_facts(readLines(file.path(dir, "cli.out.json"))))
})

test_that("sv_save writes the program's parameter file, and end states continue a run", {
  model <- forest()
  dir <- tempfile()
  dir.create(dir)
  sv_save(model, file.path(dir, "saved.par"))
  sv_save(sv_model(file.path(dir, "saved.par")), file.path(dir, "again.par"))
  expect_identical(bytes(file.path(dir, "saved.par")), bytes(file.path(dir, "again.par")))
  cli("run", "--par", example("forest.par"), "--drivers", example("constant.drr"), "--start",
      1, "--stop", 50, "--out", file.path(dir, "x.out"), "--quiet", "--save-end-states",
      file.path(dir, "cli-end.par"))
  run <- sv_run(model, example("constant.drr"), 1, 50,
                save_end_states = file.path(dir, "r-end.par"))
  expect_identical(bytes(file.path(dir, "r-end.par")), bytes(file.path(dir, "cli-end.par")))
  expect_identical(sv_states(sv_model(file.path(dir, "r-end.par")))["BC", "value"],
                   attr(run, "end_states")[["BC"]])
})

test_that("the report gives the budget the command line prints", {
  r <- sv_run(forest(), example("step.drr"), 1, 400, report = TRUE, report_period = c(100, 300))
  printed <- cli("run", "--par", example("forest.par"), "--drivers", example("step.drr"),
                 "--start", 1, "--stop", 400, "--out", tempfile(fileext = ".out"), "--quiet",
                 "--report-period", "100,300")$stdout
  budget <- sv_budget(r)
  expect_identical(attr(budget$balance, "period"), c(100, 300))
  line <- grep("^closure error", printed, value = TRUE)[1]
  expect_identical(strsplit(line, " +")[[1]][-(1:2)],
                   sv_number_text(unlist(budget$balance["closure error", ])))
  stats <- attr(r, "statistics")
  expect_true(stats$steps > 0 && stats$derivative_evaluations > stats$steps)
  expect_setequal(budget$fluxes$element, c("carbon", "nitrogen", "phosphorus"))
  expect_identical(attr(sv_budget(r, period = c(1, 401))$balance, "period"), c(1, 401))
})

test_that("the catalogue is the command line's", {
  frame <- sv_catalogue()
  rows <- utils::read.csv(text = cli("catalogue", "--format", "csv")$stdout,
                          colClasses = "character", check.names = FALSE)
  expect_identical(names(frame), names(rows))
  expect_identical(frame, rows)
})
