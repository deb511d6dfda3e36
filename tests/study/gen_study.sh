#!/usr/bin/env bash
# Writes a generated study into folder $1: $2 export pairs <name>EVD.txt /
# <name>FXD.txt ($3 test images each, if given) with the example exports'
# headers under other names and generated bodies (test images of 1.5 to 13.5 s, each followed by a
# one-second cross; none, one or two key presses per image, some late,
# some after the cross, some not response keys, or no presses at all in a
# recording; fixations throughout). The same arguments give the same bytes.
set -euo pipefail
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
study=$1 count=$2 images=${3:-}

gen_pair() {  # name recording subject seed images presses(0/1)
  local name=$1 recording=$2 subject=$3 seed=$4 images=$5 presses=$6
  local names=(-e "s#^Subject: P01\$#Subject: $subject#" -e "s#^Recording: rec01\$#Recording: $recording#")
  head -n 14 "$examples/exampleEVD.txt" | sed "${names[@]}" >"$study/${name}EVD.txt"
  head -n 21 "$examples/exampleFXD.txt" | sed "${names[@]}" >"$study/${name}FXD.txt"
  awk -v seed="$seed" -v images="$images" -v presses="$presses" \
      -v evd="$study/${name}EVD.txt" -v fxd="$study/${name}FXD.txt" '
    function slide(t, name) { ++slides; printf "%d\tShowSlide\t%d\t0\t0\tSlide%d\t%s\n", t, slides, slides, name >> evd }
    function press(t) { printf "%d\tKeyboard\t%d\t0\t0\t%s\n", t, 65 + int(rand() * 26), substr("skbxS", 1 + int(rand() * 5), 1) >> evd }
    BEGIN {
      srand(seed)
      t = 1000 + int(rand() * 1000); f = t - 800
      for (i = 1; i <= images; i++) {
        dur = 1500 + int(rand() * 12000); cross = t + dur; next_t = cross + 1000
        n = presses ? (rand() < 0.15 ? 0 : rand() < 0.12 ? 2 : 1) : 0
        p1 = t + 1 + int(rand() * (dur + 800)); p2 = p1 + 1 + int(rand() * 600)
        slide(t, sprintf("img%03d.jpg", i))
        if (n >= 1 && p1 < cross) press(p1)
        if (n == 2 && p2 < cross) press(p2)
        slide(cross, "cross.jpg")
        if (n >= 1 && p1 >= cross) press(p1)
        if (n == 2 && p2 >= cross) press(p2)
        while (f < next_t) {
          f += 90 + int(rand() * 600)
          printf "%d\t%d\t%d\t%d\t%d\n", ++fixes, f, 80 + int(rand() * 700), int(rand() * 1280), int(rand() * 1024) >> fxd
        }
        t = next_t
      }
    }'
}

mkdir -p "$study"
for i in $(seq 1 "$count"); do
  gen_pair "$(printf 'P%02drec%02d' "$i" "$i")" "$(printf 'rec%02d' "$i")" "$(printf 'P%02d' "$i")" \
    "$i" "${images:-$((3 + i % 23))}" $((i % 6 != 0))
done
