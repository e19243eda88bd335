#!/usr/bin/env bash
# ftresult on a good result file, a damaged one and a short one.
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A whole-phone file: ids 0 and 1 supported, 0 passed, 1 failed, summary 2.
python3 - "$dir" <<'PY'
import sys
d = sys.argv[1]
recs = bytearray()
for k in range(64):
    recs += bytes([0, k, 1 if k in (0, 1) else 0, {0: 1, 1: 2, 63: 2}.get(k, 0)])
open(d + "/good.bin", "wb").write(recs)
bad = bytearray(recs)
bad[1 * 4 + 3] = 7      # result byte out of range
bad[2 * 4 + 1] = 9      # case id differs from the index
open(d + "/bad.bin", "wb").write(bad)
open(d + "/short.bin", "wb").write(recs[:200])
PY

out=$("$tool" show "$dir/good.bin") || fail "good.bin: exit status $?: $out"
[[ $out == *"whole-phone file (type 0)"* ]] || fail "kind: $out"
[[ $out == *"  0  屏幕"*"yes"*"1 成功"* ]] || fail "row 0: $out"
[[ $out == *"  1  触摸屏"*"2 失败"* ]] || fail "row 1: $out"
[[ $out == *"  4  震动"*"no"*"0 未测"* ]] || fail "row 4: $out"
[[ $out == *"summary (record 63): 2 失败"* ]] || fail "summary: $out"
[[ $out != *"problems"* ]] || fail "good file has problems: $out"

out=$("$tool" show "$dir/good.bin" --json) || fail "json: exit status $?"
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["summary"]["result"]==2; assert d["records"][0]["title"]=="屏幕"; assert d["problems"]==[]' "$out" \
  || fail "json: $out"

out=$("$tool" show "$dir/bad.bin")
[[ $? == 1 ]] || fail "bad.bin: exit status"
[[ $out == *"0x07 (unknown)"* ]] || fail "bad result shown as: $out"
[[ $out == *"record 1: result byte 0x07 is no result code"* ]] || fail "bad.bin: $out"
[[ $out == *"record 2: case id byte 9 differs"* ]] || fail "bad.bin id: $out"

out=$("$tool" show "$dir/short.bin" --json)
[[ $? == 1 ]] || fail "short.bin: exit status"
[[ $out == *"holds 200 bytes; a result file holds 256"* ]] || fail "short.bin: $out"

# Options before or after FILE; --help; an unknown option or command named.
out=$("$tool" show --json "$dir/good.bin") || fail "show --json FILE: exit status $?: $out"
python3 -c 'import json,sys; json.loads(sys.argv[1])' "$out" || fail "show --json FILE: $out"
out=$("$tool" --help) || fail "--help: exit status $?"
[[ $out == usage:* && $out == *"exit status"* ]] || fail "--help: $out"
out=$("$tool" show --jsn "$dir/good.bin" 2>&1)
[[ $? == 2 && $out == *"unknown option --jsn"* ]] || fail "--jsn: $out"
out=$("$tool" shw "$dir/good.bin" 2>&1)
[[ $? == 2 && $out == *"unknown command shw"* ]] || fail "shw: $out"

# A directory is no result file (it used to be shown as a 0-byte one).
out=$("$tool" show "$dir" 2>&1)
[[ $? == 2 && $out == *"is a directory"* && $out != *"0 bytes"* ]] || fail "directory: $out"

# The table's columns line up by display width (wide characters take two
# columns, narrow ones one), whatever the caller's locale.
for loc in C C.UTF-8; do
  out=$(LC_ALL=$loc "$tool" show "$dir/good.bin")
  python3 -c "$(cat <<'PY'
import re, sys, unicodedata
def width(s): return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in s)
text = sys.stdin.buffer.read().decode("utf-8")
rows = [l for l in text.splitlines() if l[:3].strip().isdigit()]
starts = [re.search(r" (\d+ (yes|no)) ", l).start(1) for l in rows]
# Titles that fit the 24 columns; a longer one pushes its row's rest along.
cols = {width(l[:at]) for l, at in zip(rows, starts) if width(l[5:at].rstrip()) < 24}
assert len(rows) > 10 and len(cols) == 1, cols
PY
)" <<<"$out" || fail "columns ($loc): $out"
done

# A path that is not UTF-8 still gives valid JSON (the byte replaced).
cp "$dir/good.bin" "$dir/bad"$'\xff'".bin"
out=$("$tool" show --json "$dir/bad"$'\xff'".bin") || fail "non-UTF-8 path: exit status $?"
python3 -c 'import json,sys; d=json.loads(sys.stdin.buffer.read().decode("utf-8")); assert d["file"].endswith("bad\ufffd.bin")' <<<"$out" \
  || fail "non-UTF-8 path: $(printf %q "$out")"
echo "ftresult: all checks passed"
