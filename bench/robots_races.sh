#!/bin/sh
# Races of twenty robots of mixed personalities and bikes over three laps of rabbithill on the
# taught lines, at novice and expert skill, for seeds 1-5 (race_run, two races at a time): per
# race the finishers, the median lap, crashes (first 30 s / all), the most spells of over 5 s in
# recovery of one robot, and controls that were not finite. Usage: robots_races.sh BIN_DIR
set -eu
bin=${1:?usage: robots_races.sh BIN_DIR}
work=$(mktemp -d /tmp/robots-races-XXXXXX)
trap 'rm -rf "$work"' EXIT
robots=rrrrrrrrrrrrrrrrrrrr
race() {  # skill seed
    home="$work/home$1-$2"
    mkdir -p "$home"
    HOME="$home" XDG_DATA_HOME="$home" "$bin/race_run" --lineup $robots --laps 3 --seed "$2" --skill "$1" \
        --nolearn --stats --ticks 160000 >"$work/out$1-$2.txt" 2>&1 || true
}
for seed in 1 2 3 4 5; do
    race 0 "$seed" &
    race 2 "$seed" &
    wait
done
for skill in 0 2; do
    for seed in 1 2 3 4 5; do
        f="$work/out$skill-$seed.txt"
        awk -v skill="$skill" -v seed="$seed" '
            $1 ~ /^[0-9]+$/ && NF >= 9 {
                riders++
                if ($0 !~ /not finished/) finished++
                for (i = 10; i <= NF; i++) if ($i ~ /^[0-9.]+$/) laps[n++] = $i
            }
            /stats: nonfinite/ { nonfinite = $4 }
            /stats: crashes/ { all = $3; sub(",", "", all); early = $NF }
            /stats: most recovery/ { stuck = $NF }
            END {
                # median by insertion sort
                for (i = 1; i < n; i++) { v = laps[i]; j = i - 1; while (j >= 0 && laps[j] > v) { laps[j + 1] = laps[j]; j-- } laps[j + 1] = v }
                m = n ? (n % 2 ? laps[int(n / 2)] : (laps[n / 2 - 1] + laps[n / 2]) / 2) : 0
                printf "skill %d seed %d: %d of %d finished, median lap %.2f s, crashes %d/%d, most long recoveries %d, nonfinite %d\n",
                    skill, seed, finished, riders, m, early, all, stuck, nonfinite
            }' "$f"
    done
done
