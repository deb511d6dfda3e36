#!/usr/bin/env bash
# A power cut after a rerun, and during one: on a loop-mounted ext4 image,
# earlier summary files are written and synced, a rerun on other exports
# of the same recording replaces them, and EXT4_IOC_SHUTDOWN (without
# flushing the journal) cuts the power at once, a few seconds later, or at
# a random moment of the rerun. After a remount every summary name must hold
# the complete earlier file or the complete new one (the new one when the
# rerun had exited 0), and no other file may be left.
# Needs root, loop devices and ext4: where one is missing the step fails,
# unless OBPARSER_CI_SKIP_POWERCUT gives the reason to skip it.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

skip() {
  if [ -n "${OBPARSER_CI_SKIP_POWERCUT:-}" ]; then
    echo "power-cut test skipped ($*): $OBPARSER_CI_SKIP_POWERCUT"
    exit 0
  fi
  echo "power-cut test cannot run: $*; set OBPARSER_CI_SKIP_POWERCUT to the reason for skipping it" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "not root"
command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null || skip "losetup or mkfs.ext4 missing"
[ -e /dev/loop-control ] || skip "no /dev/loop-control (no loop devices in this container)"
grep -qw ext4 /proc/filesystems || skip "the kernel has no ext4"

cmake --preset release >/dev/null
cmake --build --preset release --target OBparser >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target gen_exports >/dev/null
# OBPARSER_BIN tries another build of the program (e.g. an older one) under the same test.
bin=${OBPARSER_BIN:-$repo/build/release/OBparser}
gen=$repo/build/bench/bench/gen_exports

scratch=$(mktemp -d)
mnt=$scratch/mnt
loop=
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "power-cut test failed: $*" >&2; exit 1; }

# Two export pairs of one recording with other content: the earlier run's
# and the rerun's, so that every summary file tells which run wrote it.
for seed in 1 2; do
  "$gen" --images 44000 --fixations 28 --presses 1 --seed "$seed" --subject S01 --recording Cut01 \
    --evd "$scratch/EVD$seed.txt" --fxd "$scratch/FXD$seed.txt" >/dev/null
done
names=(EVD__Cut01__S01.txt FXD__Cut01__S01.txt)
mkdir "$scratch/old" "$scratch/new" "$mnt"
(cd "$scratch/old" && "$bin" ../EVD1.txt ../FXD1.txt skb 3 >/dev/null)
(cd "$scratch/new" && "$bin" ../EVD2.txt ../FXD2.txt skb 3 >/dev/null)
for n in "${names[@]}"; do cmp -s "$scratch/old/$n" "$scratch/new/$n" && fail "the two runs give the same $n"; done

truncate -s 400M "$scratch/image"
mkfs.ext4 -q -F "$scratch/image"
loop=$(losetup -f --show "$scratch/image") || skip "no free loop device"

# EXT4_IOC_SHUTDOWN = _IOR('X', 125, __u32); EXT4_GOING_FLAGS_NOLOGFLUSH = 2.
shutdown_fs() {
  python3 -c 'import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.ioctl(fd, 0x8004587D, struct.pack("I", 2))' "$mnt"
}

rounds=0
# A delay in seconds after the rerun's exit, or "during" for a random moment of
# it (CUT_DELAYS overrides the list).
for when in ${CUT_DELAYS:-0 2 6 12 during during during}; do
  mount "$loop" "$mnt"
  rm -rf "${mnt:?}"/*
  (cd "$mnt" && "$bin" "$scratch/EVD1.txt" "$scratch/FXD1.txt" skb 3 >/dev/null)
  sync
  status=0
  if [ "$when" = during ]; then
    (cd "$mnt" && exec "$bin" "$scratch/EVD2.txt" "$scratch/FXD2.txt" skb 3 >/dev/null) &
    pid=$!
    sleep "0.$((RANDOM % 30))"
    shutdown_fs
    wait "$pid" || status=$?
  else
    (cd "$mnt" && "$bin" "$scratch/EVD2.txt" "$scratch/FXD2.txt" skb 3 >/dev/null) || fail "the rerun failed"
    sleep "$when"
    shutdown_fs
  fi
  umount "$mnt"
  mount "$loop" "$mnt"
  for n in "${names[@]}"; do
    [ -f "$mnt/$n" ] || fail "($when) $n is missing after the power cut"
    if cmp -s "$mnt/$n" "$scratch/new/$n"; then
      continue
    elif cmp -s "$mnt/$n" "$scratch/old/$n"; then
      [ "$when" = during ] && [ "$status" -ne 0 ] || fail "($when s after exit 0) $n holds the earlier file"
    else
      fail "($when) $n is neither the earlier file nor the new one ($(stat -c %s "$mnt/$n") bytes)"
    fi
  done
  left=$(find "$mnt" -mindepth 1 -maxdepth 1 ! -name lost+found -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$left" = "${names[*]} " ] || fail "($when) files after the power cut: $left"
  umount "$mnt"
  rounds=$((rounds + 1))
done
echo "power-cut test passed: $rounds cuts, every summary name complete (earlier or new)"
