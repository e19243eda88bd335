#!/usr/bin/env bash
# vphone's command line: --help is usage on standard output with status 0;
# an unknown option, a bad value or a missing one is named, with status 2.
set -u
vphone=$1
fail() { echo "FAIL: $*"; exit 1; }
for args in "--help" "run --help" "script --help"; do
  out=$("$vphone" $args) || fail "$args: exit status $?"
  [[ $out == usage:* ]] || fail "$args: $out"
done
check() {  # expected-text args...
  local want=$1; shift
  out=$("$vphone" "$@" 2>&1)
  local status=$?
  [[ $status == 2 && $out == *"$want"* ]] || fail "$*: status $status: $out"
}
check "unknown option --prot" run --prot 80
check "unknown option -x" run -x
check 'bad value for --port: "80x"' run --port 80x
check 'bad value for --port: "70000"' run --port 70000
check 'bad value for --adb-port: "-1"' run --adb-port -1
check "--port needs a value" run --port
check "unknown option --kep" script --kep a.vps
check "script needs at least one FILE" script --keep
check "unknown command frob" frob
echo "vphone options: all checks passed"
