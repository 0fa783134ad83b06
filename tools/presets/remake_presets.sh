#!/usr/bin/env bash
# Builds the preset writer and the renderer, writes the factory preset files from
# tools/presets/factory_presets.json into resources/presets, and measures each through
# the models the build embeds. Usage: tools/presets/remake_presets.sh [build-dir]
# Rebuild the plug-in afterwards, so that it embeds the new files.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

build_dir="${1:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --parallel 3 --target nvx30d_make_presets nvx30d_render

# The processor that writes the files sets up a preset folder; keep it out of the user's.
documents="$(mktemp -d)"
trap 'rm -rf "$documents"' EXIT
XDG_DOCUMENTS_DIR="$documents" "$build_dir/tools/presets/nvx30d-make-presets" \
    tools/presets/factory_presets.json resources/presets 2> >(grep -v "^Deleted file: " >&2)
/usr/bin/python3 tools/presets/measure_presets.py --render "$build_dir/tools/render/nvx30d-render"
