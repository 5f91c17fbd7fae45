# The model, its parameter and state values, runs and their results.

# The run options, named after the command line's flags. Each value is
# handed over as the text typed into its field of the run options window,
# and checked there.
.run_options <- c("time_step", "discrete_step", "output_step", "output_offset",
                  "end_of_run_only", "repeat_drivers", "reset_states", "hold_constant",
                  "steady_state", "steady_state_time", "write_every", "no_output_file",
                  "error_mult", "solver", "rtol", "atol")
.switches <- c("end_of_run_only", "hold_constant", "no_output_file")

#' @export
sv_catalogue <- function() {
  as.data.frame(.core(sv_c_catalogue), stringsAsFactors = FALSE)
}

#' @export
sv_number_text <- function(value, digits = 8L) {
  .core(sv_c_number_text, as.numeric(value), as.integer(digits))
}

.model <- function(handle) structure(list(handle = handle), class = "sv_model")

.handle <- function(model) {
  if (!inherits(model, "sv_model")) .refuse("model: give a model made by sv_model()")
  model$handle
}

#' @export
sv_model <- function(par_file = NULL) {
  if (is.null(par_file)) return(.model(.core(sv_c_model_default)))
  .model(.core(sv_c_model_read, path.expand(par_file)))
}

#' @export
print.sv_model <- function(x, ...) {
  info <- .core(sv_c_model_info, .handle(x))
  cat("<simvane model", if (nzchar(info$parameter_file))
    paste0(" from ", info$parameter_file), ">\n", sep = "")
  invisible(x)
}

.entries <- function(model, states) {
  table <- as.data.frame(.core(sv_c_model_entries, .handle(model), states),
                         stringsAsFactors = FALSE)
  rownames(table) <- table$symbol
  table
}

#' @export
sv_parameters <- function(model) .entries(model, FALSE)

#' @export
sv_states <- function(model) .entries(model, TRUE)

#' @export
sv_set <- function(model, ...) {
  values <- c(...)
  if (length(values) == 1 && is.list(values)) values <- unlist(values)
  if (length(values) == 0) return(model)
  keys <- names(values)
  if (is.null(keys) || any(!nzchar(keys)))
    .refuse("sv_set: name every value by its symbol or name (CWto = 0.05)")
  .model(.core(sv_c_model_set, .handle(model), as.character(keys), as.numeric(values)))
}

#' @export
sv_save <- function(model, file) {
  .core(sv_c_model_save, .handle(model), path.expand(file))
  invisible(file)
}

# ---------------------------------------------------------------------------
# Drivers.

.driver_table <- function() .core(sv_c_driver_table)

#' @export
sv_read_drivers <- function(file) {
  read <- .core(sv_c_read_drivers, path.expand(file))
  table <- .driver_table()
  frame <- data.frame(time = read$times, read$values, check.names = FALSE)
  names(frame) <- c("time", table$symbol)
  attr(frame, "units") <- stats::setNames(table$units, table$symbol)
  frame
}

# Rows handed over in memory, checked here as a driver file's rows are
# checked when read: a data frame (a time column, one column per driver by
# symbol or name) or a matrix of rows (the time, then the drivers in
# catalogue order).
.driver_rows <- function(drivers) {
  table <- .driver_table()
  if (is.data.frame(drivers)) {
    key <- intersect(c("time", "Time"), names(drivers))
    if (length(key) == 0) .refuse("drivers: no time column (\"time\")")
    times <- as.numeric(drivers[[key[1]]])
    columns <- lapply(seq_along(table$symbol), function(i) {
      if (table$symbol[i] %in% names(drivers)) return(as.numeric(drivers[[table$symbol[i]]]))
      if (table$name[i] %in% names(drivers)) return(as.numeric(drivers[[table$name[i]]]))
      .refuse(sprintf("drivers: no column for the driver \"%s\" (%s)", table$symbol[i],
                      table$name[i]))
    })
    values <- matrix(unlist(columns), nrow = length(times))
  } else {
    rows <- as.matrix(drivers)
    if (!is.numeric(rows) || length(dim(rows)) != 2 || ncol(rows) != length(table$symbol) + 1)
      .refuse(sprintf(paste("drivers: a matrix of rows needs %d columns, the time and the %d",
                            "drivers in catalogue order"),
                      length(table$symbol) + 1, length(table$symbol)))
    times <- as.numeric(rows[, 1])
    values <- rows[, -1, drop = FALSE]
    storage.mode(values) <- "double"
  }
  if (length(times) == 0) .refuse("drivers: no rows")
  if (!all(is.finite(times)) || !all(is.finite(values)))
    .refuse("drivers: every time and value must be a finite number")
  sizes <- abs(times)
  later <- which(diff(sizes) < 0)
  if (length(later) > 0)
    .refuse(sprintf("drivers: the time of row %d is earlier than the time of the row before it",
                    later[1] + 1))
  list(times = times, values = unname(values))
}

# The core's set-up of a run: times, drivers and run options.
.setup <- function(drivers, start, stop, options, allowed = .run_options) {
  setup <- list(driver_file = NULL, times = NULL, values = NULL, label = .memory_drivers)
  if (is.character(drivers) && length(drivers) == 1) {
    setup$driver_file <- path.expand(drivers)
  } else {
    rows <- .driver_rows(drivers)
    setup$times <- rows$times
    setup$values <- rows$values
  }
  for (name in c("start", "stop")) {
    value <- get(name)
    if (!is.numeric(value) || length(value) != 1 || is.na(value))
      .refuse(paste(name, "must be a whole number from 0 to 9999999"))
  }
  setup$start <- as.numeric(start)
  setup$stop <- as.numeric(stop)
  texts <- character()
  for (name in names(options)) {
    if (is.null(name) || !nzchar(name) || !(name %in% allowed))
      stop(sprintf("unknown run option '%s'; the run options are %s", name,
                   paste(allowed, collapse = ", ")), call. = FALSE)
    value <- options[[name]]
    if (is.null(value)) next
    if (name %in% .switches) {
      if (isTRUE(value)) texts[name] <- ""
    } else {
      texts[name] <- .text(value)
    }
  }
  setup$options <- texts
  setup
}

# ---------------------------------------------------------------------------
# Runs.

#' @export
sv_run <- function(model, drivers, start, stop, output_step = NULL,
                   solver = c("rk4", "cvode"), rtol = NULL, atol = NULL, report = FALSE,
                   report_period = NULL, out = NULL, save_end_states = NULL, ...) {
  options <- list(...)
  if (length(options) > 0 && (is.null(names(options)) || any(!nzchar(names(options)))))
    stop("sv_run: name every run option (time_step = 0.5)", call. = FALSE)
  options$output_step <- output_step
  # The default, rk4, is the core's own: given only when chosen.
  if (!missing(solver)) options$solver <- solver
  options$rtol <- rtol
  options$atol <- atol
  setup <- .setup(drivers, start, stop, options)
  if (!is.null(report_period)) report_period <- as.numeric(report_period)
  run <- .core(sv_c_run, .handle(model), setup,
               if (is.null(out)) NULL else path.expand(out),
               if (is.null(save_end_states)) NULL else path.expand(save_end_states),
               isTRUE(report), report_period)
  .result(run)
}

# A run's table as a data frame: time first, then one column per driver,
# state and model process by symbol; what else the run gives as attributes.
.result <- function(run) {
  columns <- run$columns
  frame <- as.data.frame(run$values)
  names(frame) <- columns$symbol
  attr(frame, "long_names") <- stats::setNames(columns$name, columns$symbol)
  attr(frame, "units") <- stats::setNames(columns$units, columns$symbol)
  attr(frame, "description") <- run$description
  attr(frame, "end_states") <- run$end_states
  attr(frame, "statistics") <- run$statistics
  attr(frame, "ended") <- run$ended
  attr(frame, "output_file") <- run$output_file
  attr(frame, "run") <- run$handle
  class(frame) <- c("sv_result", "data.frame")
  frame
}

.run_handle <- function(result) {
  handle <- attr(result, "run")
  if (!inherits(result, "sv_result") || is.null(handle))
    .refuse("result: give the result of sv_run()")
  handle
}

#' @export
sv_write <- function(result, file) {
  .core(sv_c_run_write, .run_handle(result), path.expand(file))
  invisible(file)
}

#' @export
as.matrix.sv_result <- function(x, ...) {
  values <- matrix(unlist(x, use.names = FALSE), ncol = length(x))
  dimnames(values) <- list(NULL, names(x))
  values
}

#' @export
sv_budget <- function(result, period = NULL) {
  if (!is.null(period)) period <- as.numeric(period)
  b <- .core(sv_c_run_budget, .run_handle(result), period)
  terms <- b$outside_terms
  balance <- as.data.frame(b$balance)
  names(balance) <- b$elements
  rownames(balance) <- c("start total", "end total", "change", "inputs", "outputs", terms,
                         "closure error", "relative error")
  pools <- data.frame(element = b$pool_element, pool = b$pool, b$pool_values,
                      check.names = FALSE, stringsAsFactors = FALSE)
  names(pools) <- c("element", "pool", "start", "in", "out", terms, "end")
  fluxes <- as.data.frame(b$fluxes, stringsAsFactors = FALSE)
  out <- list(balance = balance, pools = pools, fluxes = fluxes)
  lapply(out, function(frame) {
    attr(frame, "period") <- c(b$start, b$end)
    frame
  })
}

#' @export
sv_read_output <- function(file) {
  read <- .core(sv_c_read_output, path.expand(file))
  columns <- .core(sv_c_result_columns)
  frame <- data.frame(time = read$times, read$values, check.names = FALSE)
  names(frame) <- columns$symbol
  frame
}
