#!/usr/bin/env bash
# Holds the screen reader to the reader it replaced over every screen the
# scenarios read: runs the scenarios with VPHONE_READ_FRAMES set (each
# screen a verb reads is kept once, as a PNG named by its pixels), then
# screen_text_check over the kept screens, which names every screen the two
# read differently and prints each reader's time per screen.
#
#   tools/reader_check.sh [BUILD_DIR] [CTEST_ARGS...]
#       (default: build, every scenario but the ARM ones, -j 6)
set -u
build=${1:-build}
shift || true
args=("$@")
[[ ${#args[@]} -gt 0 ]] || args=(-L scenario -LE arm-scenario -j 6)
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
(cd "$build" && VPHONE_READ_FRAMES=$frames ctest "${args[@]}") || echo "reader_check: some scenarios failed; their screens are checked too"
"$build/bin/screen_text_check" "$frames"
