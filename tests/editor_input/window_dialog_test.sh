#!/bin/bash
# The block-definition dialog in a real window under its own X server: opened at start
# (QUOVIX_OPEN=bloco), the pointer over its "move left" tool, the window captured. The harness
# half (window_dialog plan) checks on the same 1280 x 800 layout that each drawn tool icon
# lies where its press acts and that presses there act, and names the points read here: each
# icon's square must hold ink on the white box, the hovered tool's circle must show and the
# other tool's must not, and an empty point of the box must stay white; the check mark is
# white on the chosen colour. Every wait is
# bounded; the program is stopped by its id.
# usage: window_dialog_test.sh PROGRAM PLANNER WIDGET_MODULE_DIR APPDIR [KEEP.png]
set -uo pipefail
program=$1 planner=$2 modules=$3 appdir=$4 keep=${5:-}
source "$(dirname "$0")/../fixtures/window_test.sh"
need_tools "xvfb, xdotool, imagemagick" /usr/bin/xvfb-run /usr/bin/xdotool /usr/bin/import
export QUOVIX_ED_MODULES="$modules" QUOVIX_SETTINGS="$work/settings.csv" HOME="$work"
"$planner" plan >"$work/plan" || fail "the harness found the dialog drawn apart from its presses"
read -r _ hx hy < <(grep '^hover ' "$work/plan")

env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work" TMPDIR="$work" \
  QUOVIX_SETTINGS="$work/settings.csv" QUOVIX_ED_MODULES="$modules" QUOVIX_APPDIR="$appdir" \
  QUOVIX_REDUCE_MOTION=1 QUOVIX_WIN_SIZE=1280x800 SDL_RENDER_DRIVER=software \
  QUOVIX_MCP_PORT=0 QUOVIX_OPEN=bloco \
  timeout 540 /usr/bin/xvfb-run -a -s "-screen 0 1280x1024x24" /bin/bash -c '
    work=$2 hx=$3 hy=$4
    source "$5"
    "$1" >"$work/log" 2>&1 &
    pid=$!
    if wid=$(drawn_window "$pid" "^Quovix Editor\$"); then
      sleep 1.5
      /usr/bin/xdotool mousemove --window "$wid" "$hx" "$hy"
      sleep 0.8
      /usr/bin/import -window "$wid" "$work/shot.png"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true' sh "$program" "$work" "$hx" "$hy" "$x_session"

[ -s "$work/shot.png" ] || fail "no window was captured"
[ -n "$keep" ] && cp "$work/shot.png" "$keep"
/usr/bin/python3 - "$work/shot.png" "$work/plan" <<'PY' || fail "the captured dialog differs"
import sys
from PIL import Image

img = Image.open(sys.argv[1]).convert("RGB")
plan = [line.split() for line in open(sys.argv[2])]
bad = []

def px(x, y):
    return img.getpixel((int(round(float(x))), int(round(float(y)))))

for f in plan:
    if f[0] == "icon":
        name, x, y, size = f[1], float(f[2]), float(f[3]), float(f[4])
        h = size / 2
        square = [img.getpixel((i, j)) for i in range(int(x - h), int(x + h))
                  for j in range(int(y - h), int(y + h))]
        if name == "check":
            # White on the chosen colour (whose lowest channel is 102): light pixels inside
            # 8 px of the centre, well within the colour's 10 px disc.
            disc = [(i, j) for i in range(int(x) - 8, int(x) + 9)
                    for j in range(int(y) - 8, int(y) + 9) if (i - x) ** 2 + (j - y) ** 2 <= 64]
            ink = sum(1 for p in disc if min(img.getpixel(p)) > 180)
        else:
            ink = sum(1 for p in square if min(p) < 200)
        print(f"{name}: {ink} inked pixels in its {size:.0f} px square")
        if ink < 12:
            bad.append(f"the {name} icon is not drawn at ({x:.0f}, {y:.0f})")
points = {f[0]: px(f[1], f[2]) for f in plan if f[0] in ("ring", "calm", "blank")}
print("hover ring", points["ring"], "no hover", points["calm"], "empty", points["blank"])
if max(points["ring"]) > 250:
    bad.append("the hovered tool shows no hover circle")
if min(points["calm"]) < 250 or min(points["blank"]) < 250:
    bad.append("white parts of the box are not white")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
PY
echo "the dialog's tools and check mark are drawn where presses act, the hovered tool lit"
