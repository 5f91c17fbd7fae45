\name{sv_compare}
\alias{sv_compare}
\title{Two runs compared}
\description{Compares two runs column by column, rows matched by time, as
\code{simvane-cli compare} does. Two values agree when
\eqn{|a - b| \le atol + rtol \max(|a|, |b|)}{|a - b| <= atol + rtol * max(|a|, |b|)}.}
\usage{sv_compare(a, b, rtol = 0, atol = 0)}
\arguments{
\item{a, b}{output files, results of \code{\link{sv_run}} or data frames of the
same columns, time first.}
\item{rtol, atol}{the tolerances.}
}
\value{A list of class \code{sv_comparison}: \code{table} (per column
\code{max_abs}, \code{max_rel}, \code{time} of the largest absolute difference,
\code{NA} where equal, and \code{within}), \code{only_in_a}, \code{only_in_b}
(rows whose time only one has) and \code{same}.}
