#!/usr/bin/env bash
# Takes the README's pictures of the four dialogs: the end-to-end dialog tests run the
# client against a local zorvik-server under openbox on a private Xvfb and, asked to,
# keep a picture of each dialog as the user has filled it in.
#   docs/dialogs.sh [build folder]
# Installs what it needs first (what the tests need, and imagemagick; Debian 12, apt-get);
# the build folder must hold the tests (the default configuration of scripts/test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps" "$root/scripts/packages.txt" "$root/scripts/docs-packages.txt"
build=${1:-$root/build/test}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ZORVIK_E2E_WM=openbox ZORVIK_E2E_SHOTS="$work" "$build/tests/e2e/e2e_dialogs_test" > "$work/run.txt" 2>&1 ||
  { cat "$work/run.txt"; exit 1; }
for id in 400 200 100 300; do
  convert "$work/dialog-$id.ppm" "$root/docs/dialog-$id.png"
  echo "wrote docs/dialog-$id.png"
done
