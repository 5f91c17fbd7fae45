\name{sv_read_drivers}
\alias{sv_read_drivers}
\alias{sv_read_output}
\alias{sv_number_text}
\title{Files as the core reads them, numbers as it writes them}
\description{
\code{sv_read_drivers} reads a driver file as a run reads it;
\code{sv_read_output} an output file as \code{simvane-cli compare} reads it;
\code{sv_number_text} gives numbers as the program's files write them.
}
\usage{
sv_read_drivers(file)
sv_read_output(file)
sv_number_text(value, digits = 8L)
}
\arguments{
\item{file}{a driver file or an output file.}
\item{value}{numbers.}
\item{digits}{significant digits: 8 for values, 17 for times.}
}
\value{
\code{sv_read_drivers}: a data frame of a \code{time} column (a negative time
is a row reached by a ramp) and one column per driver by symbol, with their
\code{units}. \code{sv_read_output}: a data frame of a \code{time} column and
one column per driver, state and process. \code{sv_number_text}: a character
vector.
}
