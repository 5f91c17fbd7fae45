# Calls into the compiled core. A failure comes back as a condition object
# carrying the system's message, which is signalled here, in R, once the
# core has let go of everything it held.
.core <- function(fun, ...) {
  value <- .Call(fun, ...)
  if (inherits(value, "simvane_error")) stop(value)
  value
}

#' @export
conditionMessage.simvane_error <- function(c) {
  if (is.null(c$context) || !nzchar(c$context)) c$message
  else paste0(c$message, "\n", c$context)
}

# The model time a run error names in its context ("at model time 3.28...").
.error_time <- function(context) {
  found <- regmatches(context, regexec("at model time ([^,[:space:]]+)", context))[[1]]
  if (length(found) == 2) as.numeric(found[2]) else NA_real_
}

# A failure of an argument, before anything runs: the same condition class
# the core gives such failures.
.refuse <- function(message) {
  stop(structure(class = c("simvane_value_error", "simvane_error", "error", "condition"),
                 list(message = message, call = NULL, context = "", formula = "", file = "",
                      line = NA_integer_)))
}

# What a run description names as the driver file of rows handed over in memory.
.memory_drivers <- "(drivers in memory)"

# Numbers as the text typed into a field: whole numbers as they are, others
# in the shortest text that reads back to the same double.
.text <- function(value) {
  if (is.character(value)) return(value)
  if (is.logical(value)) return(if (isTRUE(value)) "True" else "False")
  if (is.numeric(value) && is.finite(value) && value == trunc(value) && abs(value) < 1e15)
    return(format(value, scientific = FALSE, trim = TRUE))
  .shortest(value)
}

.shortest <- function(value) {
  for (digits in 15:16) {
    text <- sprintf("%.*g", digits, value)
    if (as.numeric(text) == value) return(text)
  }
  sprintf("%.17g", value)
}

# A value as JSON text, for plans given as lists: a named list is an object,
# an unnamed list or a vector longer than one an array, NULL null.
.json <- function(x) {
  if (is.null(x)) return("null")
  if (is.list(x)) {
    keys <- names(x)
    if (!is.null(keys) && length(x) > 0) {
      parts <- vapply(seq_along(x), function(i)
        paste0(.json(keys[[i]]), ": ", .json(x[[i]])), "")
      return(paste0("{", paste(parts, collapse = ", "), "}"))
    }
    return(paste0("[", paste(vapply(x, .json, ""), collapse = ", "), "]"))
  }
  one <- function(v) {
    if (is.na(v)) return("null")
    if (is.character(v)) {
      v <- gsub("\\", "\\\\", v, fixed = TRUE)
      v <- gsub("\"", "\\\"", v, fixed = TRUE)
      return(paste0("\"", v, "\""))
    }
    if (is.logical(v)) return(if (v) "true" else "false")
    .text(v)
  }
  if (length(x) == 1 && !inherits(x, "AsIs")) return(one(x))
  paste0("[", paste(vapply(x, one, ""), collapse = ", "), "]")
}

# A plan given as a file name, JSON text or a list.
.plan <- function(plan) {
  if (is.character(plan) && length(plan) == 1) {
    if (grepl("^[[:space:]]*\\{", plan)) return(list(file = NULL, text = plan))
    return(list(file = path.expand(plan), text = NULL))
  }
  if (is.list(plan)) return(list(file = NULL, text = .json(plan)))
  .refuse("plan: give a plan file, its JSON text or a list of its fields")
}

# Observations given as a file name or a data frame of the file's columns,
# handed over as the CSV text of such a file.
.observations <- function(observations) {
  if (is.data.frame(observations)) {
    cells <- lapply(observations, function(column)
      if (is.numeric(column)) vapply(column, function(v) if (is.na(v)) "" else .text(v), "")
      else as.character(column))
    lines <- c(paste(names(observations), collapse = ","),
               if (nrow(observations) > 0) do.call(paste, c(cells, sep = ",")))
    return(list(file = NULL, text = paste0(paste(lines, collapse = "\n"), "\n")))
  }
  if (is.character(observations) && length(observations) == 1)
    return(list(file = path.expand(observations), text = NULL))
  .refuse("observations: give an observations file or a data frame")
}
