# Studies from R against the command line: explore, fit, calibrate and
# compare give the command line's results.

constant <- example("constant.drr")
obs <- example("forest-obs.csv")
setup <- c("--par", example("forest.par"), "--drivers", constant, "--start", 1, "--stop", 100)

morris <- list(method = "morris",
               parameters = list(CWto = NULL, toL = c(0.3, 0.7), aTII = NULL),
               trajectories = 4, levels = 4, seed = 7,
               outputs = list(list(variable = "BC"),
                              list(variable = "NPP", summary = "mean", from = 50)),
               options = list(output_step = 2))
sobol <- list(method = "sobol", parameters = list(CWto = NULL, toL = NULL), samples = 8,
              resamples = 50, outputs = list(list(variable = "D1C", summary = "max")))
calibration <- list(method = "bobyqa", max_evaluations = 40,
                    parameters = list(CWto = list(range = c(0.01, 0.25), scale = "log"),
                                      toL = c(0.1, 1.5)))

test_that("explore gives the command line's tables, byte for byte", {
  for (plan in list(morris, sobol)) {
    dir <- tempfile()
    dir.create(dir)
    cli("explore", setup, "--plan", write_plan(plan), "--out", file.path(dir, "cli.csv"),
        "--jobs", 2)
    study <- sv_explore(plan, model = forest(), drivers = constant, start = 1, stop = 100,
                        jobs = 2, out = file.path(dir, "r.csv"))
    for (name in c("r.csv", "r.indices.csv"))
      expect_identical(bytes(file.path(dir, name)),
                       bytes(file.path(dir, sub("^r", "cli", name))), label = name)
    table <- utils::read.csv(file.path(dir, "cli.csv"), check.names = FALSE,
                             na.strings = character())
    numbers <- setdiff(names(table), c("run", "status", "message"))
    expect_identical(as.matrix(study$samples[numbers]),
                     as.matrix(table[numbers]) + 0, label = plan$method)
    expect_identical(study$samples$status, table$status)
    indices <- utils::read.csv(file.path(dir, "cli.indices.csv"), check.names = FALSE)
    expect_identical(names(study$indices), names(indices))
    expect_identical(as.matrix(study$indices[-(1:2)]), as.matrix(indices[-(1:2)]))
  }
})

test_that("explore takes a plan file and a seed", {
  plan <- morris
  plan$method <- "lhs"
  plan$samples <- 6
  plan$trajectories <- NULL
  plan$levels <- NULL
  one <- sv_explore(write_plan(plan), model = forest(), drivers = constant, start = 1,
                    stop = 100, seed = 3)
  other <- sv_explore(plan, model = forest(), drivers = constant, start = 1, stop = 100,
                      seed = 3, jobs = 1)
  expect_identical(one$samples, other$samples)
  expect_null(one$indices)
  expect_identical(one$method, "lhs")
  expect_identical(nrow(one$samples), 6L)
})

test_that("fit gives the command line's table", {
  result <- sv_run(forest(), constant, 1, 100)
  rows <- utils::read.csv(text = cli("fit", setup, "--obs", obs, "--format", "csv")$stdout,
                          colClasses = "character", check.names = FALSE)
  for (observations in list(obs, utils::read.csv(obs, comment.char = "#"))) {
    table <- sv_fit(result, observations)
    expect_identical(names(table)[1:7], names(rows))
    expect_identical(table$variable, rows$variable)
    expect_identical(as.character(table$n), rows$n)
    for (column in c("bias", "rmse", "nrmse", "nse", "r2"))
      expect_identical(ifelse(is.nan(table[[column]]), "NaN", sv_number_text(table[[column]])),
                       rows[[column]])
  }
  text <- cli("fit", setup, "--obs", obs)$stdout
  expect_true(any(grepl(paste0("Objective (weighted sum of squared residuals): ",
                               sv_number_text(attr(table, "objective")), " over"),
                        text, fixed = TRUE)))
})

test_that("calibrate gives the command line's best values and parameter file", {
  dir <- tempfile()
  dir.create(dir)
  printed <- cli("calibrate", setup, "--obs", obs, "--fit", write_plan(calibration), "--out",
                 file.path(dir, "cli.par"), "--jobs", 2)$stdout
  best <- sv_calibrate(calibration, model = forest(), drivers = constant, start = 1,
                       stop = 100, observations = obs, jobs = 2,
                       out = file.path(dir, "r.par"))
  expect_identical(bytes(file.path(dir, "r.par")), bytes(file.path(dir, "cli.par")))
  expect_true(any(grepl(paste0("Objective: ", sv_number_text(best$start_objective),
                               " at the start, ", sv_number_text(best$objective),
                               " at the best"), printed, fixed = TRUE)))
  for (factor in rownames(best$table)) {
    line <- grep(paste0("^", factor, " "), printed, value = TRUE)[1]
    row <- best$table[factor, ]
    expect_identical(strsplit(line, " +")[[1]][2:4],
                     sv_number_text(c(row$start, row$best, row$std_error)))
  }
  expect_identical(nrow(best$trace), as.integer(best$evaluations))
  expect_identical(best$trace$best[nrow(best$trace)], best$objective)
  expect_equal(best$correlation["CWto", "CWto"], 1)
  fitted <- sv_fit(sv_run(sv_set(forest(), best$best), constant, 1, 100), obs)
  expect_equal(attr(fitted, "objective"), best$objective, tolerance = 1e-12)
})

test_that("compare gives the command line's differences", {
  a <- tempfile(fileext = ".out")
  b <- tempfile(fileext = ".out")
  sv_write(sv_run(forest(), constant, 1, 200), a)
  sv_write(sv_run(sv_set(forest(), CWto = 0.06), constant, 1, 200), b)
  rows <- utils::read.csv(text = cli("compare", a, b, "--rtol", "1e-6", "--format", "csv",
                                     check = FALSE)$stdout,
                          colClasses = "character", check.names = FALSE, na.strings = NULL)
  found <- sv_compare(a, b, rtol = 1e-6)
  expect_false(found$same)
  expect_identical(nrow(rows), nrow(found$table))
  expect_identical(rows[[2]], sv_number_text(found$table$max_abs))
  expect_identical(rows[[3]], sv_number_text(found$table$max_rel))
  expect_identical(rows[[4]], ifelse(is.na(found$table$time), "",
                                     sv_number_text(found$table$time, 17)))
  same <- sv_run(forest(), constant, 1, 200)
  expect_true(sv_compare(same, sv_run(forest(), constant, 1, 200))$same)
  shorter <- sv_compare(same, sv_run(forest(), constant, 1, 150))
  expect_identical(c(shorter$only_in_a, shorter$only_in_b), c(50, 0))
  expect_false(shorter$same)
})
