\name{sv_catalogue}
\alias{sv_catalogue}
\title{The model's catalogue}
\description{Every state, driver, parameter and process of the model.}
\usage{sv_catalogue()}
\value{A data frame with the columns \code{kind}, \code{symbol}, \code{name},
\code{units} and \code{meaning}, in the order of
\code{simvane-cli catalogue --format csv}.}
\examples{head(sv_catalogue())}
