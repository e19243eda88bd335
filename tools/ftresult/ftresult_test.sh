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
echo "ftresult: all checks passed"
