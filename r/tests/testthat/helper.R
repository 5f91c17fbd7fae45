# What every test shares: the examples, the command line built beside the
# package, and running it.
examples <- Sys.getenv("SIMVANE_EXAMPLES",
                       normalizePath(file.path("..", "..", "..", "examples"), mustWork = FALSE))
example <- function(name) file.path(examples, name)
driver_files <- c("constant.drr", "step.drr", "ramp.drr", "forcing.drr")

# Runs simvane-cli; its exit status, standard output and standard error.
cli <- function(..., check = TRUE) {
  program <- Sys.getenv("SIMVANE_CLI")
  if (!nzchar(program)) skip("SIMVANE_CLI names no command line to compare with")
  args <- shQuote(unlist(lapply(list(...), as.character)))
  out <- tempfile()
  err <- tempfile()
  status <- system2(program, args, stdout = out, stderr = err)
  said <- list(status = status, stdout = readLines(out, warn = FALSE),
               stderr = readLines(err, warn = FALSE))
  if (check && status != 0)
    stop("simvane-cli ", paste(args, collapse = " "), " failed (", status, "): ",
         paste(said$stderr, collapse = "\n"))
  said
}

# What the command line says on its first line of standard error, without
# its own prefix and hint.
said_by_cli <- function(...) {
  first <- cli(..., check = FALSE)$stderr[1]
  sub(" \\(see simvane-cli --help\\)$", "", sub("^simvane-cli: ", "", first))
}

# An interrupt (Ctrl-C) of this R process after `seconds`.
interrupt_soon <- function(seconds = 0.5) {
  system(sprintf("(sleep %g; kill -INT %d)", seconds, Sys.getpid()), wait = FALSE)
}

# A plan given as a list, written as the plan file it stands for.
write_plan <- function(plan) {
  file <- tempfile(fileext = ".json")
  writeLines(simvane:::.json(plan), file)
  file
}

bytes <- function(file) readBin(file, "raw", file.size(file))

# A run description without what differs between two makings of one run.
without_run_facts <- function(text) {
  text <- paste(text, collapse = "\n")
  text <- sub("\"created\": *\"[^\"]*\",?", "", text)
  text <- sub("\"wall_time_seconds\": *[^,}\n]*,?", "", text)
  sub("\"output\": *\\{[^}]*\\},?", "", text)
}

forest <- function() sv_model(example("forest.par"))
