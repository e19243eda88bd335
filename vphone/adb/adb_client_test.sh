#!/usr/bin/env bash
# The debug bridge with the real client: a fresh phone (vphone run
# --adb-port 0) and Debian's adb, on an adb server port of the test's own
# and with a HOME of its own, so the user's keys and server are never
# touched. A second HOME with another key is refused. Both adb servers the
# test starts are killed at its end.
#
#   adb_client_test.sh VPHONE WORKDIR
set -u
vphone=$1
work=$2
rm -rf "$work"
mkdir -p "$work/home" "$work/stranger"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then fail "$1: expected [$2], got [$3]"; fi
}
contains() {  # contains WHAT NEEDLE HAYSTACK
  case "$3" in *"$2"*) ;; *) fail "$1: [$2] not in [$3]" ;; esac
}

free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  echo 0
}

# The adb servers never look for emulators on the usual ports: only the
# phone this test names is theirs.
export ADB_LOCAL_TRANSPORT_MAX_PORT=5553
user_port=$(free_port)
stranger_port=$(free_port)
as_user() { HOME="$work/home" ANDROID_ADB_SERVER_PORT=$user_port timeout 60 adb "$@"; }
as_stranger() { HOME="$work/stranger" ANDROID_ADB_SERVER_PORT=$stranger_port timeout 60 adb "$@"; }

phone_pid=
cleanup() {
  as_user kill-server >/dev/null 2>&1
  as_stranger kill-server >/dev/null 2>&1
  if [ -n "$phone_pid" ]; then kill "$phone_pid" 2>/dev/null; wait "$phone_pid" 2>/dev/null; fi
}
trap cleanup EXIT

# The user's key exists before the phone starts, as on a workstation
# where the client has run once.
as_user start-server >/dev/null 2>&1
[ -s "$work/home/.android/adbkey.pub" ] || { fail "the client made no key"; exit 1; }

HOME="$work/home" "$vphone" run --state "$work/state" --fresh --port 0 --adb-port 0 >"$work/vphone.log" 2>&1 &
phone_pid=$!
adb_port=
for _ in $(seq 1 600); do
  adb_port=$(sed -n 's/^vphone: adb at 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/vphone.log")
  [ -n "$adb_port" ] && grep -q "started /system/bin/factorytest (boot 1)" "$work/vphone.log" && break
  sleep 0.1
done
[ -n "$adb_port" ] || { fail "no 'vphone: adb at' line"; cat "$work/vphone.log"; exit 1; }
serial=127.0.0.1:$adb_port

# connect
contains "connect" "connected to $serial" "$(as_user connect "$serial" 2>&1)"
as_user -s "$serial" wait-for-device
check "state" "device" "$(as_user -s "$serial" get-state 2>&1)"

# shell: a command, its exit status, the sandbox it runs in, stdin
check "shell echo" "hello phone" "$(as_user -s "$serial" shell echo hello phone)"
as_user -s "$serial" shell 'exit 3'
check "shell exit status" "3" "$?"
check "shell id" "0" "$(as_user -s "$serial" shell id -u)"
check "shell host name" "phone" "$(as_user -s "$serial" shell cat /proc/sys/kernel/hostname)"
contains "shell sees the phone's /system" "factorytest" "$(as_user -s "$serial" shell ls /system/bin)"
as_user -s "$serial" shell test -e "$work/vphone.log"
check "shell cannot see the host" "1" "$?"
check "shell stderr" "oops" "$(as_user -s "$serial" shell 'echo oops >&2' 2>&1 >/dev/null)"
check "shell stdin" "piped in" "$(echo 'piped in' | as_user -s "$serial" shell cat)"
check "shell capabilities" "0000000000000000" \
  "$(as_user -s "$serial" shell "sed -n 's/^CapEff:[[:space:]]*//p' /proc/self/status")"
check "shell under the sandbox's seccomp filter" "2" \
  "$(as_user -s "$serial" shell "sed -n 's/^Seccomp:[[:space:]]*//p' /proc/self/status")"
# The first shell protocol (no exit status, one output stream).
check "shell v1" "first protocol" "$(as_user -s "$serial" shell -x echo first protocol)"
# An interactive shell on a terminal, driven through its input.
out=$(printf 'echo $((6*7))\nexit\n' | as_user -s "$serial" shell -tt 2>&1)
contains "interactive shell" "42" "$out"
# Its terminal is one of the sandbox's own devpts, which the shell can see.
out=$(printf 'test -c "$(tty)" && echo own terminal\nexit\n' | as_user -s "$serial" shell -tt 2>&1)
contains "interactive shell's terminal" "own terminal" "$out"

# getprop / setprop through the phone's property service
model=$(sed -n 's/^"\?ro\.product\.model"\? *= *"\(.*\)"$/\1/p' "$(dirname "$0")/../profiles/default.toml" | head -1)
check "getprop" "$model" "$(as_user -s "$serial" shell getprop ro.product.model)"
as_user -s "$serial" shell setprop debug.bridge.test on
check "setprop" "on" "$(as_user -s "$serial" shell getprop debug.bridge.test)"
# Without a key: every property as "[KEY]: [VALUE]", by key.
props=$(as_user -s "$serial" shell getprop)
contains "getprop lists" "[ro.product.model]: [$model]" "$props"
contains "getprop lists what was set" "[debug.bridge.test]: [on]" "$props"
keys=$(printf '%s\n' "$props" | sed 's/^\[\([^]]*\)\]: \[.*\]$/\1/')
check "getprop lists by key" "$(printf '%s\n' "$keys" | LC_ALL=C sort)" "$keys"

# logcat -d with a filter: only the tag asked for, in the layout asked for
log=$(as_user -s "$serial" logcat -d -v brief 'vphone:I' '*:S')
contains "logcat filter keeps vphone" "I/vphone" "$log"
if printf '%s\n' "$log" | grep -v '^I/vphone\|^-----' | grep -q .; then fail "logcat filter let other lines through: $log"; fi
contains "logcat threadtime" " FACTORY : " "$(as_user -s "$serial" logcat -d -s FACTORY:D)"
as_user -s "$serial" logcat -c
if as_user -s "$serial" logcat -d -s vphone:I | grep -q "started /system/bin/factorytest"; then
  fail "logcat -c left the old lines"
fi

# push and pull (the sync service)
head -c 200000 /dev/urandom >"$work/blob"
contains "push" "1 file pushed" "$(as_user -s "$serial" push "$work/blob" /data/local/tmp/blob 2>&1)"
cmp -s "$work/blob" "$work/state/data/local/tmp/blob" || fail "pushed file differs"
contains "pull" "1 file pulled" "$(as_user -s "$serial" pull /data/local/tmp/blob "$work/blob.back" 2>&1)"
cmp -s "$work/blob" "$work/blob.back" || fail "pulled file differs"
as_user -s "$serial" push "$work/blob" /system/blob >/dev/null 2>&1 && fail "push into read-only /system succeeded"
# No way out of the partitions: not by "..", not by a link the phone made.
as_user -s "$serial" pull /data/../etc/passwd "$work/escape1" >/dev/null 2>&1 && fail "pull through .. succeeded"
as_user -s "$serial" shell ln -s /etc /data/out
as_user -s "$serial" pull /data/out/passwd "$work/escape2" >/dev/null 2>&1 && fail "pull through a planted link succeeded"
as_user -s "$serial" push "$work/blob" /data/out/blob >/dev/null 2>&1 && fail "push through a planted link succeeded"
[ -e "$work/escape1" ] || [ -e "$work/escape2" ] && fail "a file from outside the partitions came out"

# screencap: the presented frame as PNG
as_user -s "$serial" exec-out screencap -p >"$work/shot.png"
check "screencap PNG signature" "89504e470d0a1a0a" "$(head -c 8 "$work/shot.png" | od -An -tx1 | tr -d ' \n')"
check "screencap PNG size" "000002d000000500" "$(dd if="$work/shot.png" bs=1 skip=16 count=8 2>/dev/null | od -An -tx1 | tr -d ' \n')"

# reboot and reboot recovery through the phone's power control
as_user -s "$serial" reboot
for _ in $(seq 1 100); do grep -q "started /system/bin/factorytest (boot 2)" "$work/vphone.log" && break; sleep 0.1; done
grep -q "started /system/bin/factorytest (boot 2)" "$work/vphone.log" || fail "adb reboot did not restart the phone"
as_user -s "$serial" reboot recovery
for _ in $(seq 1 100); do grep -q "started /system/bin/factorytest (boot 3)" "$work/vphone.log" && break; sleep 0.1; done
grep -q "recovery *: Starting recovery" "$work/vphone.log" || fail "adb reboot recovery did not run the recovery"
check "shell after reboots" "ok" "$(as_user -s "$serial" shell echo ok)"

# A hostile client: a header whose magic word is wrong costs it its
# connection, and the phone serves on.
if exec 5<>"/dev/tcp/127.0.0.1/$adb_port"; then
  printf 'CNXN\x01\x00\x00\x01\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >&5
  timeout 10 cat <&5 >/dev/null
  exec 5<&-
fi
grep -q "a client broke the protocol (message CNXN has a bad magic word)" "$work/vphone.log" ||
  fail "a bad header was not refused"
check "shell after a hostile client" "still here" "$(as_user -s "$serial" shell echo still here)"

# A client with another key is refused.
as_stranger start-server >/dev/null 2>&1
as_stranger connect "$serial" >/dev/null 2>&1
for _ in $(seq 1 50); do
  grep -q "refused client key" "$work/vphone.log" && break
  sleep 0.1
done
grep -q "refused client key" "$work/vphone.log" || fail "the foreign key was not reported"
contains "foreign key unauthorized" "unauthorized" "$(as_stranger -s "$serial" shell echo no 2>&1)"

if [ "$failures" -ne 0 ]; then
  echo "--- vphone output"; tail -40 "$work/vphone.log"
  echo "$failures checks failed"
  exit 1
fi
echo "every debug bridge check passed"
