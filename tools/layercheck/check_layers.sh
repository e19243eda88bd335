#!/usr/bin/env bash
# Checks that the program's layers point down only, as their includes show:
#
#   base  <-  graphics  <-  ui  <-  modem  <-  tests/sensors  <-  tests/*, info  <-  app
#
# A file may include headers of its own folder and of the layers below it;
# the test screens may also use tests/sensors (input devices by name). Every
# quoted include names its folder from the repository root ("ui/ui.h"), so
# the layer shows at the include. Unit tests (*_test.cpp), fuzz targets
# (*_fuzz.cpp) and benchmarks (*_bench.cpp) may in addition include the test
# tree (platform/testing/, ui/test_surface.h, vphone/testbed/).
#
# Usage: check_layers.sh [ROOT]   (ROOT: the repository, default: this tree)
# Prints one line per wrong include and exits 1 when there is any, 0 when
# there is none, 2 when ROOT is not a directory.
set -uo pipefail

root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
[ -d "$root" ] || { echo "check_layers: $root: not a directory" >&2; exit 2; }
cd "$root" || exit 2

# The folders a file of each layer may include from.
allowed_for() {
  case $1 in
    base) echo "base" ;;
    graphics) echo "base graphics" ;;
    ui) echo "base graphics ui" ;;
    modem) echo "base graphics ui modem" ;;
    tests/sensors) echo "base graphics ui modem tests/sensors" ;;
    tests/*) echo "base graphics ui modem tests/sensors $1" ;;
    info) echo "base graphics ui modem info" ;;
    app) echo "base graphics ui modem tests info app" ;;
  esac
}

# The layer of a path: its top folder, or tests/<subsystem>.
layer_of() {
  case $1 in
    tests/*/*) local rest=${1#tests/}; echo "tests/${rest%%/*}" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

faults=0
while IFS= read -r file; do
  layer=$(layer_of "$file")
  allowed=$(allowed_for "$layer")
  is_test=0
  case $file in *_test.cpp | *_fuzz.cpp | *_bench.cpp | ui/test_surface.*) is_test=1 ;; esac
  while IFS=: read -r line header; do
    header=${header#*\"}
    header=${header%%\"*}
    if [[ $header != */* ]]; then
      echo "$file:$line: \"$header\" does not name its folder (write \"$(layer_of "$file")/$header\" or the folder it lives in)"
      faults=$((faults + 1))
      continue
    fi
    if [ $is_test = 1 ]; then
      case $header in platform/testing/* | ui/test_surface.h | vphone/testbed/*) continue ;; esac
    fi
    target=$(layer_of "$header")
    ok=0
    for a in $allowed; do
      if [ "$target" = "$a" ] || { [ "$a" = tests ] && [[ $target == tests/* ]]; }; then ok=1; fi
    done
    if [ $ok = 0 ]; then
      echo "$file:$line: $layer/ must not include \"$header\" (a $layer/ file may include: $allowed)"
      faults=$((faults + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):.*#[[:space:]]*include[[:space:]]*/\1:/')
done < <(find base graphics ui modem tests info app -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)

if [ $faults -gt 0 ]; then
  echo "check_layers: $faults include(s) against the layers"
  exit 1
fi
exit 0
