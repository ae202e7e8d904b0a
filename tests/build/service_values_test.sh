#!/usr/bin/env bash
# Table of the service values a configure accepts or refuses, and the message it stops with.
set -u
cmake_bin=$1
src=$2
script=$src/cmake/service_values.cmake
pin=344B3DB3AF110CEB54BB5F8F90E8FE81F4157F148A9DB8917604E37A6229CA34
zeros=0000000000000000000000000000000000000000000000000000000000000000
failed=0

# bases | pin | expected: "ok" or a piece of the message
while IFS='|' read -r bases pin_value expected; do
  [ -z "$bases$pin_value$expected" ] && continue
  out=$("$cmake_bin" "-DKESTRO_API_BASES=$bases" "-DKESTRO_API_PIN=$pin_value" -P "$script" 2>&1)
  rc=$?
  if [ "$expected" = ok ]; then
    if [ $rc -ne 0 ]; then
      echo "FAIL: '$bases' '$pin_value' refused: $out"; failed=1
    fi
  elif [ $rc -eq 0 ] || ! grep -qF -- "$expected" <<<"$out"; then
    echo "FAIL: '$bases' '$pin_value' gave rc=$rc, want a refusal naming '$expected': $out"; failed=1
  fi
done <<TABLE
https://api.kestro.app|$pin|ok
https://127.0.0.1:47615|${pin,,}|ok
https://api.kestro.app||KESTRO_API_PIN must be
https://api.kestro.app|$zeros|all zeros
https://api.kestro.app|${pin}00|KESTRO_API_PIN must be
https://api.kestro.app|${pin:0:63}G|KESTRO_API_PIN must be
https://api.kestro.app|https://api2.kestro.app|KESTRO_API_PIN must be
https://api.kestro.app;https://api2.kestro.app|$pin|KESTRO_API_BASES must be
http://api.kestro.app|$pin|KESTRO_API_BASES must be
|$pin|KESTRO_API_BASES must be
TABLE

# Two addresses as the old default had them: one built-in address only.
if "$cmake_bin" "-DKESTRO_API_BASES=https://api.kestro.app|https://api2.kestro.app" "-DKESTRO_API_PIN=$pin" -P "$script" >/dev/null 2>&1; then
  echo "FAIL: two built-in addresses were accepted"; failed=1
fi

# The top-level configure makes the same check before anything else: without a pin it stops.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$("$cmake_bin" -S "$src" -B "$tmp/build" -G Ninja -DKESTRO_BUILD_TESTS=OFF 2>&1)
if [ $? -eq 0 ] || ! grep -qF "KESTRO_API_PIN must be" <<<"$out"; then
  echo "FAIL: a configure without a pin went on: $out"; failed=1
fi
# The Windows presets: the test package talks to the loopback test service and pins its test
# certificate; the release package names the service's own address and carries no pin, so that a
# release configure must be given the real one.
cat >"$tmp/presets.cmake" <<'EOF'
file(READ "${SRC}/CMakePresets.json" doc)
string(JSON count LENGTH "${doc}" configurePresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${doc}" configurePresets ${i} name)
  string(JSON bases ERROR_VARIABLE no_bases GET "${doc}" configurePresets ${i} cacheVariables KESTRO_API_BASES)
  string(JSON pin ERROR_VARIABLE no_pin GET "${doc}" configurePresets ${i} cacheVariables KESTRO_API_PIN)
  if(no_bases)
    set(bases "-")
  endif()
  if(no_pin)
    set(pin "-")
  endif()
  message(NOTICE "${name}|${bases}|${pin}")
endforeach()
EOF
presets=$("$cmake_bin" -DSRC="$src" -P "$tmp/presets.cmake" 2>&1)
for want in "windows|https://127.0.0.1:47615|$pin" "windows-release|https://api.kestro.app|-"; do
  if ! grep -qxF -- "$want" <<<"$presets"; then
    echo "FAIL: the presets do not hold '$want': $presets"; failed=1
  fi
done
exit $failed
