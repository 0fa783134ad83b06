#!/usr/bin/env bash
# Makes the six shipped model documents from scratch: builds the tools, makes the
# program material and the reference device's targets, trains one network per
# RECOVERY position (all six in parallel), copies the best documents to
# resources/models/nvx01.json .. nvx06.json and evaluates them.
#
# Training has three phases per position: first from random weights on the program
# sequences alone; then from the first phase's best weights on all training
# sequences (program and steady, stepped tones) at a lower learning rate; last, from
# the second phase's best, with windows of 8192 samples and a heavier level-envelope
# term whose floor ignores silences, so that the recovery and the static curve weigh
# more against the waveform.
#
# Every step can be resumed: existing data files are kept, and each training run
# continues from its checkpoint (a finished phase is skipped). Scratch data,
# checkpoints and logs go to --work.
#
# Usage: tools/training/train_models.sh [--work DIR] [--build DIR] [--minutes1 M]
#            [--minutes2 M] [--minutes3 M] [--threads N] [--no-export] [--no-evaluate]
#   --work DIR     scratch folder (default /work/nvx-train)
#   --build DIR    build folder for the tools (default <repo>/build-models)
#   --minutes1 M   length of the first phase (default 30): each run stops after the
#                  first epoch ending M minutes after it started; a resumed run
#                  counts from its restart
#   --minutes2 M   length of the second phase (default 68)
#   --minutes3 M   length of the third phase (default 72)
#   --threads N    worker threads per run (default 2; six runs in parallel)
#   --no-export    leave resources/models alone
#   --no-evaluate  skip the evaluation
#
# Memory: each run holds its training audio (about 1.6 GB), so the six runs need
# about 10 GB.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work=/work/nvx-train
build="$root/build-models"
minutes1=30
minutes2=68
minutes3=72
threads=2
export_models=1
evaluate=1
while (($#)); do
    case "$1" in
        --work) work="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --minutes1) minutes1="$2"; shift 2 ;;
        --minutes2) minutes2="$2"; shift 2 ;;
        --minutes3) minutes3="$2"; shift 2 ;;
        --threads) threads="$2"; shift 2 ;;
        --no-export) export_models=0; shift ;;
        --no-evaluate) evaluate=0; shift ;;
        -h|--help) sed -n '2,32p' "$0"; exit 0 ;;
        *) echo "train_models.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

# Training settings shared by the six runs. The largest forget-gate bias of a run is
# ln of its slowest time constant in samples, so some units can remember as long as
# the slowest recovery part of that position.
train_options=(--window 2048 --batch 16 --warmup 4096 --pre-emphasis 0.85
               --dc-weight 0.5 --envelope-weight 0.5 --envelope-ms 10 --clip 1.0
               --plateau-patience 3 --plateau-factor 0.5)
forget_spread=(0:14.2 0:13.4 0:12.7 0:11.9 0:11.3 0:10.9)   # by drivetype 0 (SLOW) .. 5 (FAST)

native=OFF
if grep -q avx2 /proc/cpuinfo && grep -q fma /proc/cpuinfo; then
    native=ON
fi
mkdir -p "$work"
echo "== building the tools in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNVX30D_TRAINER_NATIVE="$native" \
      -DNVX30D_BUILD_PLUGIN=OFF -DNVX30D_BUILD_BENCHMARKS=OFF -DNVX30D_BUILD_TESTS=OFF > "$work/cmake.log" 2>&1 \
    || { cat "$work/cmake.log"; exit 1; }
targets=(nvx30d_device nvx30d_train)
((evaluate)) && targets+=(nvx30d_evaluate)
cmake --build "$build" --target "${targets[@]}" -j6

echo "== program material and reference targets in $work/data"
/usr/bin/python3 "$root/tools/dataset/make_dataset.py" --device "$build/tools/device/nvx30d-device" \
    --out "$work/data" --jobs 6

# The program sequences come first in each list (96 of the training list, 8 of the
# validation list); the first phase uses only those.
lists="$work/data/lists"
for position in 0 1 2 3 4 5; do
    head -n 96 "$lists/train_p$position.txt" > "$lists/train_program_p$position.txt"
    head -n 8 "$lists/valid_p$position.txt" > "$lists/valid_program_p$position.txt"
done

# phase_options PHASE POSITION: the options that differ between the phases and positions
# (a later option of the same name overrides the shared one).
phase_options() {
    case $1 in
        runs) echo --lr 0.004 --seed $((11 + $2)) --forget-bias-spread "${forget_spread[$2]}" ;;
        runs2) echo --lr 0.002 --seed $((21 + $2)) --init "$work/runs/p$2/best.json" ;;
        runs3) echo --lr 0.0005 --seed $((31 + $2)) --init "$work/runs2/p$2/best.json" --batch 8 \
                    --window 8192 --envelope-weight 2 --envelope-ms 30 --envelope-floor-db -40 ;;
    esac
}

# run_phase NAME MINUTES TRAIN-LIST VALID-LIST: six runs in parallel, one per position.
run_phase() {
    local name=$1 phase_minutes=$2 prefix=$3 valid_prefix=$4
    echo "== $name: six positions for about $phase_minutes minutes each ($threads threads each)"
    local pids=() position
    for position in 0 1 2 3 4 5; do
        local run="$work/$name/p$position"
        mkdir -p "$run"
        if [[ -f "$run/done" ]]; then
            continue
        fi
        local extra
        read -r -a extra <<< "$(phase_options "$name" "$position")"
        (
            "$build/tools/training/nvx30d-train" \
                --train "$lists/${prefix}_p$position.txt" --valid "$lists/${valid_prefix}_p$position.txt" \
                --out-dir "$run" --export "$run/best.json" --threads "$threads" --minutes "$phase_minutes" \
                "${train_options[@]}" "${extra[@]}" && touch "$run/done"
        ) >> "$run/train.log" 2>&1 < /dev/null &
        pids+=($!)
    done
    local status=0 pid
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    ((status == 0)) || { echo "train_models.sh: a training run failed; see $work/$name/p*/train.log" >&2; exit 1; }
}

run_phase runs "$minutes1" train_program valid_program
run_phase runs2 "$minutes2" train valid
run_phase runs3 "$minutes3" train valid

if ((export_models)); then
    echo "== exporting to resources/models"
    for position in 0 1 2 3 4 5; do
        index=$((6 - position))    # drivetype 0 (SLOW) is nvx06.json, drivetype 5 (FAST) is nvx01.json
        cp "$work/runs3/p$position/best.json" "$root/resources/models/nvx0$index.json"
    done
fi

if ((evaluate)); then
    echo "== evaluating"
    (cd "$root" && "$build/tools/evaluate/nvx30d-evaluate" --models resources/models --data "$work/data" \
        --out docs/figures --report "$work/evaluation.md")
fi
