# Bayesian calibration: the posterior of a sampling plan's factors as chains
# of draws, and predictive bands from the draws (or from a study plan's Latin
# hypercube, for the prior).

#' @export
sv_mcmc <- function(plan, model, drivers, start, stop, observations, jobs = NULL,
                    calibrate_first = FALSE, out = NULL, ...) {
  p <- .plan(plan)
  o <- .observations(observations)
  setup <- .setup(drivers, start, stop, list(...))
  if (!is.null(jobs)) jobs <- .jobs(jobs)
  d <- .core(sv_c_mcmc, .handle(model), setup, p$file, p$text, o$file, o$text, jobs,
             isTRUE(calibrate_first), if (is.null(out)) NULL else path.expand(out))
  chains <- as.data.frame(d$chains, check.names = FALSE, stringsAsFactors = FALSE)
  summary <- .missing(as.data.frame(d$summary, check.names = FALSE, stringsAsFactors = FALSE))
  for (w in d$warnings) warning(w, call. = FALSE)
  if (d$cancelled)
    warning(sprintf("Sampling cancelled after %d iterations; the draws so far were %s.",
                    d$iterations_done, if (is.null(out)) "kept" else "written"), call. = FALSE)
  structure(list(chains = chains, summary = summary, sampler = d$sampler,
                 acceptance = d$acceptance, iterations_done = d$iterations_done,
                 evaluations = d$evaluations, failures = d$failures, cancelled = d$cancelled,
                 warnings = d$warnings, calibration_objective = d$calibration_objective,
                 calibration_evaluations = d$calibration_evaluations),
            class = "sv_mcmc")
}

# What the files leave empty (an R-hat that cannot be computed, a band no run
# gave a value for) is missing.
.missing <- function(frame) {
  for (column in names(frame))
    if (is.double(frame[[column]])) frame[[column]][is.nan(frame[[column]])] <- NA_real_
  frame
}

# The factors' draws of chains in memory, as a chains file gives them: the
# columns between iteration and log_posterior that are not error sds.
.chain_draws <- function(chains) {
  if (inherits(chains, "sv_mcmc")) chains <- chains$chains
  columns <- names(chains)
  if (!is.data.frame(chains) || length(columns) < 4 ||
        !identical(columns[1:2], c("chain", "iteration")) ||
        columns[length(columns)] != "log_posterior")
    .refuse("chains: give a chains file, the result of sv_mcmc() or its chains data frame")
  factors <- columns[3:(length(columns) - 1)]
  factors <- factors[!startsWith(factors, "sd(")]
  values <- matrix(unlist(chains[factors], use.names = FALSE), nrow = nrow(chains))
  storage.mode(values) <- "double"
  list(factors = factors, values = values)
}

#' @export
sv_predict <- function(chains = NULL, draws = NULL, model, drivers, start, stop, plan = NULL,
                       jobs = NULL, out = NULL, ...) {
  file <- NULL
  held <- list(factors = NULL, values = NULL)
  if (is.character(chains) && length(chains) == 1) file <- path.expand(chains)
  else if (!is.null(chains)) held <- .chain_draws(chains)
  p <- if (is.null(plan)) list(file = NULL, text = NULL) else .plan(plan)
  if (!is.null(draws) && !(is.numeric(draws) && length(draws) == 1 && !is.na(draws)))
    .refuse("draws must be a whole number from 1 to 1000000")
  setup <- .setup(drivers, start, stop, list(...))
  if (!is.null(jobs)) jobs <- .jobs(jobs)
  d <- .core(sv_c_predict, .handle(model), setup, file, held$factors, held$values, p$file,
             p$text, if (is.null(draws)) NULL else as.numeric(draws), jobs,
             if (is.null(out)) NULL else path.expand(out))
  if (d$cancelled) warning("Cancelled; the bands hold the runs done.", call. = FALSE)
  bands <- .missing(as.data.frame(d$bands, check.names = FALSE, stringsAsFactors = FALSE))
  attr(bands, "source") <- d$source
  attr(bands, "draws") <- d$draws
  attr(bands, "failed") <- d$failed
  attr(bands, "not_run") <- d$not_run
  attr(bands, "cancelled") <- d$cancelled
  bands
}
