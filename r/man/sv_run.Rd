\name{sv_run}
\alias{sv_run}
\alias{sv_write}
\alias{sv_budget}
\alias{as.matrix.sv_result}
\title{A run of the model}
\description{
\code{sv_run} runs the model as \code{simvane-cli run} does. \code{sv_write}
writes its rows as an output file and the run description (\code{FILE.json})
beside it: the same bytes as \code{simvane-cli run --out FILE} with the same
set-up. \code{as.matrix} gives the time-first matrix that R's ODE solvers
return, so plotting code written for them works. \code{sv_budget} gives the mass
balance and flux budget of a run made with \code{report = TRUE}.
}
\usage{
sv_run(model, drivers, start, stop, output_step = NULL,
       solver = c("rk4", "cvode"), rtol = NULL, atol = NULL, report = FALSE,
       report_period = NULL, out = NULL, save_end_states = NULL, ...)
sv_write(result, file)
\method{as.matrix}{sv_result}(x, ...)
sv_budget(result, period = NULL)
}
\arguments{
\item{model}{a model (\code{\link{sv_model}}).}
\item{drivers}{a driver file, or the rows in memory: a data frame with a
\code{time} column and one column per driver by symbol or name, or a matrix of
rows (the time, then the 18 drivers in catalogue order). A row applies from its
time on; a negative time is reached by a ramp from the row before, as in a
file.}
\item{start, stop}{whole model times, \code{stop} after \code{start}.}
\item{output_step}{the output step, as \code{--output-step}.}
\item{solver}{\code{"rk4"} (the default) or \code{"cvode"}, with \code{rtol}
and \code{atol}.}
\item{rtol, atol}{the stiff solver's tolerances.}
\item{report}{keep the mass balance and flux budget (RK4 only).}
\item{report_period}{the budget's period \code{c(T0, T1)}; implies
\code{report}.}
\item{out}{an output file, written with its run description as the run goes;
without it the rows stay in memory (at most 99,997).}
\item{save_end_states}{a parameter file to receive the end states and the
run's parameters.}
\item{...}{the other run options, named after the command line's flags:
\code{time_step}, \code{discrete_step}, \code{output_offset},
\code{end_of_run_only}, \code{repeat_drivers}, \code{reset_states},
\code{hold_constant}, \code{steady_state}, \code{steady_state_time},
\code{write_every} (with \code{out}), \code{no_output_file},
\code{error_mult}. Each is checked as the run options window checks it.}
\item{result, x}{a result of \code{sv_run}.}
\item{file}{the output file to write.}
\item{period}{the budget's period, the run's by default.}
}
\value{
\code{sv_run}: a data frame of class \code{sv_result}, a \code{time} column (the
rows' time labels) and one column per driver, state and model process by
symbol. Its attributes: \code{units} and \code{long_names} by symbol,
\code{description} (the run description as JSON text, as the run left it),
\code{end_states}, \code{statistics}, \code{ended} and \code{output_file}.
\code{sv_write} writes the rows the run made, whatever was done to the data
frame since.

\code{sv_budget}: a list of data frames \code{balance} (per element: totals,
inputs, outputs, the terms outside the equations, the closure error),
\code{pools} and \code{fluxes}, each with the period as its \code{period}
attribute.
}
\section{Errors}{
A refused option, options that do not go together or an output file that is
one of the inputs signal a \code{simvane_value_error} before anything runs, in
the command line's words; a file that cannot be read or written a
\code{simvane_file_error}; a failed run a \code{simvane_run_error} with its
\code{context} and \code{formula}. An interrupt stops the run after its step;
an output file then holds the rows so far as whole lines.
}
\examples{
\dontrun{
forest <- sv_model("examples/forest.par")
r <- sv_run(forest, "examples/step.drr", 1, 1000, output_step = 10)
plot(r$time, r$BC, type = "l")
sv_write(r, "step.out")
head(as.matrix(r)[, c("time", "BC")])
b <- sv_budget(sv_run(forest, "examples/step.drr", 1, 400, report = TRUE))
b$balance
}
}
