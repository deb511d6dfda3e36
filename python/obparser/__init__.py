"""OBparser in Python: a recording's (or a whole study's) trial and fixation
tables as pandas data frames, computed in-process by the program's own code.

>>> import obparser
>>> run = obparser.read_recording("exampleEVD.txt", "exampleFXD.txt", "bn", 5)
>>> run.trials.head()

Text columns stay text ("007" stays "007"); the names and keys that repeat
(recording, subject, image, phase, key, aoi) are ``category``; integer
columns are pandas' nullable ``Int64`` where they may be missing ("n/a" in
the command line's tables) and ``int64`` otherwise; 0/1 flags are
``boolean``. The values are those of the tables ``OBparser --tables`` writes.
"""

import os
import numbers

import numpy as np
import pandas as pd

from . import _obparser

__all__ = ["read_recording", "read_study", "Recording", "Study", "ExportError", "__version__"]

#: The program's version, which is the package's.
__version__ = _obparser.version


class ExportError(ValueError):
    """A run that failed where the command line exits with status 1: a broken
    export, a file that cannot be read, ...

    Attributes:
        path: the file concerned ("" when none).
        line: the line concerned (0 when none).
        warnings: the warnings the run gave before it failed.
    The message (``str(error)``) is the one the command line prints.
    """

    def __init__(self, message, path="", line=0, warnings=()):
        super().__init__(message)
        self.path = path
        self.line = line
        self.warnings = list(warnings)


class Recording:
    """One recording's run.

    Attributes:
        recording, subject: the names from the exports' headers.
        trials: a row per test image (the trial table).
        fixations: a row per fixation line of the fixation export.
        aoi, aoi_bins: the areas' tables (None unless ``aoi`` was given;
            ``aoi_bins`` needs ``aoi_bins``).
        statistics: the console's experiment statistics as a dict (images,
            responses, average_observation, keys: {key: {presses, late}}, fixations).
        warnings: the run's warnings, each without "Warning: ".
        console: what the command line prints on standard output after its banner.
    """

    def __init__(self, raw):
        self.recording = raw["recording"]
        self.subject = raw["subject"]
        self.statistics = raw["statistics"]
        self.warnings = list(raw["warnings"])
        self.console = raw["console"]
        self.tables = _frames(raw["tables"])
        self.trials = self.tables.get("trials")
        self.fixations = self.tables.get("fixations")
        self.aoi = self.tables.get("aoi")
        self.aoi_bins = self.tables.get("aoi_bins")

    def __repr__(self):
        return "<obparser.Recording %r / %r: %d trials, %d fixations>" % (
            self.recording, self.subject, len(self.trials), len(self.fixations))


class Study:
    """A study's run.

    Attributes:
        recordings: a row per pair of exports found (the columns of the
            command line's recordings.tsv; ``ms`` is this run's time).
        trials, fixations, aoi, aoi_bins: the pooled tables of the recordings
            that ran to their end, in the study's order (None when absent).
        warnings: every recording's warnings, each prefixed "<recording>__<subject>: ".
    """

    def __init__(self, raw):
        self.warnings = list(raw["warnings"])
        self.tables = _frames(raw["tables"])
        self.recordings = self.tables.get("recordings")
        self.trials = self.tables.get("trials")
        self.fixations = self.tables.get("fixations")
        self.aoi = self.tables.get("aoi")
        self.aoi_bins = self.tables.get("aoi_bins")

    def __repr__(self):
        return "<obparser.Study: %d recordings>" % len(self.recordings)


def _series(c, rows):
    """One column's values as an array pandas takes without copying them."""
    values, missing = c["values"], c["missing"]
    if c["type"] == "string":
        if len(values) != rows:  # one text on every row, given once
            values = np.zeros(rows, dtype=np.int8)
        if c["categorical"]:
            return pd.Categorical.from_codes(values, categories=pd.Index(c["levels"], dtype=object))
        text = np.array(list(c["levels"]) + [None], dtype=object)
        return text[values]  # code -1 (missing) picks the None at the end
    mask = np.zeros(rows, dtype=bool) if missing is None else missing.view(bool)
    if c["type"] == "integer":
        if c["nullable"]:
            return pd.arrays.IntegerArray(values, mask)
        return values
    if c["type"] == "boolean":
        return pd.arrays.BooleanArray(values.view(bool), mask)
    if missing is not None:
        values[mask] = np.nan
    return values


def _frames(tables):
    frames = {}
    for name, rows, columns in tables:
        data = {c["name"]: _series(c, rows) for c in columns}
        frames[name] = pd.DataFrame(data, index=pd.RangeIndex(rows), copy=False)
    return frames


def _path(value, what):
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError("%s must be a path (str or os.PathLike), not %s" % (what, type(value).__name__))
    path = os.fsdecode(os.fspath(value))
    if not path:
        raise ValueError("%s is empty" % what)
    return path


def _keys(keys):
    if not isinstance(keys, str):
        raise TypeError("keys must be a str of key characters, not %s" % type(keys).__name__)
    return keys


def _view_time(view_time):
    if isinstance(view_time, bool) or not isinstance(view_time, (numbers.Integral, str)):
        raise TypeError("view_time must be an int (seconds) or a str, not %s" % type(view_time).__name__)
    return str(view_time)


def _whole(value, what, least=0):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an int, not %s" % (what, type(value).__name__))
    if value < least:
        raise ValueError("%s must be %d or more, not %d" % (what, least, value))
    return int(value)


def _option_words(screen, min_rt, expected_trials, aoi, aoi_bins, aoi_overlap, options):
    """The command line's option words for these settings."""
    words = []
    if screen is not None:
        if isinstance(screen, str):
            words += ["--screen", screen]
        elif isinstance(screen, (tuple, list)) and len(screen) == 2:
            w, h = (_whole(v, "screen's width and height", 1) for v in screen)
            words += ["--screen", "%dx%d" % (w, h)]
        else:
            raise TypeError("screen must be (width, height) or 'WIDTHxHEIGHT', not %r" % (screen,))
    min_rt = _whole(min_rt, "min_rt")
    if min_rt is not None:
        words += ["--min-rt", str(min_rt)]
    expected_trials = _whole(expected_trials, "expected_trials")
    if expected_trials is not None:
        words += ["--expected-trials", str(expected_trials)]
    if aoi is not None:
        words += ["--aoi", _path(aoi, "aoi")]
    aoi_bins = _whole(aoi_bins, "aoi_bins", 1)
    if aoi_bins is not None:
        words += ["--aoi-bins", str(aoi_bins)]
    if aoi_overlap is not None:
        if aoi_overlap not in ("all", "first"):
            raise ValueError("aoi_overlap must be 'all' or 'first', not %r" % (aoi_overlap,))
        words += ["--aoi-overlap", aoi_overlap]
    if isinstance(options, str) or not all(isinstance(w, str) for w in options):
        raise TypeError("options must be a sequence of str (command line words), not %r" % (options,))
    return words + list(options)


def _run(call, *args):
    try:
        return call(*args)
    except _obparser.RunFailure as f:
        message, path, line, warnings = f.args
        raise ExportError(message, path, line, warnings) from None


def read_recording(evd, fxd, keys, view_time, *, screen=None, min_rt=None, expected_trials=None, aoi=None,
                   aoi_bins=None, aoi_overlap=None, options=(), write_summaries=False, folder=None):
    """Runs one recording as ``OBparser EVDexport FXDexport keys viewTime``
    does and returns its tables as data frames (a :class:`Recording`).

    Args:
        evd, fxd: the event and fixation exports (str or os.PathLike).
        keys: the response keys, as the command line's keys argument ("bn").
        view_time: the viewing time in seconds (int, or str as given on a command line).
        screen: (width, height) or "WIDTHxHEIGHT": the screen for the on-screen checks
            (else the event export's Screen header line, if any).
        min_rt: responses faster than this many milliseconds are flagged
            anticipatory (None: the program's default, 100).
        expected_trials: warn when the event export holds another number of test images.
        aoi: an areas-of-interest file: adds the ``aoi`` table.
        aoi_bins: a bin width in milliseconds: adds the ``aoi_bins`` table (needs ``aoi``).
        aoi_overlap: "all" (default) or "first": which of overlapping areas a fixation counts for.
        options: further command line option words, e.g. ``["--fix-min", "80"]``.
        write_summaries: also write the classic summary files (EVD__*.txt,
            FXD__*.txt, and the files ``options`` ask for) into ``folder``,
            byte for byte as the command line writes them. Else no file is written.
        folder: where ``write_summaries`` writes (made if missing); default: the working directory.

    Raises:
        ExportError: the run failed (a broken export, a missing file, ...).
        TypeError, ValueError: an argument is of the wrong type or refused.

    The interpreter's lock is released while the recording runs.
    """
    evd, fxd = _path(evd, "evd"), _path(fxd, "fxd")
    words = _option_words(screen, min_rt, expected_trials, aoi, aoi_bins, aoi_overlap, options)
    if not isinstance(write_summaries, bool):
        raise TypeError("write_summaries must be True or False")
    if folder is not None and not write_summaries:
        raise ValueError("folder is where write_summaries=True writes: give both or neither")
    target = (_path(folder, "folder") if folder is not None else ".") if write_summaries else None
    raw = _run(_obparser.read_recording, evd, fxd, _keys(keys), _view_time(view_time), words, target)
    return Recording(raw)


def read_study(folder_or_manifest, keys, view_time, *, jobs=None, screen=None, min_rt=None, expected_trials=None,
               aoi=None, aoi_bins=None, aoi_overlap=None, options=()):
    """Runs every recording of a study as ``OBparser study`` finds them and
    returns the recordings table and the pooled tables (a :class:`Study`).

    Args:
        folder_or_manifest: a folder searched for pairs <name>EVD.txt and
            <name>FXD.txt, or a manifest file listing them (columns evd, fxd,
            and optionally keys and viewTime).
        keys, view_time: the default keys and viewing time (a manifest may give its own).
        jobs: recordings run at once, on threads of this process (default: the CPUs available).
        screen, min_rt, expected_trials, aoi, aoi_bins, aoi_overlap, options:
            as for :func:`read_recording`, for every recording.

    A recording that fails is a row of ``recordings`` with status "failed"
    and its message; the others' tables are returned. No file is written.

    Raises:
        TypeError, ValueError: an argument is of the wrong type or refused,
            or the folder or manifest cannot be read or lists no recording.
    """
    study = _path(folder_or_manifest, "folder_or_manifest")
    words = _option_words(screen, min_rt, expected_trials, aoi, aoi_bins, aoi_overlap, options)
    jobs = _whole(jobs, "jobs", 1) or 0
    return Study(_run(_obparser.read_study, study, _keys(keys), _view_time(view_time), words, jobs))
