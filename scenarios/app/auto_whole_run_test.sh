#!/usr/bin/env bash
# The whole automatic run (auto_whole_run.vps), then its two result files
# decoded with ftresult: the decoding must be exactly the expected one,
# which holds the verdicts the script gave and nothing else.
#   auto_whole_run_test.sh VPHONE FTRESULT STATE_ROOT
set -u
here=$(cd "$(dirname "$0")" && pwd)
vphone=$1
ftresult=$2
state_root=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
"$vphone" script --state-root "$state_root" "$here/auto_whole_run.vps" || exit 1
status=0
for file in wholephonetest PCBAtest; do
  if ! "$ftresult" show "$file.bin" > "$file.txt"; then
    echo "FAIL: ftresult finds problems in $file.bin"
    status=1
  fi
  if ! diff -u "$here/auto_whole_run.$file.txt" "$file.txt"; then
    echo "FAIL: $file.bin decodes differently from auto_whole_run.$file.txt"
    status=1
  fi
done
[[ $status == 0 ]] && echo "auto_whole_run: both result files hold the verdicts given"
exit $status
