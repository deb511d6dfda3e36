\name{obparser-package}
\alias{obparser-package}
\alias{obparser}
\docType{package}
\title{Eye-tracking viewing experiments' exports as data frames}
\description{
The OBparser command line reads the event and fixation exports of a
recording, scores each test image from the observer's key press and writes
trial and fixation tables. This package runs the same C++ code in-process
and hands the tables over as data frames with their declared types:
\code{\link{read_recording}} for one recording, \code{\link{read_study}} for
a folder or manifest of them.
}
\keyword{package}
