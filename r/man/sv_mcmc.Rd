\name{sv_mcmc}
\alias{sv_mcmc}
\title{Bayesian calibration: the posterior as chains of draws}
\description{Samples the posterior of a sampling plan's factors (parameters
and initial states within their bounds, with their priors) given
observations, with the ensemble sampler or adaptive Metropolis with delayed
rejection, as \code{simvane-cli mcmc} does. The same plan and seed give the
same chains on any number of threads.}
\usage{
sv_mcmc(plan, model, drivers, start, stop, observations, jobs = NULL,
        calibrate_first = FALSE, out = NULL, ...)
}
\arguments{
\item{plan}{a sampling plan file (JSON), its JSON text or a list of its fields
(\code{list(sampler = "ensemble", walkers = 20, iterations = 2000, seed = 1,
parameters = list(CWto = list(range = c(0.01, 0.25), scale = "log")))}).}
\item{model, drivers, start, stop, ...}{the set-up of the runs and their run
options, as for \code{\link{sv_run}}.}
\item{observations}{an observations file or a data frame (see
\code{\link{sv_fit}}); observations without sd share one error variance per
variable, sampled alongside the factors.}
\item{jobs}{worker threads, 1 to 9999; one per core by default.}
\item{calibrate_first}{start the chains around a calibration's best values,
spread by its standard errors and correlations, as \code{--calibrate-first}.}
\item{out}{also write the chains file and, beside it,
\code{OUT.summary.csv}: the command line's bytes.}
}
\value{A list of class \code{sv_mcmc}: \code{chains} (one row per kept draw,
chain by chain: \code{chain}, \code{iteration}, the factors, an
\code{sd(<variable>)} column per sampled error variance, and
\code{log_posterior}), \code{summary} (per column \code{factor}, \code{mean},
\code{sd}, \code{q2.5}, \code{q50}, \code{q97.5}, \code{rhat}, \code{ess};
\code{NA} where R-hat or ESS cannot be computed), \code{sampler},
\code{acceptance}, \code{iterations_done}, \code{evaluations},
\code{failures}, \code{cancelled}, \code{warnings} and, after
\code{calibrate_first}, \code{calibration_objective} and
\code{calibration_evaluations}.}
\section{Warnings}{The diagnostics' warnings (R-hat above 1.05, an effective
sample size below 100) are signalled as R warnings in the command line's words.}
\section{Errors}{A refused plan signals a \code{simvane_plan_error} naming the
plan's field. An interrupt (Esc or Ctrl-C) ends the sampling after the current
half-step: the result holds every iteration sampled (and \code{out} is
written), \code{cancelled} is \code{TRUE} and a warning says so. An interrupt
before the first iteration stops the call.}
\seealso{\code{\link{sv_predict}} for the bands of the draws.}
