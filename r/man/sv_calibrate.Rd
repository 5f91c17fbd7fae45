\name{sv_calibrate}
\alias{sv_calibrate}
\title{Calibration to observations}
\description{Fits the factors of a calibration plan to observations, as
\code{simvane-cli calibrate} does.}
\usage{
sv_calibrate(plan, model, drivers, start, stop, observations, jobs = NULL,
             out = NULL, ...)
}
\arguments{
\item{plan}{a calibration plan file (JSON), its JSON text or a list of its
fields.}
\item{model, drivers, start, stop, ...}{the set-up of the runs and their run
options, as for \code{\link{sv_run}}.}
\item{observations}{an observations file or a data frame (see
\code{\link{sv_fit}}).}
\item{jobs}{worker threads; one per core by default.}
\item{out}{a new parameter file with the best values and the objective as its
Total Residual, as the command line's \code{--out}.}
}
\value{A list of class \code{sv_calibration}: \code{table} (per factor its
\code{start}, \code{best}, \code{std_error}, bounds, \code{scale} and
\code{at_bound}), \code{best} and \code{standard_errors} by factor,
\code{correlation}, \code{flagged} (pairs the data cannot tell apart),
\code{trace} (every evaluation's objective and the best so far),
\code{objective}, \code{start_objective}, \code{evaluations}, \code{failures},
\code{warning} and \code{used}. \code{sv_set(model, result$best)} gives the
calibrated model.}
