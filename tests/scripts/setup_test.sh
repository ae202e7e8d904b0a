#!/usr/bin/env bash
# scripts/setup against a stand-in package database: what it asks apt-get (and sudo) for.
set -u
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# The packages the script names, read from its own list.
mapfile -t wanted < <(sed -n '/^packages=(/,/^)/p' "$setup" | sed '1d;$d' | tr -s ' ' '\n' | sed '/^$/d')
[ ${#wanted[@]} -gt 10 ] || { echo "FAIL: cannot read the package list of $setup"; exit 1; }

mkdir -p "$work/bin"
# dpkg-query: "-W -f=FORMAT" lists the database (status|name|provides); "-W ... NAME" answers for
# one real package and fails for a name that only a package provides, as dpkg does.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
name=""
for a in "$@"; do case "$a" in -*) ;; *) name=$a ;; esac; done
if [ -z "$name" ]; then cat "$KS_DB"; exit 0; fi
line=$(grep "^ii|$name|" "$KS_DB") || { echo "dpkg-query: no packages found matching $name" >&2; exit 1; }
echo "install ok installed"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$KS_CALLS"
[ "$1" = update ] && [ -n "${KS_OFFLINE:-}" ] && { echo "E: Failed to fetch" >&2; exit 100; }
exit 0
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
echo "sudo $*" >>"$KS_CALLS"
"$@"
STUB
chmod +x "$work/bin/"*

# A set-up machine: every named package is there, except that the Qt SVG development files come
# as "qt6-svg-dev", which provides the older name "libqt6svg6-dev" (a virtual package).
full="$work/full.db"
: >"$full"
for p in "${wanted[@]}"; do
  [ "$p" = libqt6svg6-dev ] || echo "ii|$p|" >>"$full"
done
grep -q '^ii|qt6-svg-dev|' "$full" || echo "ii|qt6-svg-dev|libqt6svg6-dev (= 6.4.2-2)" >>"$full"
sed -i 's/^ii|qt6-svg-dev|$/ii|qt6-svg-dev|libqt6svg6-dev (= 6.4.2-2)/' "$full"
echo "ii|libfoo:amd64|libfoo-virtual, libbar (= 1)" >>"$full"

run() { # name db offline -> sets rc, out, calls
  : >"$work/calls"
  out=$(KS_DB=$2 KS_CALLS="$work/calls" KS_OFFLINE=$3 PATH="$work/bin:$PATH" bash "$setup" 2>&1)
  rc=$?
  calls=$(cat "$work/calls")
}

# 1. Everything present: no apt-get (so no network), no sudo (so no root), exit 0.
run complete "$full" ""
if [ $rc -ne 0 ] || [ -n "$calls" ]; then
  echo "FAIL: on a set-up machine setup gave rc=$rc and called: ${calls:-nothing}"; echo "$out"; failed=1
fi

# 2. Two packages missing (one removed, one only half installed): one update, then an install of
# exactly those two.
partial="$work/partial.db"
grep -v '^ii|xvfb|' "$full" | sed 's/^ii|xauth|/rc|xauth|/' >"$partial"
run partial "$partial" ""
install=$(grep 'apt-get install' <<<"$calls" | tr ' ' '\n' | grep -v '^-' | sed '1,2d' | sort | tr '\n' ' ')
if [ $rc -ne 0 ] || [ "$(grep -c 'apt-get update' <<<"$calls")" -ne 1 ] || [ "$install" != "xauth xvfb " ]; then
  echo "FAIL: with xvfb and xauth missing setup gave rc=$rc and called: $calls"; failed=1
fi

# 3. Missing packages and no network: the failed update stops the script, nothing is installed.
run offline "$partial" 1
if [ $rc -eq 0 ] || grep -q 'apt-get install' <<<"$calls"; then
  echo "FAIL: offline setup gave rc=$rc and called: $calls"; failed=1
fi

[ $failed -eq 0 ] && echo "setup: all cases passed"
exit $failed
