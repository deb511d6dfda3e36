"""A study in-process equals the command line's study; runs keep no file
unless asked, and then write the command line's bytes; runs on threads at
once give each its own results."""

import concurrent.futures
import filecmp
import os
import shutil
import subprocess

import pytest

import obparser
from conftest import EXAMPLES, ROOT, generate, run_cli
from test_tables import as_text, assert_same, cli_table


@pytest.fixture(scope="module")
def study(tmp_path_factory):
    """A generated study of five recordings, one of them broken, and the command line's study of it."""
    folder = tmp_path_factory.mktemp("study")
    subprocess.run(["bash", os.path.join(ROOT, "tests", "study", "gen_study.sh"), str(folder), "4", "40"], check=True)
    # A pair whose fixation export breaks: the study goes on without it.
    with open(folder / "zzBrokenEVD.txt", "w") as f, open(os.path.join(EXAMPLES, "exampleEVD.txt")) as e:
        f.write(e.read().replace("rec01", "broken"))
    with open(folder / "zzBrokenFXD.txt", "w") as f, open(os.path.join(EXAMPLES, "exampleFXD.txt")) as e:
        f.write(e.read().replace("rec01", "broken").replace("\t1100\t", "\t11x0\t", 1))
    out = tmp_path_factory.mktemp("out")
    status, _, err = run_cli(["study", "--tables", "--quiet", "--out", str(out), str(folder), "skb", "3"], str(out))
    assert status in (0, 1), err
    return folder, out


@pytest.mark.parametrize("jobs", [1, 3])
def test_study_equals_cli_study(study, jobs):
    folder, out = study
    s = obparser.read_study(str(folder), "skb", 3, jobs=jobs)
    assert_same(s.trials, out / "trials.tsv")
    assert_same(s.fixations, out / "fixations.tsv")
    want = cli_table(out / "recordings.tsv")
    assert list(s.recordings.columns) == list(want.columns)
    for name in want.columns:
        if name in ("ms", "avg_observation_ms"):
            continue
        assert as_text(s.recordings[name]) == list(want[name]), name
    assert list(s.recordings["status"]).count("failed") == 1
    assert str(s.recordings["n_images"].dtype) == "Int64"
    assert str(s.trials["recording"].dtype) == "category"


def test_write_summaries_writes_the_cli_bytes(tmp_path):
    cli, mine = tmp_path / "cli", tmp_path / "mine"
    cli.mkdir()
    for name in ("exampleEVD.txt", "exampleFXD.txt"):
        shutil.copy(os.path.join(EXAMPLES, name), cli)
    assert run_cli(["exampleEVD.txt", "exampleFXD.txt", "skb", "10"], str(cli))[0] == 0
    obparser.read_recording(cli / "exampleEVD.txt", cli / "exampleFXD.txt", "skb", 10, write_summaries=True,
                            folder=mine)
    written = sorted(os.listdir(mine))
    assert written == ["EVD__rec01__P01.txt", "FXD__rec01__P01.txt"]
    for name in written:
        assert filecmp.cmp(cli / name, mine / name, shallow=False), name


def test_tables_option_with_write_summaries_writes_the_cli_tables(tmp_path):
    cli, mine = tmp_path / "cli", tmp_path / "mine"
    evd, fxd = generate(str(tmp_path), images=50)
    cli.mkdir()
    assert run_cli(["--tables", evd, fxd, "skb", "2"], str(cli))[0] == 0
    obparser.read_recording(evd, fxd, "skb", 2, options=["--tables"], write_summaries=True, folder=mine)
    assert sorted(os.listdir(mine)) == sorted(os.listdir(cli))
    for name in os.listdir(cli):
        assert filecmp.cmp(cli / name, mine / name, shallow=False), name


def test_no_file_is_left(in_tmp, monkeypatch):
    tmp = in_tmp / "tmp"
    tmp.mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp))
    obparser.read_recording(os.path.join(EXAMPLES, "exampleEVD.txt"), os.path.join(EXAMPLES, "exampleFXD.txt"),
                            "skb", 10, options=["--tables"])
    with pytest.raises(obparser.ExportError):
        obparser.read_recording(os.path.join(EXAMPLES, "exampleEVD.txt"), "missing.txt", "skb", 10)
    assert sorted(os.listdir(in_tmp)) == ["tmp"] and os.listdir(tmp) == []


def test_runs_on_threads_keep_apart(tmp_path):
    """Recordings of other names run at once, each gives its own tables."""
    pairs = [generate(str(tmp_path), name="T%d" % i, images=60 + 10 * i, seed=i) for i in range(4)]
    alone = [obparser.read_recording(e, f, "skb", 2) for e, f in pairs]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda p: obparser.read_recording(p[0], p[1], "skb", 2), pairs * 2))
    for i, run in enumerate(together):
        first = alone[i % 4]
        assert run.recording == first.recording
        assert run.trials.equals(first.trials) and run.fixations.equals(first.fixations)


def test_study_refuses_the_pairs_the_cli_study_refuses(tmp_path):
    """Pairs the study command refuses before it runs any (two pairs of one
    recording and subject, a pair whose exports are of two recordings) are
    failed rows in-process too, with the same message, and add no rows."""
    folder = tmp_path / "exports"
    folder.mkdir()
    example = {kind: os.path.join(EXAMPLES, "example%s.txt" % kind) for kind in ("EVD", "FXD")}
    for name in ("a", "a2"):  # the same recording twice
        for kind, path in example.items():
            shutil.copy(path, folder / ("%s%s.txt" % (name, kind)))
    generate(str(folder), name="g", images=30)
    # Events of the example, fixations of another recording: refused on its
    # own, so it collides with no other pair.
    other = generate(str(tmp_path), name="other", images=30)[1]
    shutil.copy(example["EVD"], folder / "mEVD.txt")
    shutil.copy(other, folder / "mFXD.txt")
    out = tmp_path / "out"
    out.mkdir()
    status, _, err = run_cli(["study", "--tables", "--quiet", "--out", str(out), str(folder), "skb", "3"], str(out))
    assert status == 1, err
    want = cli_table(out / "recordings.tsv")
    got = obparser.read_study(str(folder), "skb", 3, jobs=2)
    assert list(got.recordings.columns) == list(want.columns)
    for name in want.columns:
        if name == "avg_observation_ms":
            expected = [float("nan") if t == "n/a" else float(t) for t in want[name]]
            assert list(got.recordings[name].astype(float)) == pytest.approx(expected, abs=0.05, nan_ok=True)
        elif name != "ms":
            assert as_text(got.recordings[name]) == list(want[name]), name
    by_pair = dict(zip((os.path.basename(e) for e in want["evd"]), want["message"]))
    assert list(got.recordings["status"]) == ["failed", "failed", "ok", "failed"]
    assert "are also carried by the pair of '%s'" % (folder / "a2EVD.txt") in by_pair["aEVD.txt"]
    assert "are also carried by the pair of '%s'" % (folder / "aEVD.txt") in by_pair["a2EVD.txt"]
    assert "not one recording's pair" in by_pair["mEVD.txt"]
    assert_same(got.trials, out / "trials.tsv")
    assert_same(got.fixations, out / "fixations.tsv")
    assert set(got.trials["recording"]) == {"g"}
