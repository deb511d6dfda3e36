\name{obparser_version}
\alias{obparser_version}
\title{The version of OBparser's code the package runs}
\description{
The program version the package was built from, as the command line's
\option{--version} gives it; it is the package's version too.
}
\usage{
obparser_version()
}
\value{A single string, e.g. \code{"2.0.0"}.}
\examples{
obparser_version()
}
