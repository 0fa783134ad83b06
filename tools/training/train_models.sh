#!/usr/bin/env bash
# Makes the six shipped model documents from scratch: builds the tools, makes the
# program material and the reference device's targets, trains one network per
# RECOVERY position (all six in parallel), copies the best documents to
# resources/models/nvx01.json .. nvx06.json and evaluates them.
#
# Training has up to three phases per position. The first starts from random weights
# on all training sequences (program and steady, stepped tones); its forget-gate
# biases are spread so that some units remember as long as the slowest recovery
# part of the position, and each of those units starts with an input gate as
# closed as its forget gate is open, so that its cell state starts near 1; a cell
# term in the loss keeps cell states out of deep saturation. The second, for the
# slower positions, continues from the first phase's last epoch with windows of
# 32768 samples (0.7 s), so that the slow part of the recovery, which a long loud
# passage charges, is learnt from gradients that reach that far back. The third,
# at the two slowest positions, continues from the second's best with a lower
# learning rate and a heavier level-envelope term. Each position ships the best
# weights (by validation loss) of its last phase.
#
# Every step can be resumed: existing data files are kept, and each training run
# continues from its checkpoint (a finished run is skipped). Scratch data,
# checkpoints and logs go to --work.
#
# Usage: tools/training/train_models.sh [--work DIR] [--build DIR] [--epochs N]
#            [--threads N] [--no-export] [--no-evaluate]
#   --work DIR     scratch folder (default nvx-train beside the repository)
#   --build DIR    build folder for the tools (default <repo>/build-models)
#   --epochs N     epochs of every first-phase run (default: those of the shipped
#                  runs; a position with a second phase continues from this epoch)
#   --threads N    worker threads per run (default 2; six runs in parallel)
#   --no-export    leave resources/models alone
#   --no-evaluate  skip the evaluation
#
# Memory: each run holds its training audio (about 1.5 GB; 1.8 GB with the second
# phase's long windows), so six runs at once need about 10 GB.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(dirname "$root")/nvx-train"
build="$root/build-models"
epochs=""
threads=2
export_models=1
evaluate=1
while (($#)); do
    case "$1" in
        --work) work="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --epochs) epochs="$2"; shift 2 ;;
        --threads) threads="$2"; shift 2 ;;
        --no-export) export_models=0; shift ;;
        --no-evaluate) evaluate=0; shift ;;
        -h|--help) sed -n '2,35p' "$0"; exit 0 ;;
        *) echo "train_models.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

# Training settings shared by the six runs. The largest forget-gate bias of a run is
# ln of its slowest time constant in samples; the input-gate biases mirror them.
train_options=(--window 4096 --batch 8 --warmup 4096 --pre-emphasis 0.85 --lr 0.003
               --dc-weight 0.5 --envelope-weight 1 --envelope-ms 30 --envelope-floor-db -40
               --cell-weight 1e-6 --cell-limit 3 --clip 1.0 --plateau-patience 3 --plateau-factor 0.5)
forget_bias=(14.2 13.4 12.7 11.9 11.3 10.9)   # by drivetype 0 (SLOW) .. 5 (FAST)
phase1_epochs=(9 12 22 22 22 22)
phase2_epochs=(8 7 0 0 0 0)        # 0: the position has no second phase
phase3_epochs=(10 10 0 0 0 0)      # 0: the position has no third phase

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
lists="$work/data/lists"

# phase_options PHASE POSITION: the options that differ between the phases and positions
# (a later option of the same name overrides the shared one).
phase_options() {
    local b=${forget_bias[$2]}
    case $1 in
        models) echo --seed $((51 + $2)) --epochs "${epochs:-${phase1_epochs[$2]}}" \
                     --forget-bias-spread 0:"$b" --input-bias-spread 0:-"$b" ;;
        models2) echo --seed $((61 + $2)) --epochs "${phase2_epochs[$2]}" --init "$work/models/p$2/last.json" \
                      --lr 0.001 --window 32768 --envelope-weight 2 ;;
        models3) echo --seed $((74 + $2)) --epochs "${phase3_epochs[$2]}" --init "$work/models2/p$2/best.json" \
                      --lr 0.0003 --window 32768 --envelope-weight 4 ;;
    esac
}

# run_phase NAME POSITIONS...: one run per position, in parallel.
run_phase() {
    local name=$1 position pids=()
    shift
    echo "== $name: positions $* ($threads threads each) in $work/$name"
    for position in "$@"; do
        local run="$work/$name/p$position"
        mkdir -p "$run"
        [[ -f "$run/done" ]] && continue
        local extra
        read -r -a extra <<< "$(phase_options "$name" "$position")"
        (
            "$build/tools/training/nvx30d-train" \
                --train "$lists/train_p$position.txt" --valid "$lists/valid_p$position.txt" \
                --out-dir "$run" --export "$run/best.json" --threads "$threads" \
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

second_phase=() third_phase=()
for position in 0 1 2 3 4 5; do
    ((phase2_epochs[position] > 0)) && second_phase+=("$position")
    ((phase3_epochs[position] > 0)) && third_phase+=("$position")
done
run_phase models 0 1 2 3 4 5
((${#second_phase[@]})) && run_phase models2 "${second_phase[@]}"
((${#third_phase[@]})) && run_phase models3 "${third_phase[@]}"

if ((export_models)); then
    echo "== exporting to resources/models"
    for position in 0 1 2 3 4 5; do
        index=$((6 - position))    # drivetype 0 (SLOW) is nvx06.json, drivetype 5 (FAST) is nvx01.json
        phase=models
        ((phase2_epochs[position] > 0)) && phase=models2
        ((phase3_epochs[position] > 0)) && phase=models3
        cp "$work/$phase/p$position/best.json" "$root/resources/models/nvx0$index.json"
    done
fi

if ((evaluate)); then
    echo "== evaluating"
    (cd "$root" && "$build/tools/evaluate/nvx30d-evaluate" --models resources/models --data "$work/data" \
        --out docs/figures --report "$work/evaluation.md")
fi
