\name{sv_predict}
\alias{sv_predict}
\title{Predictive bands}
\description{Runs the model for draws of its factors and gives, for every
output column and stored time, the 2.5, 25, 50, 75 and 97.5 \% quantiles of the
runs' values, as \code{simvane-cli predict} does: posterior draws spread evenly
over the chains, or a study plan's Latin hypercube for the prior.}
\usage{
sv_predict(chains = NULL, draws = NULL, model, drivers, start, stop,
           plan = NULL, jobs = NULL, out = NULL, ...)
}
\arguments{
\item{chains}{a chains file, the result of \code{\link{sv_mcmc}} or its
\code{chains} data frame.}
\item{draws}{the draws of the chains to run, 1 to 1000000 (200 by default; all
of them when the chains hold fewer).}
\item{model, drivers, start, stop, ...}{the set-up of the runs and their run
options, as for \code{\link{sv_run}}: the same as the sampling's.}
\item{plan}{in place of \code{chains}: a study plan of method \code{lhs} (file,
JSON text or list), whose samples are the draws.}
\item{jobs}{worker threads, 1 to 9999; one per core by default.}
\item{out}{also write the bands file: the command line's bytes.}
}
\value{A data frame with one row per stored time and output column:
\code{time}, \code{variable}, \code{q2.5}, \code{q25}, \code{q50}, \code{q75},
\code{q97.5} (\code{NA} where no run gave a value), with the attributes
\code{source}, \code{draws} (runs asked for), \code{failed}, \code{not_run} and
\code{cancelled}.}
\section{Errors}{Refused arguments signal a \code{simvane_value_error}, a
refused plan a \code{simvane_plan_error}, with the system's messages. An
interrupt (Esc or Ctrl-C) stops the runs: the bands of the runs done are
returned (and written), \code{cancelled} is \code{TRUE} and a warning says so.}
