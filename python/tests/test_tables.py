"""The data frames hold what the command line's tables hold, value for value,
with the declared types."""

import math
import os
import shutil

import numpy as np
import pandas as pd
import pytest

import obparser
from conftest import CASES, EXAMPLES, generate, run_cli


def cli_table(path):
    """A table the command line wrote, every field as its text."""
    return pd.read_csv(path, sep="\t", dtype=str, keep_default_na=False, na_filter=False)


def as_text(series):
    """A frame's column as the command line writes its fields."""
    out = []
    for v in series.astype(object):
        if v is None or v is pd.NA or (isinstance(v, float) and math.isnan(v)):
            out.append("n/a")
        elif isinstance(v, (bool, np.bool_)):
            out.append("1" if v else "0")
        elif isinstance(v, (int, np.integer)):
            out.append(str(int(v)))
        else:
            out.append(v)
    return out


def assert_same(frame, path):
    """`frame` equals the table at `path`: columns, order, every value."""
    expected = cli_table(path)
    assert list(frame.columns) == list(expected.columns), path
    assert len(frame) == len(expected), path
    for name in expected.columns:
        got = frame[name]
        if pd.api.types.is_float_dtype(got.dtype):
            want = [math.nan if t == "n/a" else float(t) for t in expected[name]]
            assert np.allclose(got.to_numpy(), want, rtol=0, atol=0, equal_nan=True), (path, name)
        else:
            assert as_text(got) == list(expected[name]), (path, name)


TRIAL_TYPES = {
    "recording": "category", "subject": "category", "trial": "int64", "image": "category",
    "onset_ms": "int64", "shown_ms": "Int64", "n_keys": "int64", "key": "category", "value": "Int64",
    "rt_ms": "Int64", "late": "boolean", "n_fix": "int64", "dwell_ms": "int64", "qc": "object",
}
FIXATION_TYPES = {
    "recording": "category", "subject": "category", "fix_no": "int64", "onset_ms": "int64",
    "duration_ms": "int64", "x": "int64", "y": "int64", "trial": "Int64", "image": "category",
    "phase": "category", "t_rel_ms": "Int64", "after_response": "boolean", "on_screen": "boolean",
}


def assert_types(frame, types):
    for name, dtype in types.items():
        assert str(frame[name].dtype) == dtype, (name, frame[name].dtype)
    for name in ("recording", "subject", "image", "phase", "key"):
        if name in frame:
            assert all(isinstance(v, str) for v in frame[name].cat.categories), name


def run_both(folder, evd, fxd, keys, view_time, words=(), **kwargs):
    """The command line's tables for a run in `folder`, and read_recording's frames."""
    status, _, err = run_cli(["--tables"] + list(words) + [evd, fxd, keys, str(view_time)], folder)
    assert status == 0, err
    run = obparser.read_recording(evd, fxd, keys, view_time, options=list(words), **kwargs)
    return run


def table(folder, kind, run):
    return os.path.join(folder, "%s__%s__%s.tsv" % (kind, run.recording, run.subject))


# Option sets that change the values: the screen (on_screen, offscreen), the
# anticipatory limit, a viewing time that makes presses late.
EXAMPLE_RUNS = [
    ("plain", [], 10),
    ("screen", ["--screen", "640x480"], 10),
    ("min_rt_late", ["--min-rt", "3000"], 1),
]


@pytest.mark.parametrize("label,words,view_time", EXAMPLE_RUNS, ids=[r[0] for r in EXAMPLE_RUNS])
def test_example_equals_cli_tables(in_tmp, label, words, view_time):
    for name in ("exampleEVD.txt", "exampleFXD.txt"):
        shutil.copy(os.path.join(EXAMPLES, name), in_tmp)
    run = run_both(str(in_tmp), "exampleEVD.txt", "exampleFXD.txt", "skb", view_time, words)
    assert_same(run.trials, table(str(in_tmp), "TRIALS", run))
    assert_same(run.fixations, table(str(in_tmp), "FIXATIONS", run))
    assert_types(run.trials, TRIAL_TYPES)
    assert_types(run.fixations, FIXATION_TYPES)
    assert run.aoi is None and run.aoi_bins is None


def test_generated_recording_equals_cli_tables(in_tmp):
    evd, fxd = generate(str(in_tmp), images=300, seed=7)
    run = run_both(str(in_tmp), evd, fxd, "skb", 2, ["--screen", "1280x1024"])
    assert len(run.fixations) > 1000
    assert_same(run.trials, table(str(in_tmp), "TRIALS", run))
    assert_same(run.fixations, table(str(in_tmp), "FIXATIONS", run))
    assert_types(run.trials, TRIAL_TYPES)
    assert_types(run.fixations, FIXATION_TYPES)


def case_args(case):
    with open(os.path.join(CASES, case, "args")) as f:
        return f.read().split("\n")[:-1] if os.path.getsize(f.name) else []


def cases_that_run():
    """The fixtures of the command line's own tests whose run completes with options and four arguments."""
    out = []
    for case in sorted(os.listdir(CASES)):
        folder = os.path.join(CASES, case)
        if not os.path.isdir(os.path.join(folder, "in")) or not os.path.exists(os.path.join(folder, "status")):
            continue
        with open(os.path.join(folder, "status")) as f:
            status = f.read().strip()
        args = case_args(case)
        if status == "0" and len(args) >= 4 and not args[-4].startswith("-"):
            out.append(case)
    return out


@pytest.mark.parametrize("case", cases_that_run())
def test_fixture_recordings_equal_cli_tables(tmp_path, monkeypatch, case):
    """Every completing fixture of the command line's tests: trials, fixations and areas' tables."""
    shutil.copytree(os.path.join(CASES, case, "in"), tmp_path, dirs_exist_ok=True)
    monkeypatch.chdir(tmp_path)
    args = case_args(case)
    words = [w for w in args[:-4] if w not in ("--tables", "--gzip")]
    # --report and its settings only make a page: not taken in-process.
    if "--report" in words or "--stimuli" in words:
        pytest.skip("a page-only option")
    evd, fxd, keys, view_time = args[-4:]
    status, out, _ = run_cli(["--tables"] + words + args[-4:], str(tmp_path))
    if status != 0:
        # The tables read every fixation line: a line the summaries never reach fails them too.
        with pytest.raises(obparser.ExportError) as caught:
            obparser.read_recording(evd, fxd, keys, view_time, options=words)
        assert out.decode().endswith(str(caught.value) + "\n")
        return
    run = obparser.read_recording(evd, fxd, keys, view_time, options=words)
    assert_same(run.trials, table(str(tmp_path), "TRIALS", run))
    assert_same(run.fixations, table(str(tmp_path), "FIXATIONS", run))
    for name, kind in (("aoi", "AOI"), ("aoi_bins", "AOIBINS")):
        path = table(str(tmp_path), kind, run)
        assert (getattr(run, name) is not None) == os.path.exists(path), name
        if os.path.exists(path):
            assert_same(getattr(run, name), path)


def test_names_and_keys_stay_text(in_tmp):
    """Names and keys that look like numbers are not read as numbers."""
    with open(os.path.join(EXAMPLES, "exampleEVD.txt")) as f:
        evd = f.read().replace("Subject: P01", "Subject: 007").replace("Recording: rec01", "Recording: 1e3")
        evd = evd.replace("face01.jpg", "0042").replace("\t83\t0\t0\ts", "\t49\t0\t0\t1")
    with open(os.path.join(EXAMPLES, "exampleFXD.txt")) as f:
        fxd = f.read().replace("Subject: P01", "Subject: 007").replace("Recording: rec01", "Recording: 1e3")
    (in_tmp / "e.txt").write_text(evd)
    (in_tmp / "f.txt").write_text(fxd)
    run = obparser.read_recording("e.txt", "f.txt", "1kb", 10)
    assert run.subject == "007" and run.recording == "1e3"
    assert list(run.trials["subject"].unique()) == ["007"]
    assert run.trials["image"].iloc[0] == "0042"
    assert run.trials["key"].iloc[0] == "1"
    assert run.fixations["recording"].iloc[0] == "1e3"


def test_statistics_and_console_are_the_cli_run(in_tmp):
    for name in ("exampleEVD.txt", "exampleFXD.txt"):
        shutil.copy(os.path.join(EXAMPLES, name), in_tmp)
    status, out, _ = run_cli(["exampleEVD.txt", "exampleFXD.txt", "skb", "10"], str(in_tmp))
    run = obparser.read_recording("exampleEVD.txt", "exampleFXD.txt", "skb", 10)
    assert status == 0
    assert out.decode().endswith(run.console)
    s = run.statistics
    assert "%d" % s["images"] in run.console and 0 < s["fixations"] <= len(run.fixations)
    assert set(s["keys"]) <= set("skb")
    assert sum(k["presses"] for k in s["keys"].values()) <= s["responses"]


def test_area_keep_is_boolean_and_an_edited_area_file_is_read_again(in_tmp):
    """The AOI frame's keep is the trial frame's, typed boolean; a second run after the area
    file changed under the same name uses the new areas."""
    shutil.copytree(os.path.join(CASES, "aoi_keep", "in"), in_tmp, dirs_exist_ok=True)
    words = ["--rt-outliers", "sd:1", "--rt-max", "3000", "--exclude", "rt_outlier,slow"]
    run = obparser.read_recording("evd.txt", "fxd.txt", "sk", 5, aoi="areas.tsv", options=words)
    assert str(run.aoi["keep"].dtype) == "boolean"
    kept = dict(zip(run.trials["trial"], run.trials["keep"]))
    assert [kept[t] for t in run.aoi["trial"]] == list(run.aoi["keep"])
    assert sorted(set(run.aoi["keep"])) == [False, True]
    with open("areas.tsv", "a") as f:
        f.write("img3.jpg\tright\trect\t640\t0\t640\t1024\t\n")
    again = obparser.read_recording("evd.txt", "fxd.txt", "sk", 5, aoi="areas.tsv", options=words)
    assert list(again.aoi["aoi"]) == list(run.aoi["aoi"]) + ["right"]
