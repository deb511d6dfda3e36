"""Failures raise ExportError with the file, the line and the command line's
message; bad arguments raise TypeError or ValueError before anything runs."""

import os
import shutil

import pytest

import obparser
from conftest import CASES, EXAMPLES, run_cli


def broken_example(folder, name, line_start, broken):
    """The example with the line starting `line_start` of export `name` replaced: its line number."""
    for n in ("exampleEVD.txt", "exampleFXD.txt"):
        shutil.copy(os.path.join(EXAMPLES, n), folder)
    with open(os.path.join(folder, name)) as f:
        lines = f.read().split("\n")
    at = next(i for i, l in enumerate(lines) if l.startswith(line_start))
    lines[at] = broken
    with open(os.path.join(folder, name), "w") as f:
        f.write("\n".join(lines))
    return at + 1


def failing_cases():
    out = []
    for case in sorted(os.listdir(CASES)):
        folder = os.path.join(CASES, case)
        status = os.path.join(folder, "status")
        if not os.path.exists(status) or open(status).read().strip() != "1":
            continue
        args = open(os.path.join(folder, "args")).read().split("\n")[:-1]
        if len(args) == 4:
            out.append(case)
    return out


def assert_like_cli(error, folder, args):
    status, out, _ = run_cli(args, folder)
    assert status == 1
    assert out.decode().endswith(str(error) + "\n")


@pytest.mark.parametrize("case", failing_cases())
def test_fixture_failures_raise_export_error(tmp_path, monkeypatch, case):
    if os.path.isdir(os.path.join(CASES, case, "in")):
        shutil.copytree(os.path.join(CASES, case, "in"), tmp_path, dirs_exist_ok=True)
    monkeypatch.chdir(tmp_path)
    args = open(os.path.join(CASES, case, "args")).read().split("\n")[:-1]
    with pytest.raises(obparser.ExportError) as caught:
        obparser.read_recording(*args)
    assert isinstance(caught.value, ValueError)
    assert caught.value.path and caught.value.path in str(caught.value)
    assert_like_cli(caught.value, str(tmp_path), args)


BROKEN_LINES = [
    ("event export", "exampleEVD.txt", "5000\tShowSlide", "5x00\tShowSlide\t3\t0\t0\tSlide3\tface02.jpg"),
    ("fixation export", "exampleFXD.txt", "2\t1100\t", "2\t11x0\t420\t512\t400"),
]


@pytest.mark.parametrize("label,name,start,broken", BROKEN_LINES, ids=[b[0] for b in BROKEN_LINES])
def test_broken_line_names_file_and_line(in_tmp, label, name, start, broken):
    line = broken_example(str(in_tmp), name, start, broken)
    with pytest.raises(obparser.ExportError) as caught:
        obparser.read_recording("exampleEVD.txt", "exampleFXD.txt", "skb", 10)
    assert (caught.value.path, caught.value.line) == (name, line)
    assert str(line) in str(caught.value)
    assert_like_cli(caught.value, str(in_tmp), ["exampleEVD.txt", "exampleFXD.txt", "skb", "10"])


def test_missing_file(in_tmp):
    with pytest.raises(obparser.ExportError) as caught:
        obparser.read_recording("nothere.txt", "alsonot.txt", "skb", 10)
    assert caught.value.path == "nothere.txt" and caught.value.line == 0


EX = os.path.join(EXAMPLES, "exampleEVD.txt")
FX = os.path.join(EXAMPLES, "exampleFXD.txt")
BAD_ARGUMENTS = [
    ("evd not a path", dict(evd=3), TypeError),
    ("evd empty", dict(evd=""), ValueError),
    ("keys not text", dict(keys=["s", "k"]), TypeError),
    ("view_time float", dict(view_time=2.5), TypeError),
    ("view_time bool", dict(view_time=True), TypeError),
    ("screen wrong shape", dict(screen=(1, 2, 3)), TypeError),
    ("screen zero", dict(screen=(0, 100)), ValueError),
    ("screen text refused", dict(screen="wide"), ValueError),
    ("min_rt negative", dict(min_rt=-1), ValueError),
    ("min_rt text", dict(min_rt="100"), TypeError),
    ("aoi_bins zero", dict(aoi_bins=0), ValueError),
    ("aoi_overlap other", dict(aoi_overlap="most"), ValueError),
    ("unknown option word", dict(options=["--no-such-option"]), ValueError),
    ("options a string", dict(options="--screen"), TypeError),
    ("folder without write_summaries", dict(folder="x"), ValueError),
    ("write_summaries not bool", dict(write_summaries="yes"), TypeError),
]


@pytest.mark.parametrize("label,change,error", BAD_ARGUMENTS, ids=[b[0] for b in BAD_ARGUMENTS])
def test_bad_arguments(in_tmp, label, change, error):
    args = dict(evd=EX, fxd=FX, keys="skb", view_time=10)
    args.update(change)
    positional = [args.pop(k) for k in ("evd", "fxd", "keys", "view_time")]
    with pytest.raises(error):
        obparser.read_recording(*positional, **args)
    assert os.listdir(in_tmp) == []


def test_study_bad_arguments(in_tmp):
    with pytest.raises(ValueError):
        obparser.read_study(str(in_tmp), "skb", 10)  # no recording in it
    with pytest.raises(ValueError):
        obparser.read_study(str(in_tmp / "missing"), "skb", 10)
    with pytest.raises(ValueError):
        obparser.read_study(EXAMPLES, "skb", 10, jobs=0)
    with pytest.raises(TypeError):
        obparser.read_study(EXAMPLES, "skb", 10, jobs=1.5)
