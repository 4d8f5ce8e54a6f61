#!/usr/bin/env bash
# Takes the README's pictures of the background from real runs: the client on a private
# Xvfb (the plain X11 root window) against a local zorvik-server, with a private session
# bus whose Settings portal is the tests' stand-in (tests/support/busstandin.py).
#   light-and-dark.png  a pass with a selection for a dark desktop fetches both pictures
#                       (Plasma's Flow wallpaper, light and dark) and shows the light one;
#                       the running client is then told that the desktop turned dark and
#                       shows the kept dark one without fetching
#   turned-photo.png    a photograph stored on its side with EXIF orientation 6, as a
#                       camera held upright records it: the file as stored, and the root
# Neither needs the one-minute wait of the scheduler: the pass runs with --pass and the
# photograph comes with --trigger.
#   docs/picture-screenshots.sh [build folder] [output folder]
# Installs what it needs first (Debian 12, apt-get); the build folder must hold app/zorvik
# and server/zorvik-server (for example the one scripts/run makes: build/run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps" "$root/scripts/packages.txt" "$root/scripts/docs-packages.txt"
build=$(cd "${1:-$root/build/run}" && pwd)
out=$(cd "${2:-$root/docs}" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  exec 4>&- 2> /dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
start() { "$@" & pids+=($!); }
waitfor() {  # waitfor FILE TEXT: until the file holds the text (30 s at most)
  for _ in $(seq 300); do grep -q "$2" "$1" 2> /dev/null && return 0; sleep 0.1; done
  echo "no \"$2\" in $1" >&2
  cat "$1" >&2 || true
  exit 1
}

# The content: the light and the dark Flow, and a photograph on its side (turned a
# quarter to the left, tagged to be turned a quarter to the right when shown).
walls=/usr/share/wallpapers
mkdir -p "$work/content/quotes" "$work/content/sounds" "$work/content/pictures/"{Light,Dark,Turned}
printf 'Light\nDark\nTurned\n' > "$work/content/pictures/.categories"
convert "$walls/Flow/contents/images/5120x2880.jpg" -resize 960x540 "$work/content/pictures/Light/flow.jpg"
convert "$walls/Flow/contents/images_dark/5120x2880.jpg" -resize 960x540 "$work/content/pictures/Dark/flow.jpg"
convert "$walls/Path/contents/images/1920x1080.jpg" -resize 960x540 -rotate -90 -strip "$work/stored.jpg"
/usr/bin/python3 - "$work/stored.jpg" "$work/content/pictures/Turned/path.jpg" << 'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:2] == b"\xff\xd8"
# A big-endian TIFF block with one entry: Orientation (0x0112), a SHORT, 6.
tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0)
tiff += struct.pack(">I", 0)
app1 = b"Exif\x00\x00" + tiff
open(sys.argv[2], "wb").write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[2:])
EOF

# The X server, the session bus and its portal, the server.
exec 3> "$work/display"
# -noreset: a picture set by a client that has ended stays, as in a desktop session (Xvfb
# alone resets when its last client goes).
start Xvfb -displayfd 3 -screen 0 960x540x24 -nolisten tcp -noreset
# The number is whole once its line has ended (a first look may catch "1" of "13").
for _ in $(seq 100); do [ "$(wc -l < "$work/display")" -ge 1 ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
[ "$DISPLAY" != ":" ] || { echo "Xvfb did not start" >&2; exit 1; }
cat > "$work/session.conf" << EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$work/session-bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
EOF
start dbus-daemon --config-file="$work/session.conf" --nofork
for _ in $(seq 100); do [ -S "$work/session-bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"
mkfifo "$work/portal.in"
# (Started without start(): a function's redirections would open the pipe here and wait.)
/usr/bin/python3 "$root/tests/support/busstandin.py" portal "$work/portal.log" < "$work/portal.in" \
  > "$work/portal.out" &
pids+=($!)
exec 4> "$work/portal.in"
waitfor "$work/portal.out" ready
start "$build/server/zorvik-server" --content "$work/content" --port 0 > "$work/port" 2> "$work/server.log"
waitfor "$work/port" "listening on"
port=$(sed -n 's/^zorvik-server: listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/port")

mkdir -p "$work/run" "$work/home"
cd "$work/run"
printf '%s\r\n' MServerID=127.0.0.1 "Port=$port" SaveLogToDisk=Yes BackgroundPerMonitor=0 \
  IntervalBackground=60 TimeBackground=0 SelectBackground=0 SelectDarkBackground=1 > zorvik.cfg
export HOME="$work/home" ZORVIK_HOME="$work/home" USER_INI="$work/os2.ini" ZORVIK_DESKTOP=x11
log="$work/home/drive_c/Zorvik/Zorvik.log"
grab() { xwd -root -silent | convert xwd:- -resize 480x270 "$1"; }

# Light: the pass fetches both and shows the light one.
"$build/app/zorvik" --pass > "$work/pass.log" 2>&1
waitfor "$work/pass.log" "New background picture has been loaded."
[ -e "$work/home/drive_c/Zorvik/Dark-Backgrou.jpg" ] || { echo "no dark picture kept" >&2; exit 1; }
grab "$work/light.png"

# Dark: the running client follows the portal.
start "$build/app/zorvik" --headless /Q > "$work/client.log" 2>&1
client=$!
for _ in $(seq 300); do [ "$(grep -c ReadOne "$work/portal.log")" -ge 2 ] && break; sleep 0.1; done
echo "scheme 1" >&4
waitfor "$log" "The desktop turned dark"
sleep 0.5
grab "$work/dark.png"
convert "$work/light.png" "$work/dark.png" -bordercolor white -border 4 +append "$out/light-and-dark.png"
kill "$client"
wait "$client" 2> /dev/null || true

# The photograph: one picture for both schemes again.
printf '%s\r\n' MServerID=127.0.0.1 "Port=$port" SaveLogToDisk=Yes BackgroundPerMonitor=0 \
  SelectBackground=2 SelectDarkBackground= > zorvik.cfg
"$build/app/zorvik" --trigger Background > "$work/trigger.log" 2>&1
waitfor "$work/trigger.log" "New background picture has been loaded."
grab "$work/root.png"
convert "$work/stored.jpg" -resize x270 "$work/stored.png"
convert "$work/stored.png" "$work/root.png" -bordercolor white -border 4 -background white -gravity center +append \
  "$out/turned-photo.png"
echo "wrote $out/light-and-dark.png and $out/turned-photo.png"
