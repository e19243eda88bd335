#!/usr/bin/env bash
# vphone script --report: a JUnit XML file and an HTML page with each
# script's steps, verdict, time, screenshots and, for a failure, its log.
set -u
vphone=$1
selftest=$2
state_root=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$dir" || exit 1

out=$("$vphone" script --state-root "$state_root" --report "$dir/report" \
      "$selftest/report_shot.vps" "$selftest/failing.vps")
[[ $? == 1 && $out == *"1 passed, 1 failed"* ]] || fail "run: $out"

python3 - "$dir/report" <<'PY' || fail "junit.xml: $(cat "$dir/report/junit.xml")"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1] + "/junit.xml").getroot()
assert root.tag == "testsuites" and root.get("tests") == "2" and root.get("failures") == "1", root.attrib
cases = {c.get("name"): c for c in root.iter("testcase")}
assert set(cases) == {"report_shot", "failing"}, cases.keys()
assert cases["report_shot"].find("failure") is None
assert all(c.get("classname") == "selftest" and float(c.get("time")) > 0 for c in cases.values())
f = cases["failing"].find("failure")
assert "line 4: expected /proc/cmdline to hold" in f.get("message"), f.attrib
assert "line 6: expected a log line with" in f.text, f.text
# The script fails within a fifth of a second of the boot: the log's end
# holds the program's first lines or, on a slow machine, only vphone's own.
import re
assert re.search(r" (D FACTORY|I vphone ) : ", cases["failing"].find("system-out").text)
PY

page=$(cat "$dir/report/index.html")
for want in "2 scenarios" "1 passed" "1 failed" "selftest/report_shot" "selftest/failing" \
    '<code>shot root-menu.png</code>' '<code>expect exists /data/nothing-here</code><br>expected /data/nothing-here to exist; it is missing' \
    "The end of the phone's log" \
    '<img src="shots/selftest~report_shot-1.png"' '<img src="shots/selftest~failing-1.png"'; do
  [[ $page == *"$want"* ]] || fail "index.html lacks '$want'"
done
[[ $page == *'D FACTORY : '* || $page == *'I vphone  : started /system/bin/factorytest'* ]] \
  || fail "index.html shows no log lines"
# The failure comes first; the shots are the script's own and the failed
# script's last screen, as PNGs beside the page.
[[ ${page%%selftest/report_shot*} == *"selftest/failing"* ]] || fail "the failure is not first"
for png in "$dir/report/shots/selftest~report_shot-1.png" "$dir/report/shots/selftest~failing-1.png"; do
  [[ $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$png is no PNG"
done
cmp -s root-menu.png "$dir/report/shots/selftest~report_shot-1.png" || fail "the shot was not copied"

# A second run into the same directory keeps the others' records: ctest
# runs each scenario as a process of its own into one report.
"$vphone" script --state-root "$state_root" --report "$dir/report" "$selftest/report_shot.vps" >/dev/null \
  || fail "second run"
grep -q 'tests="2"' "$dir/report/junit.xml" || fail "second run lost a record: $(cat "$dir/report/junit.xml")"
echo "report: all checks passed"
