#!/usr/bin/env bash
# Makes the six shipped model documents: builds the tools, makes the program material
# and the reference device's targets, trains one network per RECOVERY position (all six
# in parallel), picks each position's epoch by its score against the device, copies the
# picked documents to resources/models/nvx01.json .. nvx06.json and evaluates them.
#
# The default recipe fine-tunes: every position starts from a document as it was
# committed (its own, or for SLOW position 1's; copied once into WORK/init, so a resumed
# run starts from the same weights after an export) and trains on all the material
# (synthesised program, stepped tones, treble tones, recovery sequences and recorded
# program) against the current device. --from-scratch first runs the
# three phases that made the earlier models from random weights (see docs/models.md),
# and fine-tunes from their result instead.
#
# Fine-tuning runs one epoch per trainer invocation and keeps every epoch's weights, so
# that nvx30d-score can choose among them by what is heard (pre-emphasised ESR on the
# recorded validation program, recovery after hits, bursts, held tones and long
# passages) rather than by the validation loss alone. The starting document takes part
# in the choice: a position keeps it when no epoch scores better.
#
# Every step can be resumed: existing data files are kept, each training run continues
# from its checkpoint, finished epochs are skipped.
#
# Usage: tools/training/train_models.sh [--work DIR] [--build DIR] [--epochs N]
#            [--threads N] [--positions "0 1 2 3 4 5"] [--from-scratch]
#            [--no-export] [--no-evaluate]
#   --work DIR       scratch folder for data, checkpoints and logs (default nvx-train
#                    beside the repository)
#   --build DIR      build folder for the tools (default <repo>/build-models)
#   --epochs N       fine-tuning epochs per position (default 6: the shipped documents
#                    were picked among up to six)
#   --threads N      worker threads per run (default 1: batches of 8 use one)
#   --score-threads N  threads of the scoring after training (default 6)
#   --positions P    the positions to train (default all six)
#   --from-scratch   train from random weights first (about 2 hours on 12 cores)
#   --no-export      leave resources/models alone
#   --no-evaluate    skip the evaluation
#
# Memory: each run holds its training audio, about 1.5 GB with the default lists, so
# six runs at once need about 9 GB.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(dirname "$root")/nvx-train"
build="$root/build-models"
tune_epochs=6
threads=1
score_threads=6
positions=(0 1 2 3 4 5)
from_scratch=0
export_models=1
evaluate=1
while (($#)); do
    case "$1" in
        --work) work="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --epochs) tune_epochs="$2"; shift 2 ;;
        --threads) threads="$2"; shift 2 ;;
        --score-threads) score_threads="$2"; shift 2 ;;
        --positions) read -r -a positions <<< "$2"; shift 2 ;;
        --from-scratch) from_scratch=1; shift ;;
        --no-export) export_models=0; shift ;;
        --no-evaluate) evaluate=0; shift ;;
        -h|--help) sed -n '2,39p' "$0"; exit 0 ;;
        *) echo "train_models.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

# Loss and schedule shared by every run: pre-emphasised ESR, a DC term, the level-envelope
# term (30 ms envelopes in dB: with the same input on both sides this is the difference of
# the gain-reduction trajectories) and the cell term.
train_options=(--batch 8 --warmup 4096 --pre-emphasis 0.85 --dc-weight 0.5 --envelope-ms 30
               --envelope-floor-db -40 --cell-weight 1e-6 --cell-limit 3 --clip 1.0 --plateau-factor 0.5)
forget_bias=(14.2 13.4 12.7 11.9 11.3 10.9)   # by drivetype 0 (SLOW) .. 5 (FAST)
phase1_epochs=(9 12 22 22 22 22)
phase2_epochs=(8 7 0 0 0 0)        # 0: the position has no second phase
phase3_epochs=(10 10 0 0 0 0)      # 0: the position has no third phase
# Fine-tuning: windows long enough for each position's release to reach back over a hit or a
# loud passage and the whole of its recovery. SLOW and position 1, whose tails last 5 to 10 s,
# get windows of 8.5 s and position 2 of 4.1 s (run in segments of 4096 samples, whose
# activations the backward pass recomputes, so a run holds about 90 MB per 8 sequences besides
# its audio); SLOW a heavier trajectory term.
tune_window=(409600 409600 196608 16384 16384 16384)
tune_envelope_weight=(4 2 2 2 2 2)
tune_lr=(0.001 0.0007 0.0007 0.0007 0.0003 0.0007)
tune_seed=(93 92 83 84 95 86)
# The document each position starts from, by position: SLOW starts from position 1's network,
# whose release already has the right shape after loud passages (fine-tuned from its own, SLOW
# kept a tail that did not come back); its own committed document still takes part in the pick.
tune_init_from=(1 1 2 3 4 5)
# The high-frequency term. Positions 0, 1, 2 and 4 count it on the treble tone sequences alone
# (--hf-list): over all the material it mostly weighed the recorded program's own treble and
# the tones' products above 16 kHz rose. Position 4 is fine-tuned with short windows, a low
# learning rate and the term heavy, which brought its products down without losing the
# release (at position 3 the same lengthened the tail after loud passages); positions 3 and
# FAST keep the recipe of their shipped documents.
tune_hf_weight=(3 3 3 1 10 0.3)
tune_hf_tones_only=(1 1 1 0 1 0)

native=OFF
if grep -q avx2 /proc/cpuinfo && grep -q fma /proc/cpuinfo; then
    native=ON
fi
mkdir -p "$work"
work="$(cd "$work" && pwd)"
echo "== building the tools in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNVX30D_TRAINER_NATIVE="$native" \
      -DNVX30D_BUILD_PLUGIN=OFF -DNVX30D_BUILD_BENCHMARKS=OFF -DNVX30D_BUILD_TESTS=OFF > "$work/cmake.log" 2>&1 \
    || { cat "$work/cmake.log"; exit 1; }
targets=(nvx30d_device nvx30d_train nvx30d_score)
((evaluate)) && targets+=(nvx30d_evaluate)
cmake --build "$build" --target "${targets[@]}" --parallel 3

echo "== program material and reference targets in $work/data"
/usr/bin/python3 "$root/tools/dataset/make_dataset.py" --device "$build/tools/device/nvx30d-device" \
    --out "$work/data" --jobs 6
lists="$work/data/lists"

# The fine-tuning lists: every recorded and treble sequence, and a third of the other
# synthesised ones (which the earlier phases have seen many times), to keep each run's memory
# near 1.5 GB. SLOW and position 1 also keep every tone sequence (held tones and bursts at
# stepped levels: the static curve and the recovery from tones), which fine-tuning on a third
# of them let drift, and every recovery sequence (loud events on beds that play on for
# seconds: their whole release). (Beside the dataset's lists, whose paths are relative to their
# folder.)
tune_all_tones=(1 1 0 0 0 0)
tune_recovery=(1 1 0 0 0 0)
# others: the position's synthesised program and tone sequences (not recorded, treble or recovery)
others() {
    grep -v -x -F -f "$recorded" "$lists/train_p$position.txt" | grep -v -x -F -f "$treble" |
        grep -v -x -F -f "$recovery"
}
for position in "${positions[@]}"; do
    recorded="$lists/recorded_train_p$position.txt" treble="$lists/treble_train_p$position.txt"
    recovery="$lists/recovery_train_p$position.txt" tones="$lists/tones_train_p$position.txt"
    /usr/bin/python3 -c '
import json, sys
for name, entry in sorted(json.load(open(sys.argv[1])).items()):
    if name.startswith("train/") and entry["kind"] == "tones":
        print(f"../input/{name}.f32 ../target/p{sys.argv[2]}/{name}.f32")' "$work/data/manifest.json" "$position" > "$tones"
    {
        if ((tune_all_tones[position])); then
            others | grep -v -x -F -f "$tones" | awk 'NR % 3 == 1'
            cat "$tones"
        else
            others | awk 'NR % 3 == 1'
        fi
        cat "$recorded" "$treble"
        if ((tune_recovery[position])); then cat "$recovery"; fi
    } > "$lists/tune_train_p$position.txt"
done

# phase_options PHASE POSITION: the options that differ between the from-scratch phases
# (a later option of the same name overrides the shared one).
phase_options() {
    local b=${forget_bias[$2]}
    case $1 in
        models) echo --seed $((51 + $2)) --epochs "${phase1_epochs[$2]}" --lr 0.003 --window 4096 \
                     --envelope-weight 1 --plateau-patience 3 \
                     --forget-bias-spread 0:"$b" --input-bias-spread 0:-"$b" ;;
        models2) echo --seed $((61 + $2)) --epochs "${phase2_epochs[$2]}" --init "$work/models/p$2/last.json" \
                      --lr 0.001 --window 32768 --envelope-weight 2 --plateau-patience 3 ;;
        models3) echo --seed $((74 + $2)) --epochs "${phase3_epochs[$2]}" --init "$work/models2/p$2/best.json" \
                      --lr 0.0003 --window 32768 --envelope-weight 4 --plateau-patience 3 ;;
    esac
}

# train POSITION RUN LIST OPTIONS...: one trainer run; its output goes to RUN/train.log.
train() {
    local position=$1 run=$2 list=$3
    shift 3
    mkdir -p "$run"
    "$build/tools/training/nvx30d-train" --train "$list" --valid "$lists/valid_p$position.txt" \
        --out-dir "$run" --export "$run/best.json" --threads "$threads" "${train_options[@]}" "$@" \
        >> "$run/train.log" 2>&1 < /dev/null
}

# run_phase NAME POSITIONS...: one from-scratch run per position, in parallel.
run_phase() {
    local name=$1 position pids=()
    shift
    echo "== $name: positions $*"
    for position in "$@"; do
        local run="$work/$name/p$position" extra
        [[ -f "$run/done" ]] && continue
        read -r -a extra <<< "$(phase_options "$name" "$position")"
        (train "$position" "$run" "$lists/train_p$position.txt" "${extra[@]}" && touch "$run/done") &
        pids+=($!)
    done
    wait_all "$name" "${pids[@]}"
}

wait_all() {
    local name=$1 status=0 pid
    shift
    for pid in "$@"; do
        wait "$pid" || status=1
    done
    ((status == 0)) || { echo "train_models.sh: a run failed; see $work/$name/p*/train.log" >&2; exit 1; }
}

# tune POSITION: fine-tunes one position epoch by epoch, keeping each epoch's weights.
tune() {
    local position=$1 run="$work/tune/p$1" epoch hf_list=()
    ((tune_hf_tones_only[position])) && hf_list=(--hf-list "$lists/treble_train_p$position.txt")
    for ((epoch = 1; epoch <= tune_epochs; ++epoch)); do
        [[ -f "$run/epoch_$epoch.json" ]] && continue
        train "$position" "$run" "$lists/tune_train_p$position.txt" --epochs "$epoch" \
            --init "$work/init/p${tune_init_from[position]}.json" --seed "${tune_seed[position]}" \
            --lr "${tune_lr[$position]}" \
            --window "${tune_window[$position]}" --envelope-weight "${tune_envelope_weight[$position]}" \
            --hf-weight "${tune_hf_weight[$position]}" "${hf_list[@]}" --plateau-patience 2
        cp "$run/last.json" "$run/epoch_$epoch.json"
    done
}

mkdir -p "$work/init"
if ((from_scratch)); then
    second_phase=() third_phase=()
    for position in "${positions[@]}"; do
        ((phase2_epochs[position] > 0)) && second_phase+=("$position")
        ((phase3_epochs[position] > 0)) && third_phase+=("$position")
    done
    run_phase models "${positions[@]}"
    ((${#second_phase[@]})) && run_phase models2 "${second_phase[@]}"
    ((${#third_phase[@]})) && run_phase models3 "${third_phase[@]}"
fi
# The starting documents: the from-scratch phases' results, or every committed document (a
# position may start from another's, tune_init_from).
if ((from_scratch)); then
    for position in "${positions[@]}"; do
        tune_init_from[position]=$position
        init="$work/init/p$position.json"
        [[ -f "$init" ]] && continue
        phase=models
        ((phase2_epochs[position] > 0)) && phase=models2
        ((phase3_epochs[position] > 0)) && phase=models3
        cp "$work/$phase/p$position/best.json" "$init"
    done
else
    for position in 0 1 2 3 4 5; do
        init="$work/init/p$position.json"
        [[ -f "$init" ]] || cp "$root/resources/models/nvx0$((6 - position)).json" "$init"
    done
fi

echo "== fine-tuning: positions ${positions[*]}, $tune_epochs epochs, in $work/tune"
pids=()
for position in "${positions[@]}"; do
    tune "$position" &
    pids+=($!)
done
wait_all tune "${pids[@]}"

echo "== scoring every epoch against the device"
for position in "${positions[@]}"; do
    run="$work/tune/p$position"
    epochs=()
    for ((epoch = 1; epoch <= tune_epochs; ++epoch)); do
        epochs+=("$run/epoch_$epoch.json")
    done
    "$build/tools/score/nvx30d-score" --position "$position" --valid "$lists/recorded_valid_p$position.txt" \
        --threads "$score_threads" --pick "$run/picked.json" "$work/init/p$position.json" "${epochs[@]}" | tee "$run/score.txt"
done

if ((export_models)); then
    echo "== exporting to resources/models"
    for position in "${positions[@]}"; do
        # drivetype 0 (SLOW) is nvx06.json, drivetype 5 (FAST) is nvx01.json
        cp "$work/tune/p$position/picked.json" "$root/resources/models/nvx0$((6 - position)).json"
    done
fi

if ((evaluate)); then
    echo "== evaluating"
    (cd "$root" && "$build/tools/evaluate/nvx30d-evaluate" --models resources/models --data "$work/data" \
        --out docs/figures --report "$work/evaluation.md")
fi
