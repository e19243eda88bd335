#!/usr/bin/env bash
# pcbaconf on the default phone's configuration and on a broken one.
set -u
tool=$1
conf=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$tool" check "$conf") || fail "default.conf: exit status $?: $out"
[[ $out == *"no problems"* ]] || fail "default.conf: $out"
out=$("$tool" show "$conf") || fail "show default.conf"
[[ $out == *"Ts   vptouch_ts"* ]] || fail "show: $out"
[[ $out == *"VolumeDown    114  音量下键"* ]] || fail "show keys: $out"

printf '0\t1\tA\n2\t1\tB\nhello\nsensor\tGyro\tx\nkey\tFoo\t30\n3\t1\n4\t1\tD\n' >"$dir/bad.conf"
out=$("$tool" check "$dir/bad.conf")
status=$?
[[ $status == 1 ]] || fail "bad.conf: exit status $status"
for want in "bad.conf:2: case line out of id order" "bad.conf:3: not a comment" \
    "bad.conf:4: unknown sensor type" "bad.conf:5: unknown key name" \
    "bad.conf:6: malformed line: parse stops here"; do
  [[ $out == *"$want"* ]] || fail "missing '$want' in: $out"
done
[[ $out != *"bad.conf:7"* ]] || fail "line 7 was read: $out"

printf '0\t1\tA\n' >"$dir/short.conf"
out=$("$tool" check "$dir/short.conf") || fail "short.conf: exit status $?"
[[ $out == *"fewer than 64 case lines"* ]] || fail "short.conf: $out"
echo "pcbaconf: all checks passed"
