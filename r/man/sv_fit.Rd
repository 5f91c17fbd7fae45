\name{sv_fit}
\alias{sv_fit}
\title{How well a run meets observations}
\description{The fit of a run to observations, as \code{simvane-cli fit}
reports it.}
\usage{sv_fit(result, observations)}
\arguments{
\item{result}{a result of \code{\link{sv_run}}.}
\item{observations}{an observations file (CSV), or a data frame of the same
columns (\code{time}, \code{variable}, \code{value} and optionally \code{sd},
or \code{time} and one column per variable).}
}
\value{A data frame, one row per observed variable: \code{n}, \code{bias},
\code{rmse}, \code{nrmse}, \code{nse}, \code{r2} (\code{NaN} where undefined)
and the observations left out (\code{outside}, \code{not_computed}). Its
\code{objective} attribute is the weighted sum of squared residuals a
calibration starts from (\code{NULL} when there is none, with the reason in
\code{objective_refusal}).}
\section{Errors}{Refused observations signal a \code{simvane_file_error} with
the \code{file} and \code{line}.}
