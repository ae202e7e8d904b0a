#!/usr/bin/env bash
# Smoke test of the cross-built host program under Wine and Xvfb.
#
#   wine_smoke.sh BUILD_DIR WORK_DIR
#
# BUILD_DIR is a mingw build of the host (host/Kestro.exe, standin/kestro_engine.dll,
# standin/host_smoke.exe). WORK_DIR gets its own Wine prefix (made once) and a program folder.
# Every wait is bounded; the whole run stays well under ten minutes.
set -euo pipefail

build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)

for f in host/Kestro.exe standin/kestro_engine.dll standin/host_smoke.exe; do
  [ -f "$build/$f" ] || { echo "missing $build/$f" >&2; exit 1; }
done

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The program folder has a blank in its name: the program path must not leak into the arguments.
app="$work/app dir"
rm -rf "$app" "$work"/*.log
mkdir -p "$app/data/assets"
cp "$build/host/Kestro.exe" "$build/standin/kestro_engine.dll" "$app/"
: > "$app/data/app.so"
: > "$app/data/icudtl.dat"

cleanup() {
  # Only the server of our own prefix.
  timeout 20 wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

cat > "$work/run.sh" <<'INNER'
set -euo pipefail
# The prefix is made once; a half-made one (an interrupted run) is made again.
if [ ! -f "$WINEPREFIX/.kestro-ready" ]; then
  echo "# creating the Wine prefix"
  rm -rf "$WINEPREFIX"
  timeout 180 wine wineboot --init >"$WORK/wineboot.log" 2>&1
  # The registry is written when the server ends.
  timeout 60 wineserver -w || true
  touch "$WINEPREFIX/.kestro-ready"
fi
timeout 300 wine "$SMOKE" "$(winepath -w "$APP")"
INNER

cd "$work"
WORK="$work" SMOKE="$build/standin/host_smoke.exe" APP="$app" \
  timeout 540 xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" bash "$work/run.sh"
