#!/usr/bin/env bash
# textshot: a PNG of the given lines; --help and unknown options write no file.
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$dir" || exit 1

out=$("$tool" --help) || fail "--help: exit status $?"
[[ $out == usage:* ]] || fail "--help: $out"
out=$("$tool" --bold out.png 2>&1)
[[ $? == 2 && $out == *"unknown option --bold"* ]] || fail "--bold: $out"
[[ -z $(ls -A) ]] || fail "options wrote files: $(ls -A)"

"$tool" shot.png "成功 OK" || fail "shot.png: exit status $?"
python3 - shot.png <<'PY' || fail "shot.png is no 720-wide PNG"
import struct, sys
d = open(sys.argv[1], "rb").read()
assert d[:8] == b"\x89PNG\r\n\x1a\n" and d[12:16] == b"IHDR"
w, h = struct.unpack(">II", d[16:24])
assert (w, h) == (720, 60), (w, h)
PY
echo "textshot: all checks passed"
