# Studies over many runs: sensitivity plans, the fit to observations,
# calibration, and comparing two runs.

#' @export
sv_explore <- function(plan, model, drivers, start, stop, jobs = NULL, seed = NULL,
                       out = NULL) {
  p <- .plan(plan)
  setup <- .setup(drivers, start, stop, list())
  if (!is.null(seed) && !(is.numeric(seed) && length(seed) == 1 && seed >= 0 &&
                            seed == trunc(seed) && seed < 2^53))
    .refuse("seed must be a whole number from 0 to 9007199254740991")
  if (!is.null(jobs)) jobs <- .jobs(jobs)
  d <- .core(sv_c_explore, .handle(model), setup, p$file, p$text,
             if (is.null(seed)) NULL else as.numeric(seed), jobs,
             if (is.null(out)) NULL else path.expand(out))
  samples <- data.frame(d$variants, d$values, check.names = FALSE)
  names(samples) <- c(d$factors, d$outputs)
  samples$status <- d$status
  samples$message <- d$messages
  indices <- if (is.null(d$indices)) NULL else as.data.frame(d$indices, stringsAsFactors = FALSE)
  structure(list(samples = samples, indices = indices, method = d$method),
            class = "sv_study")
}

.jobs <- function(jobs) {
  if (!(is.numeric(jobs) && length(jobs) == 1 && !is.na(jobs) && jobs == trunc(jobs) &&
          jobs >= 1 && jobs <= 9999))
    .refuse("jobs must be a whole number from 1 to 9999")
  as.integer(jobs)
}

#' @export
sv_fit <- function(result, observations) {
  o <- .observations(observations)
  d <- .core(sv_c_run_fit, .run_handle(result), o$file, o$text)
  table <- data.frame(d[c("variable", "n", "bias", "rmse", "nrmse", "nse", "r2", "outside",
                          "not_computed")], stringsAsFactors = FALSE)
  attr(table, "objective") <- attr(d, "objective")
  attr(table, "used") <- attr(d, "used")
  attr(table, "objective_refusal") <- attr(d, "objective_refusal")
  table
}

#' @export
sv_calibrate <- function(plan, model, drivers, start, stop, observations, jobs = NULL,
                         out = NULL, ...) {
  p <- .plan(plan)
  o <- .observations(observations)
  setup <- .setup(drivers, start, stop, list(...))
  if (!is.null(jobs)) jobs <- .jobs(jobs)
  d <- .core(sv_c_calibrate, .handle(model), setup, p$file, p$text, o$file, o$text, jobs,
             if (is.null(out)) NULL else path.expand(out))
  table <- as.data.frame(d$table, stringsAsFactors = FALSE)
  rownames(table) <- table$factor
  k <- nrow(table)
  correlation <- if (length(d$correlation) == k * k)
    matrix(d$correlation, k, k, byrow = TRUE) else matrix(NA_real_, k, k)
  dimnames(correlation) <- list(table$factor, table$factor)
  trace <- data.frame(evaluation = seq_along(d$trace$objective), objective = d$trace$objective,
                      best = d$trace$best)
  structure(list(table = table, best = stats::setNames(table$best, table$factor),
                 standard_errors = stats::setNames(table$std_error, table$factor),
                 correlation = correlation,
                 flagged = as.data.frame(d$flagged, stringsAsFactors = FALSE), trace = trace,
                 objective = d$objective, start_objective = d$start_objective,
                 evaluations = d$evaluations, failures = d$failures, warning = d$warning,
                 used = d$used),
            class = "sv_calibration")
}

.table_of <- function(x) {
  if (is.character(x) && length(x) == 1) return(sv_read_output(x))
  if (is.data.frame(x)) return(x)
  .refuse("compare: give an output file, a result of sv_run() or a data frame")
}

#' @export
sv_compare <- function(a, b, rtol = 0, atol = 0) {
  ta <- .table_of(a)
  tb <- .table_of(b)
  if (!identical(names(ta), names(tb))) .refuse("the two tables must have the same columns")
  values <- function(t) {
    m <- matrix(unlist(t[-1], use.names = FALSE), nrow = nrow(t))
    storage.mode(m) <- "double"
    m
  }
  d <- .core(sv_c_compare, as.numeric(ta[[1]]), values(ta), as.numeric(tb[[1]]), values(tb),
             as.numeric(rtol), as.numeric(atol))
  table <- data.frame(column = names(ta)[-1], max_abs = d$max_abs, max_rel = d$max_rel,
                      time = d$time, within = d$within, stringsAsFactors = FALSE)
  structure(list(table = table, only_in_a = d$only_in_a, only_in_b = d$only_in_b,
                 same = all(d$within) && d$only_in_a == 0 && d$only_in_b == 0),
            class = "sv_comparison")
}
