\name{read_recording}
\alias{read_recording}
\title{Read one recording's exports into data frames}
\description{
Runs one recording in-process, with the same code as the command line
\code{OBparser [options] EVDexport FXDexport keys viewTime}, and returns its
trial and fixation tables as data frames, its experiment statistics and its
data-quality warnings. No file is written unless \code{summaries} names a
folder.
}
\usage{
read_recording(evd, fxd, keys, view_time, screen = NULL, min_rt = 100,
               aoi = NULL, options = character(), summaries = NULL)
}
\arguments{
  \item{evd}{path of the event export (EVD).}
  \item{fxd}{path of the fixation export (FXD).}
  \item{keys}{the response keys, one character each, as a single string
    (\code{"skb"}: s scores 0, k 1, b 2).}
  \item{view_time}{the viewing-time limit in whole seconds (a number, or
    text read as the command line reads it).}
  \item{screen}{the screen's size in pixels: \code{"1920x1080"} or
    \code{c(1920, 1080)}; \code{NULL} takes it from the event export's
    header.}
  \item{min_rt}{responses sooner than this many milliseconds are flagged
    \code{anticipatory}.}
  \item{aoi}{path of an areas-of-interest file; adds the tables \code{aoi}
    (and \code{aoi_bins} with \code{options = c("--aoi-bins", MS)}).}
  \item{options}{further command-line options as words, e.g.
    \code{c("--rt-max", "2000", "--exclude", "slow")}.}
  \item{summaries}{a folder: the classic summary files (and the files
    \code{options} ask for) are written into it, byte for byte as the
    command line writes them when run there.}
}
\value{
A list with
\item{trials}{a data frame with a row per test image.}
\item{fixations}{a data frame with a row per fixation.}
\item{aoi, aoi_bins}{the areas' tables, when \code{aoi} is given.}
\item{statistics}{the console's experiment statistics: a list of
  \code{images}, \code{responses}, \code{average_observation},
  \code{fixations} and \code{keys}, a data frame of \code{key},
  \code{presses} and \code{late} presses.}
\item{warnings}{a character vector: the run's warnings, one each.}
\item{recording, subject}{the names the exports carry.}
The tables' columns are those the command line's \option{--tables} writes,
in its order: names, keys and other text as character (\code{"007"} stays
\code{"007"}), whole numbers as integer (as double for a column with a value
beyond R's integer range), real numbers as double and 0/1 flags as logical;
\code{n/a} is \code{NA}.
}
\section{Errors}{
A run that fails where the command line exits with status 1 signals a
condition of class \code{c("obparser_error", "error", "condition")}: its
message is the command line's, \code{path} the file concerned and
\code{line} its line (\code{NA} when none). A malformed argument or option
is a plain error.
}
\seealso{\code{\link{read_study}}}
\examples{
evd <- system.file("extdata", "exampleEVD.txt", package = "obparser")
fxd <- system.file("extdata", "exampleFXD.txt", package = "obparser")
run <- read_recording(evd, fxd, "skb", 10, screen = "1280x1024")
str(run$trials)
run$statistics$keys

r <- tryCatch(read_recording(evd, "no-such-file.txt", "skb", 10),
              obparser_error = function(e) e)
conditionMessage(r)
r$path
}
