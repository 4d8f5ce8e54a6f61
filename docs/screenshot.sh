#!/usr/bin/env bash
# Takes the README's picture of the main window: the client's own start-up on a private
# Xvfb, with a few activity lines, cut out of the screen with xwd and ImageMagick.
#   docs/screenshot.sh [build folder] [output.png]
# Needs xvfb, x11-apps (xwd) and imagemagick; the build folder must hold zorvik_e2e_shell.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fltk}
out=${2:-$root/docs/main-window.png}
work=$(mktemp -d)
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
cleanup() {
  if [ -n "$client" ]; then kill "$client" 2> /dev/null || true; wait "$client" 2> /dev/null || true; fi
  kill "$xvfb" 2> /dev/null || true
  wait "$xvfb" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
client=""
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
cd "$work"
printf 'WindowLeft=80\r\nWindowTop=137\r\nWindowWidth=456\r\nWindowHeight=260\r\n' > zorvik.cfg
# The start-up logs its own lines (the sound library); a scheduled quote follows.
HOME="$work/home" ZORVIK_HOME="$work/home" USER_INI="$work/os2.ini" "$build/tests/e2e/zorvik_e2e_shell" lines \
  "Event triggered: Zorvik Quote" "New quote has been loaded." "Event ended: Zorvik Quote" > out.txt 2>&1 &
client=$!
for _ in $(seq 100); do grep -q READY out.txt 2> /dev/null && break; sleep 0.05; done
sleep 1
# The frame (80, 137) 456 x 260 on a 768-line screen: our window is its part below the
# title bar and inside the border (no window manager runs here to draw those).
xwd -root -silent | convert xwd:- -crop 448x232+84+395 "$out"
echo "wrote $out"
