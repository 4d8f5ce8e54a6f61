#!/usr/bin/env bash
# Takes the README's picture of the main window from a real run: the client on a private
# Xvfb against a local zorvik-server with the sample content (scripts/sample-content), a
# schedule that makes its first pass fetch a quote and a background picture, and the
# window cut out of the screen with xwd and ImageMagick once that pass has ended. The
# first pass comes one minute after the start, so this takes a little over a minute.
#   docs/screenshot.sh [build folder] [output.png]
# Installs what it needs first (xvfb, x11-apps for xwd, imagemagick; Debian 12, apt-get);
# the build folder must hold app/zorvik and server/zorvik-server (for example the one
# scripts/run makes: build/run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps" "$root/scripts/packages.txt" "$root/scripts/docs-packages.txt"
build=$(cd "${1:-$root/build/run}" && pwd)
out=${2:-$root/docs/main-window.png}
work=$(mktemp -d)
client=""
server=""
cleanup() {
  for p in $client $server; do
    kill "$p" 2> /dev/null || true
    wait "$p" 2> /dev/null || true
  done
  if [ -n "${xvfb:-}" ]; then kill "$xvfb" 2> /dev/null || true; wait "$xvfb" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/sample-content" "$work/content" > /dev/null
"$build/server/zorvik-server" --content "$work/content" --port 0 > "$work/port" 2> "$work/server.log" &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^zorvik-server: listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/port")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "zorvik-server did not start" >&2; exit 1; }

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/cwd"
cd "$work/cwd"
# The placement of a first start, the local server, and a quote and a picture due at once
# (the picture goes onto the Xvfb's root window). The log file tells when the pass ended.
printf '%s\r\n' WindowLeft=80 WindowTop=137 WindowWidth=456 WindowHeight=260 \
  MServerID=127.0.0.1 "Port=$port" SaveLogToDisk=Yes \
  IntervalQuote=10 SelectQuote=0 IntervalBackground=60 SelectBackground=0 > zorvik.cfg
export HOME="$work/home" ZORVIK_HOME="$work/home" USER_INI="$work/os2.ini" ZORVIK_DESKTOP=x11
"$build/app/zorvik" /Q > "$work/client.log" 2>&1 &
client=$!
log="$work/home/drive_c/Zorvik/Zorvik.log"
for _ in $(seq 900); do
  grep -q 'Event ended: Background' "$log" 2> /dev/null && break
  kill -0 "$client" 2> /dev/null || { echo "the client ended early" >&2; cat "$work/client.log" >&2; exit 1; }
  sleep 0.1
done
grep -q 'Event ended: Background' "$log" || { echo "no pass within 90 seconds" >&2; exit 1; }
sleep 1  # the last lines reach the screen
# The frame (80, 137) 456 x 260 on a 768-line screen: our window is its part below the
# title bar and inside the border (no window manager runs here to draw those).
xwd -root -silent | convert xwd:- -crop 448x232+84+395 "$out"
sed -n 's/.*-\t//p' "$log" >&2
echo "wrote $out"
