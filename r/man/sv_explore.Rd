\name{sv_explore}
\alias{sv_explore}
\title{A study plan's runs}
\description{Runs every variant of a study plan (one at a time, a grid, a Latin
hypercube, Morris or Sobol), as \code{simvane-cli explore} does, on every core.}
\usage{
sv_explore(plan, model, drivers, start, stop, jobs = NULL, seed = NULL,
           out = NULL)
}
\arguments{
\item{plan}{a plan file (JSON), its JSON text, or a list of the same fields
(\code{list(method = "morris", parameters = list(CWto = NULL, toL = c(0.3,
0.7)), outputs = list(list(variable = "BC")))}).}
\item{model, drivers, start, stop}{the set-up, as for \code{\link{sv_run}}; the
run options come from the plan.}
\item{jobs}{worker threads, 1 to 9999; one per core by default.}
\item{seed}{replaces the plan's seed.}
\item{out}{also write the results table and, for Morris and Sobol,
\code{OUT.indices.csv}: the command line's bytes.}
}
\value{A list of class \code{sv_study}: \code{samples} (one row per variant:
factors, outputs, \code{status}, \code{message}), \code{indices} (Morris
\code{mu}, \code{mu_star}, \code{sigma} or Sobol \code{S1}, \code{ST} with their
intervals, per parameter and output; \code{NULL} for the other methods) and
\code{method}.}
\section{Errors}{A refused plan signals a \code{simvane_plan_error} naming the
plan's field; an interrupt stops the study.}
