# Bayesian calibration from R against the command line: for the same plan
# and seed, the same chains, summary and bands, byte for byte.

constant <- example("constant.drr")
setup <- c("--par", example("forest.par"), "--drivers", constant, "--start", 1, "--stop", 60)
observed <- utils::read.csv(example("forest-obs.csv"), comment.char = "#")
observed <- observed[observed$time <= 60, ]
# Observations without sd: their error variances are sampled, as sd(...) columns.
no_sd <- tempfile(fileext = ".csv")
utils::write.csv(observed[c("time", "variable", "value")], no_sd, row.names = FALSE,
                 quote = FALSE)

factors <- list(CWto = list(range = c(0.01, 0.25), scale = "log"), toL = c(0.1, 1.5))
samplings <- list(
  list(plan = list(sampler = "ensemble", walkers = 6, iterations = 8, burn_in = 2, seed = 5,
                   parameters = factors),
       observations = example("forest-obs.csv"), first = FALSE),
  list(plan = list(sampler = "dram", walkers = 2, iterations = 10, burn_in = 4, thin = 2,
                   seed = 9, parameters = factors,
                   priors = list(toL = list(distribution = "normal", mean = 0.5, sd = 0.2))),
       observations = no_sd, first = TRUE))

sample_both <- function(case, dir) {
  said <- cli("mcmc", setup, "--obs", case$observations, "--plan", write_plan(case$plan),
              "--out", file.path(dir, "cli.csv"), "--jobs", 2,
              if (case$first) "--calibrate-first")
  sampled <- suppressWarnings(
    sv_mcmc(case$plan, model = forest(), drivers = constant, start = 1, stop = 60,
            observations = case$observations, jobs = 2, calibrate_first = case$first,
            out = file.path(dir, "r.csv")))
  list(said = said, sampled = sampled)
}

test_that("mcmc and predict give the command line's files and their tables", {
  for (case in samplings) {
    dir <- tempfile()
    dir.create(dir)
    both <- sample_both(case, dir)
    s <- both$sampled
    for (name in c("r.csv", "r.summary.csv"))
      expect_identical(bytes(file.path(dir, name)),
                       bytes(file.path(dir, sub("^r", "cli", name))), label = name)
    expect_identical(s$chains, utils::read.csv(file.path(dir, "cli.csv"), check.names = FALSE))
    summary <- utils::read.csv(file.path(dir, "cli.summary.csv"), check.names = FALSE,
                               colClasses = c("character", rep("numeric", 7)))
    expect_identical(s$summary, summary)
    expect_identical(s$warnings,
                     sub("^Warning: ", "", grep("^Warning: ", both$said$stderr, value = TRUE)))
    expect_identical(names(s$chains)[c(1:4, ncol(s$chains))],
                     c("chain", "iteration", "CWto", "toL", "log_posterior"))
    expect_false(s$cancelled)
    expect_equal(s$iterations_done, case$plan$iterations)
    expect_identical(!is.null(s$calibration_objective), case$first)

    # The bands of the draws, from the chains file or the chains in memory.
    cli("predict", setup, "--chains", file.path(dir, "cli.csv"), "--draws", 5, "--out",
        file.path(dir, "cli.bands.csv"), "--jobs", 2)
    from_file <- sv_predict(file.path(dir, "cli.csv"), draws = 5, model = forest(),
                            drivers = constant, start = 1, stop = 60, jobs = 2,
                            out = file.path(dir, "r.bands.csv"))
    expect_identical(bytes(file.path(dir, "r.bands.csv")), bytes(file.path(dir, "cli.bands.csv")))
    expect_identical(sv_predict(s, draws = 5, model = forest(), drivers = constant, start = 1,
                                stop = 60),
                     from_file)
    bands <- utils::read.csv(file.path(dir, "cli.bands.csv"), check.names = FALSE,
                             colClasses = c("numeric", "character", rep("numeric", 5)))
    expect_identical(names(from_file), c("time", "variable", "q2.5", "q25", "q50", "q75", "q97.5"))
    expect_identical(unclass(from_file)[names(bands)], as.list(bands))
    expect_identical(attr(from_file, "draws"), 5)
  }
})

test_that("predict takes a Latin hypercube study plan for the prior's bands", {
  dir <- tempfile()
  dir.create(dir)
  plan <- list(method = "lhs", parameters = list(CWto = NULL, toL = c(0.3, 0.7)), samples = 4,
               seed = 2, outputs = list(list(variable = "BC")))
  cli("predict", setup, "--plan", write_plan(plan), "--out", file.path(dir, "cli.csv"))
  prior <- sv_predict(plan = plan, model = forest(), drivers = constant, start = 1, stop = 60,
                      out = file.path(dir, "r.csv"))
  expect_identical(bytes(file.path(dir, "r.csv")), bytes(file.path(dir, "cli.csv")))
  expect_identical(attr(prior, "source"), "Latin hypercube samples")
})

test_that("a refused sampling or prediction is an error in the system's words", {
  bad <- samplings[[1]]$plan
  bad$walkers <- 5
  said <- said_by_cli("mcmc", setup, "--obs", example("forest-obs.csv"), "--plan",
                      write_plan(bad), "--out", tempfile(fileext = ".csv"))
  error <- tryCatch(sv_mcmc(bad, model = forest(), drivers = constant, start = 1, stop = 60,
                            observations = example("forest-obs.csv")),
                    error = identity)
  expect_s3_class(error, "simvane_plan_error")
  expect_identical(conditionMessage(error), said)

  morris <- list(method = "morris", parameters = list(CWto = NULL), levels = 4,
                 outputs = list(list(variable = "BC")))
  said <- said_by_cli("predict", setup, "--plan", write_plan(morris), "--out", tempfile())
  error <- tryCatch(sv_predict(plan = morris, model = forest(), drivers = constant, start = 1,
                               stop = 60),
                    error = identity)
  expect_s3_class(error, "simvane_plan_error")
  expect_identical(conditionMessage(error), said)

  chains <- data.frame(chain = 1L, iteration = 1L, XX = 0.1, log_posterior = -1)
  predict <- function(...) sv_predict(..., model = forest(), drivers = constant, start = 1,
                                      stop = 60)
  cases <- list(
    list(function() predict(chains, draws = 0), "draws must be a whole number from 1 to 1000000"),
    list(function() predict(chains, plan = morris),
         paste("give either chains (posterior draws) or plan (a study plan's Latin hypercube,",
               "for the prior)")),
    list(function() predict(chains),
         "The chains name XX, which is no parameter or initial state"),
    list(function() predict(data.frame(x = 1)),
         "chains: give a chains file, the result of sv_mcmc() or its chains data frame"))
  for (case in cases) {
    error <- tryCatch(case[[1]](), error = identity)
    expect_s3_class(error, "simvane_value_error")
    expect_identical(conditionMessage(error), case[[2]])
  }
})

test_that("an interrupt ends a sampling keeping and writing the draws so far", {
  skip_on_os("windows")
  plan <- samplings[[1]]$plan
  plan$iterations <- 1000000
  plan$burn_in <- 0
  out <- tempfile(fileext = ".csv")
  said <- character()
  interrupt_soon(1)
  s <- withCallingHandlers(
    sv_mcmc(plan, model = forest(), drivers = constant, start = 1, stop = 60,
            observations = example("forest-obs.csv"), jobs = 2, out = out),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_true(s$cancelled)
  expect_true(s$iterations_done > 0 && s$iterations_done < plan$iterations)
  expect_equal(nrow(s$chains), plan$walkers * s$iterations_done)
  expect_identical(s$chains, utils::read.csv(out, check.names = FALSE))
  expect_true(file.exists(sub("\\.csv$", ".summary.csv", out)))
  expect_identical(said[length(said)],
                   sprintf("Sampling cancelled after %d iterations; the draws so far were written.",
                           s$iterations_done))
})
