"""Where the tests find the program, the package and the fixtures: the build
folder is $OBPARSER_BUILD (default build/release); the package is imported
from <build>/python."""

import os
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("OBPARSER_BUILD", os.path.join(ROOT, "build", "release")))
sys.path.insert(0, os.path.join(BUILD, "python"))

PROGRAM = os.path.join(BUILD, "OBparser")
GENERATOR = os.path.join(BUILD, "python", "gen_exports")
EXAMPLES = os.path.join(ROOT, "examples")
CASES = os.path.join(ROOT, "tests", "cases")


def run_cli(args, cwd):
    """The program run in `cwd`: (status, stdout bytes, stderr bytes)."""
    p = subprocess.run([PROGRAM] + list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr


def generate(folder, name="Gen", images=200, seed=1, subject="S01"):
    """A generated export pair in `folder`: (evd path, fxd path)."""
    evd = os.path.join(folder, name + "EVD.txt")
    fxd = os.path.join(folder, name + "FXD.txt")
    subprocess.run([GENERATOR, "--images", str(images), "--fixations", "6", "--seed", str(seed), "--evd", evd,
                    "--fxd", fxd, "--recording", name, "--subject", subject], check=True, stdout=subprocess.DEVNULL)
    return evd, fxd


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    """The test runs in a fresh folder."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
