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

# Lines the program misreads without stopping: each reported with its line
# and what the program does; the exit status stays 0 (it reads on).
printf '0\t1\tA\r\nsensor\tTs\tpanel\r\nkey\tPower\tabc\n1\t2\tB\n2\t256\tC\nkey\tBack\t158x\n' >"$dir/misread.conf"
out=$("$tool" check "$dir/misread.conf") || fail "misread.conf: exit status $?: $out"
for want in "misread.conf:1: line ends in CR LF" "misread.conf:2: line ends in CR LF" \
    'misread.conf:3: key code is not a number: the key gets the code atoi reads ["abc" read as 0]' \
    "misread.conf:4: enabled flag is not 0 or 1: only its low byte counts [flag 2, stored as 2: the case is enabled]" \
    "misread.conf:5: enabled flag is not 0 or 1: only its low byte counts [flag 256, stored as 0: the case is disabled]" \
    '"158x" read as 158' 'panel\r\n]'; do
  [[ $out == *"$want"* ]] || fail "missing '$want' in: $out"
done
[[ $out != *"misread.conf:3: key code"*"misread.conf:3: key code"* ]] || fail "reported twice: $out"

# A directory is not an empty file; it cannot be read at all.
out=$("$tool" check "$dir")
status=$?
[[ $status == 1 ]] || fail "directory: exit status $status"
[[ $out == *"not a file: nothing is read"* ]] || fail "directory: $out"

# Control bytes from the file (an escape sequence, a bell) reach the
# terminal escaped, in check and in show.
printf 'sensor\tTs\tx\033[2Jy\a\nkey\tQ\302\233\t3\n' >"$dir/ctl.conf"
for cmd in check show; do
  out=$("$tool" $cmd "$dir/ctl.conf")
  [[ $out != *$'\033'* && $out != *$'\a'* && $out != *$'\302\233'* ]] || fail "$cmd printed a control byte: $(printf %q "$out")"
done
out=$("$tool" show "$dir/ctl.conf")
[[ $out == *'x\x1b[2Jy\x07'* && $out == *'Q\xc2\x9b'* ]] || fail "show escapes: $out"

# Options: --help is usage on standard output with status 0; an unknown
# option or command is named, with status 2.
out=$("$tool" --help) || fail "--help: exit status $?"
[[ $out == usage:* && $out == *"exit status"* ]] || fail "--help: $out"
out=$("$tool" --frob check "$conf" 2>&1)
[[ $? == 2 && $out == *"unknown option --frob"* ]] || fail "--frob: $out"
out=$("$tool" -x check "$conf" 2>&1)
[[ $? == 2 && $out == *"unknown option -x"* ]] || fail "-x: $out"
out=$("$tool" frob "$conf" 2>&1)
[[ $? == 2 && $out == *"unknown command frob"* ]] || fail "frob: $out"
echo "pcbaconf: all checks passed"
