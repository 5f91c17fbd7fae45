\name{simvane_error}
\alias{simvane_error}
\alias{simvane_value_error}
\alias{simvane_file_error}
\alias{simvane_run_error}
\alias{simvane_plan_error}
\alias{conditionMessage.simvane_error}
\title{The conditions of simvane}
\description{
Every failure is an R error condition of class \code{simvane_error} with the
system's own message, as the desktop program and the command line say it; its
class before that says the kind:
\describe{
\item{\code{simvane_value_error}}{a bad argument, before anything runs: an
option the run options window refuses, options that do not go together, an
unknown symbol, a value set twice, an output file that is one of the inputs.}
\item{\code{simvane_file_error}}{a parameter, driver, output, observations or
plan file that cannot be read or written; fields \code{file} and \code{line}.}
\item{\code{simvane_run_error}}{a run that failed; fields \code{context} (where
the run was, with the model time) and \code{formula} (the symbol that faulted).}
\item{\code{simvane_plan_error}}{a study or calibration plan that is refused,
naming the plan's field; field \code{file}.}
}
\code{conditionMessage} gives the message and, on a second line, the context.
}
\examples{
e <- tryCatch(sv_model(tempfile()), simvane_file_error = identity)
e$message
}
