#!/bin/bash
# The capture's known-answer measurement: records the capture signal through the reference device
# at positions 0 (SLOW), 2 and 5 (FAST) and through a feed-forward compressor of another design,
# with latency, gain and noise added, captures each through the whole workflow (one training
# thread each, side by side) and compares every captured model with its device on held-out material.
#
#   tools/capture/known_answer.sh [--build DIR] [--work DIR] [--minutes N] [--threads N]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
work=$root/../capture-known-answer
minutes=20
threads=1
while [[ $# -gt 0 ]]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --minutes) minutes=$2; shift 2 ;;
        --threads) threads=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
tool=$build/tools/capture/nvx30d-capture
fixture=$build/tools/capture/nvx30d-capture-fixture
mkdir -p "$work"
cd "$work"
[[ -f signal.wav ]] || "$tool" signal signal.wav

# device, latency, gain (dB)
runs=("0 137 -6" "2 137 -6" "5 137 -6" "ffc 500 -3")
for run in "${runs[@]}"; do
    read -r device latency gain <<< "$run"
    "$fixture" record --device "$device" --in signal.wav --out "rec_$device.wav" --latency "$latency" \
        --gain-db "$gain" --noise-db -90 --seed 7
    position=$device
    [[ $device == ffc ]] && position=0
    /usr/bin/time -f "%e s elapsed" "$tool" train --dry signal.wav --wet "rec_$device.wav" --out "capture_$device.json" \
        --position "$position" --minutes "$minutes" --threads "$threads" --name "known answer $device" \
        --gear "fixture device $device" > "train_$device.log" 2>&1 &
done
wait
for run in "${runs[@]}"; do
    read -r device latency gain <<< "$run"
    position=$device
    [[ $device == ffc ]] && position=0
    echo "== device $device: latency $latency, gain $gain dB, noise -90 dBFS"
    grep -E "^(alignment|warm start|candidate|kept|quality|wrote)|elapsed" "train_$device.log"
    "$fixture" compare --device "$device" --gain-db "$gain" --capture "capture_$device.json" --position "$position"
done
