#!/usr/bin/env bash
# The layer check passes on this tree and catches a wrong include: a lower
# layer including a higher one, and an include that does not name its folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }

out=$("$here/check_layers.sh" "$here/../..") || fail "the tree has includes against the layers:
$out"

out=$("$here/check_layers.sh" "$here/testdata"); status=$?
[ $status = 1 ] || fail "expected exit 1 on the fixture, got $status"
grep -q 'ui/wrong_layer.cpp:2: ui/ must not include "app/app.h"' <<<"$out" || fail "upward include not reported: $out"
grep -q 'modem/bare_include.cpp:2: "modem.h" does not name its folder' <<<"$out" || fail "bare include not reported: $out"
if grep -q 'graphics/graphics.h' <<<"$out"; then fail "a downward include was reported: $out"; fi

"$here/check_layers.sh" /nonexistent >/dev/null 2>&1; [ $? = 2 ] || fail "a missing root should exit 2"
echo "layer check: ok"
