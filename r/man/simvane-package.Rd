\name{simvane-package}
\alias{simvane-package}
\alias{simvane}
\docType{package}
\title{The Simvane ecosystem model from R}
\description{
The KAPO ecosystem model over the same core library as the desktop program,
\code{simvane-cli} and the Python package: the same numbers, the same files
byte for byte, the same messages.

\code{\link{sv_model}} reads a parameter file, \code{\link{sv_set}} changes
values, \code{\link{sv_run}} runs the model with drivers from a file or a data
frame and returns a data frame, \code{\link{sv_write}} writes it as the command
line does. Studies: \code{\link{sv_explore}}, \code{\link{sv_fit}},
\code{\link{sv_calibrate}}, \code{\link{sv_compare}}; Bayesian calibration:
\code{\link{sv_mcmc}} and \code{\link{sv_predict}}. Every failure is a
condition with the system's message (\code{\link{simvane_error}}); Esc or
Ctrl-C stops a run or a study after its current step.
}
\seealso{\code{docs/r.md} in the Simvane repository.}
\keyword{package}
