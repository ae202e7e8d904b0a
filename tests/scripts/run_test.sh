#!/usr/bin/env bash
# scripts/run in a copy of the checkout with stand-ins for set-up, CMake and the runner (the real
# test service): what it builds, which port it gives the service and the client, what it says when
# the port is taken, and that a second run hands over to the client that already runs.
set -u
src=$1
testsvc=$2
builddir=${3:-}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/build/artifacts" "$tree/build/data" "$work/bin"
cp "$src/scripts/run" "$tree/scripts/run"
printf '#!/usr/bin/env bash\necho setup >>"$KS_CALLS"\n' >"$tree/scripts/setup"
ln -s "$testsvc" "$tree/build/artifacts/kestro-testsvc"
: >"$tree/build/data/app.so"
# The runner: records its arguments and data folder, and whether the service answers on the port
# the client was configured with.
cat >"$tree/build/kestro-runner" <<'STUB'
#!/usr/bin/env bash
port=$(sed -n 's/.*KESTRO_API_BASES=https:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$KS_CALLS" | tail -1)
up=no
[ -n "$port" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && up=yes
echo "runner $* data=$ProgramData service=$up" >>"$KS_CALLS"
exit 7
STUB
chmod +x "$tree/build/kestro-runner"
printf '#!/usr/bin/env bash\necho "cmake $*" >>"$KS_CALLS"\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"

# A port the service can have: the one a service given port 0 took, once it has ended.
start_service() { # port state-dir -> sets svc_pid, svc_port
  "$testsvc" --port "$1" --state "$2" >"$work/svc.out" 2>&1 &
  svc_pid=$!
  pids+=("$svc_pid")
  for _ in $(seq 100); do grep -q '^pin ' "$work/svc.out" && break; sleep 0.1; done
  svc_port=$(sed -n 's/^port //p' "$work/svc.out")
}
mkdir -p "$work/scratch"
start_service 0 "$work/scratch"
free=$svc_port
kill "$svc_pid"; wait "$svc_pid" 2>/dev/null

run() { # env assignments... -> rc, out, calls
  : >"$work/calls"
  out=$(env KS_CALLS="$work/calls" PATH="$work/bin:$PATH" "$@" bash "$tree/scripts/run" --background 2>&1)
  rc=$?
  calls=$(cat "$work/calls")
}

# 0. The run's targets, in the configured build: they make everything the run starts (runner,
# engine, module, stand-in core, Windows-program stand-ins, test service) and compile no test,
# benchmark or Windows program.
if [ -n "$builddir" ]; then
  read -ra wanted < <(sed -n 's/^run_targets=(\(.*\))$/\1/p' "$src/scripts/run")
  commands=$(ninja -C "$builddir" -t commands "${wanted[@]}" 2>&1) || fail "ninja does not know the run's targets: $commands"
  for made in kestro-runner kestro_engine.so data/app.so core/kestro-core.exe tools/winstub/winstub artifacts/kestro-testsvc; do
    grep -q -- "-o $made\( \|$\)" <<<"$commands" || fail "the run's targets do not make $made"
  done
  if grep -E -- "$src/(tests|bench)/|host_windows|mingw" <<<"$commands" | head -3 | grep .; then
    fail "the run's targets build tests, benchmarks or Windows programs"
  fi
fi

# 1. A free port chosen by the variable: the client is configured with it, only the run's targets
# are built, the service answers there while the client runs, the client's exit code is the run's,
# and the service ends with it.
run KESTRO_DEV_PORT="$free"
grep -qx "cmake --preset linux -DKESTRO_API_BASES=https://127.0.0.1:$free" <<<"$calls" ||
  fail "the configure did not get port $free: $calls"
build=$(grep '^cmake --build' <<<"$calls")
targets=$(sed 's/.*--target //' <<<"$build")
[ "$targets" = "kestro-runner kestro_core_standin winstub kestro-testsvc" ] ||
  fail "the build was not limited to the run's targets: $build"
grep -qx "runner --background data=$tree/run/ProgramData service=yes" <<<"$calls" ||
  fail "the client did not start beside a service on port $free: $calls"
[ $rc -eq 7 ] || fail "the run ended with $rc, not the client's 7: $out"
(exec 3<>"/dev/tcp/127.0.0.1/$free") 2>/dev/null && fail "the service outlived the run"
[ -e "$tree/run/service/pid" ] && fail "the service's pid file stayed behind"

# 2. The port is taken: a clear message that names the variable, before any set-up or build.
start_service "$free" "$work/scratch"
run KESTRO_DEV_PORT="$free"
if [ $rc -eq 0 ] || [ -n "$calls" ] || ! grep -q "port $free on 127.0.0.1 is taken" <<<"$out" ||
  ! grep -q "KESTRO_DEV_PORT=" <<<"$out"; then
  fail "a taken port gave rc=$rc, calls '$calls': $out"
fi
kill "$svc_pid"; wait "$svc_pid" 2>/dev/null

# 3. Not a port number.
for bad in abc 0 70000 "1 2"; do
  run KESTRO_DEV_PORT="$bad"
  { [ $rc -eq 2 ] && [ -z "$calls" ] && grep -q "KESTRO_DEV_PORT must be a port number" <<<"$out"; } ||
    fail "KESTRO_DEV_PORT='$bad' gave rc=$rc: $out"
done

# 4. A client of an earlier run is still up (its service holds the port): the runner is started
# at once, to show that client's window; nothing is set up, built or served again.
mkdir -p "$tree/run/service"
start_service "$free" "$tree/run/service"
echo "$svc_pid" >"$tree/run/service/pid"
run KESTRO_DEV_PORT="$free"
[ "$calls" = "runner --background data=$tree/run/ProgramData service=no" ] && [ $rc -eq 7 ] ||
  fail "a second run beside a running client gave rc=$rc and called: $calls"
kill -0 "$svc_pid" 2>/dev/null || fail "a second run ended the first run's service"

[ $failed -eq 0 ] && echo "run: all cases passed"
exit $failed
