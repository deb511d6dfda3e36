\name{read_study}
\alias{read_study}
\title{Read a whole study's recordings into pooled data frames}
\description{
Runs every recording of a study in-process, several at once, as the command
line's \code{OBparser study} finds them: each pair of exports
\file{<name>EVD.txt} and \file{<name>FXD.txt} of a folder, or the pairs a
manifest lists. Returns the \code{recordings} table and the recordings'
pooled tables.
}
\usage{
read_study(study, keys, view_time, jobs = NULL, screen = NULL,
           min_rt = 100, aoi = NULL, options = character())
}
\arguments{
  \item{study}{a folder of exports, or a manifest.}
  \item{keys}{the response keys (a manifest may give its own per
    recording).}
  \item{view_time}{the viewing-time limit in whole seconds.}
  \item{jobs}{how many recordings run at once; \code{NULL}: one per CPU this
    process may use.}
  \item{screen, min_rt, aoi, options}{as for \code{\link{read_recording}},
    for every recording.}
}
\value{
A list of data frames: \code{recordings} (a row per pair of exports, the
columns of the command line's \file{recordings.tsv}; a recording that failed
has status \code{"failed"} and its message), then \code{trials},
\code{fixations} (and the areas' tables with \code{aoi}) pooled over every
recording that ran to its end, in the study's order; and \code{warnings},
every recording's warnings prefixed by its recording and subject names.
Column types are as for \code{\link{read_recording}}.
}
\section{Errors}{
A folder or manifest that cannot be read or lists no recording is an
error; a recording that fails does not stop the others.
}
\seealso{\code{\link{read_recording}}}
\examples{
dir <- tempfile("study")
dir.create(dir)
ex <- system.file("extdata", package = "obparser")
file.copy(file.path(ex, "exampleEVD.txt"), file.path(dir, "s1EVD.txt"))
file.copy(file.path(ex, "exampleFXD.txt"), file.path(dir, "s1FXD.txt"))
study <- read_study(dir, "skb", 10, jobs = 1)
study$recordings
nrow(study$trials)
unlink(dir, recursive = TRUE)
}
