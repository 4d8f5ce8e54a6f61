#!/usr/bin/env bash
# Takes the README's pictures of the client in a desktop session, from real runs on a
# private Xvfb with private session and system buses: a notification of a new quote shown
# by dunst, and the tray icon's menu in gtk-sni-tray's standalone tray. The quote comes
# from a local zorvik-server with the sample content, fetched by the client's first pass
# one minute after its start, so this takes a little over a minute.
#   docs/session-screenshots.sh [build folder] [output folder]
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
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
start() { "$@" & pids+=($!); }

# The X server and the two buses.
exec 3> "$work/display"
start Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '\n' < "$work/display")"
for bus in session system; do
  cat > "$work/$bus.conf" << EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>$bus</type><listen>unix:path=$work/$bus-bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow receive_sender="*"/></policy></busconfig>
EOF
  start dbus-daemon --config-file="$work/$bus.conf" --nofork
done
for _ in $(seq 100); do [ -S "$work/session-bus" ] && [ -S "$work/system-bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"

# The server, and a client whose quote is due.
"$root/scripts/sample-content" "$work/content" > /dev/null
start "$build/server/zorvik-server" --content "$work/content" --port 0 > "$work/port" 2> "$work/server.log"
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^zorvik-server: listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/port")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "zorvik-server did not start" >&2; exit 1; }
mkdir -p "$work/run" "$work/home"
printf 'MServerID=127.0.0.1\r\nPort=%s\r\nIntervalQuote=10\r\nSelectQuote=0\r\nTimeQuote=0\r\n' "$port" \
  > "$work/run/zorvik.cfg"
export HOME="$work/home" ZORVIK_HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME/dunst"
printf '[global]\nfont = DejaVu Sans 11\nwidth = 420\noffset = 20x20\nframe_width = 2\n' \
  > "$XDG_CONFIG_HOME/dunst/dunstrc"

# The notification: dunst, and the client headless (no window to show the quote in).
start dunst
(cd "$work/run" && exec "$build/app/zorvik" --headless /Q > "$work/client.log" 2>&1) &
client=$!
pids+=($client)
for _ in $(seq 900); do grep -q "New Quote Available" "$work/client.log" && break; sleep 0.1; done
grep -q "New Quote Available" "$work/client.log" || { echo "no quote came" >&2; exit 1; }
sleep 1
xwd -root -silent | convert xwd:- -crop 470x100+554+0 +repage "$out/notification.png"
kill "$client"
wait "$client" 2> /dev/null || true

# The tray: gtk-sni-tray with its watcher at the top of the screen, the client with its
# window, and a right click on the icon for the menu.
start gtk-sni-tray-standalone --top --watcher --size 32 --color '#d8d8d8'
sleep 2
(cd "$work/run" && exec "$build/app/zorvik" /Q > "$work/client2.log" 2>&1) &
pids+=($!)
sleep 3
tray=$(xdotool search --name gtk-sni-tray-standalone | head -1 || true)
[ -n "$tray" ] || tray=$(xdotool search --class gtk-sni-tray | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
xdotool mousemove $((X + 16)) $((Y + 16)) click 3
sleep 1
xwd -root -silent | convert xwd:- -crop 300x200+$((X > 20 ? X - 20 : 0))+0 +repage "$out/tray-menu.png"
echo "wrote $out/notification.png and $out/tray-menu.png"
