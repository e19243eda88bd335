#!/usr/bin/env bash
# vphone tour on one root row of the default phone: its menu and the three
# screens its rows open, each a PNG with its title on the gallery page.
set -u
vphone=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$vphone" tour --out "$dir/g" --only "- 手机信息") || fail "tour: exit status $?: $out"
[[ $out == *"5 screens in $dir/g/index.html"* ]] || fail "tour: $out"
page=$(cat "$dir/g/index.html")
for want in "5 screens" "<b>Zelkor工厂测试模式</b><small>menu · root menu" \
    "<b>- 手机信息</b><small>menu · - 手机信息" "<b>- RF CALI测试</b><small>- 手机信息 › - RF CALI测试" \
    "<b>手机软件版本信息</b><small>- 手机信息 › - 软件版本信息" "<b>- 手机信息测试</b>"; do
  [[ $page == *"$want"* ]] || fail "index.html lacks '$want': $page"
done
for n in 1 2 3 4 5; do
  png="$dir/g/screen-$n.png"
  [[ $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$png is no PNG"
  [[ $page == *"src=\"screen-$n.png\""* ]] || fail "screen-$n.png is not on the page"
done
# The screen reader reads each screen as the reader it replaced.
check=$(dirname "$vphone")/screen_text_check
checked=$("$check" "$dir/g") || fail "screens read differently: $checked"
# The other root rows were not walked.
[[ $out != *"整机单项测试"* ]] || fail "walked more than --only: $out"

# A screen that ends by itself before the tour's wait is pictured as it
# stood, not as the menu it gave back; a second --only walks one row of
# the first one's menu.
out=$("$vphone" tour --out "$dir/sim" --only "- 整机单项测试" --only "- SIM卡") || fail "tour: exit status $?: $out"
[[ $out == *"3 screens in $dir/sim/index.html"* ]] || fail "tour of one row: $out"
page=$(cat "$dir/sim/index.html")
[[ $page == *"<b>- SIM卡</b><small>- 整机单项测试 › - SIM卡"* ]] || fail "the SIM card's screen is not pictured: $page"
echo "tour: all checks passed"
