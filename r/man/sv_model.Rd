\name{sv_model}
\alias{sv_model}
\alias{sv_parameters}
\alias{sv_states}
\alias{sv_set}
\alias{sv_save}
\alias{print.sv_model}
\title{The model's parameters and initial states}
\description{
\code{sv_model} reads a parameter file (\code{.par}) whole; without a file it
gives the catalogue's values. A model does not change: \code{sv_set} returns a
changed copy, set as \code{simvane-cli run --set} sets it, and every run starts
from the model's own values. \code{sv_save} writes the values as a parameter
file, the bytes the program writes; a failed write leaves any file of that name
as it was.
}
\usage{
sv_model(par_file = NULL)
sv_parameters(model)
sv_states(model)
sv_set(model, ...)
sv_save(model, file)
}
\arguments{
\item{par_file}{a parameter file.}
\item{model}{a model made by \code{sv_model} or \code{sv_set}.}
\item{...}{values named by symbol or catalogue name (\code{CWto = 0.065},
\code{"plant N halfsat" = 2}), or one named numeric vector or list of them.}
\item{file}{the parameter file to write.}
}
\value{
\code{sv_model} and \code{sv_set}: a model. \code{sv_parameters}: a data frame
of \code{symbol}, \code{name}, \code{units} and \code{value}, by symbol;
\code{sv_states} adds the \code{hold} and \code{reset} flags.
}
\section{Errors}{
A file that cannot be read or written signals a \code{simvane_file_error}; a
name that is no parameter or initial state, or one set twice, a
\code{simvane_value_error}.
}
\examples{
\dontrun{
forest <- sv_model("examples/forest.par")
sv_parameters(forest)["CWto", "value"]
faster <- sv_set(forest, CWto = 0.065, BC = 9000)
sv_save(faster, "faster.par")
}
}
