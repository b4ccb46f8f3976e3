#!/bin/bash
# Idle cost and start-up time of the tray application, side by side with a minimal Qt 6 tray
# program (bench/app/minimal_tray.cpp), on a private desktop: Xvfb, a session bus that starts
# nothing by itself, and the fake desktop's tray. No peer is present: the program's home has no
# Codex tool and the bus no accessibility service, so every reading fails at once.
#
#   bench/app/idle.sh [seconds (300)] [start-up runs (11)]      BUILD=build by default
#
# BASELINE=text runs the minimal program with a few lines of text in its window (minimal-tray
# --text), to tell what any window showing Hangul costs from what Perivane adds to it.
# HISTORY=<file> starts Perivane with that usage history (a history.sqlite), as after weeks of use.
#
# Start-up: from exec to the mapping of the window, seen by the X server (x11-probe
# time-to-map), median of the runs, the two programs taking turns. Idle: both programs run at once with their windows hidden
# through their tray items; CPU time (user + system) over the period after a settling pause, the
# peak resident size (VmHWM) over the whole life of each process, and at the end the resident,
# proportional (Pss) and private sizes from smaps_rollup. Private is what the process alone maps,
# clean and dirty: file pages count there only while no other process maps them, so it depends
# on what else runs; its written (dirty) part does not.
set -euo pipefail
seconds=${1:-300}
runs=${2:-11}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
perivane=$build/src/app/perivane
minimal=$build/bin/minimal-tray
minimalArgs=()
minimalName=minimal-tray
[[ ${BASELINE:-empty} == text ]] && minimalArgs=(--text) && minimalName=minimal+text
desktop=$build/bin/fake-desktop
probe=$build/bin/x11-probe
for program in "$perivane" "$minimal" "$desktop" "$probe"; do
  [[ -x $program ]] || { echo "missing $program: build perivane minimal-tray fake-desktop x11-probe" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  exec {toDesktop}>&- {fromDesktop}<&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{run,home,config,data,codex}
if [[ -n ${HISTORY:-} ]]; then
  mkdir -p "$work/data/Perivane"
  cp "$HISTORY" "$work/data/Perivane/history.sqlite"
fi
chmod 700 "$work/run"

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$work/run/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -S $work/run/bus ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/bus" XDG_RUNTIME_DIR="$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export CODEX_HOME="$work/codex" GSETTINGS_BACKEND=memory QT_QPA_PLATFORM=xcb
unset AT_SPI_BUS_ADDRESS PERIVANE_SAFE_MODE DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN

mkfifo "$work/to-desktop" "$work/from-desktop"
"$desktop" <"$work/to-desktop" >"$work/from-desktop" &
pids+=($!)
exec {toDesktop}>"$work/to-desktop" {fromDesktop}<"$work/from-desktop"
read -r _ <&"$fromDesktop"
ask() {
  local answer
  echo "$1" >&"$toDesktop"
  read -r answer <&"$fromDesktop"
  echo "$answer"
}

# The two programs take turns, so that both meet the same load on a shared machine.
seconds() { sed -n 's/.*"median":\([0-9.]*\).*/\1/p'; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)] * 1000}'; }
: >"$work/start-perivane"
: >"$work/start-minimal"
for _ in $(seq "$runs"); do
  "$probe" time-to-map Perivane 1 -- "$perivane" 2>/dev/null | seconds >>"$work/start-perivane"
  "$probe" time-to-map "Minimal tray" 1 -- "$minimal" "${minimalArgs[@]}" 2>/dev/null | seconds >>"$work/start-minimal"
done
echo "start-up, exec to window shown (median of $runs runs each, taking turns):"
printf '  %-14s %8.1f ms\n' perivane "$(median <"$work/start-perivane")" \
  "$minimalName" "$(median <"$work/start-minimal")"

"$perivane" 2>"$work/perivane.err" &
perivanePid=$!
pids+=("$perivanePid")
"$minimal" "${minimalArgs[@]}" 2>/dev/null &
minimalPid=$!
pids+=("$minimalPid")
for _ in $(seq 300); do
  [[ $(ask '{"cmd":"items"}' | grep -o StatusNotifierItem | wc -l) == 2 ]] && break
  sleep 0.1
done
[[ $(ask '{"cmd":"items"}' | grep -o StatusNotifierItem | wc -l) == 2 ]] ||
  { echo "the tray items did not register" >&2; exit 1; }
for item in $(ask '{"cmd":"items"}' | grep -o ':[0-9.]*/StatusNotifierItem'); do
  ask "{\"cmd\":\"activate\",\"item\":\"$item\"}" >/dev/null
done
sleep 5  # settle: the first refresh and the catalog attempt are over

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
peak() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
# One field of smaps_rollup in KiB; private is what no other process maps (clean and dirty).
rollup() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/smaps_rollup"; }
private() { echo "$(rollup "$1" Private_Clean) + $(rollup "$1" Private_Dirty)" | bc; }
hz=$(getconf CLK_TCK)
p0=$(ticks "$perivanePid"); m0=$(ticks "$minimalPid")
sleep "$seconds"
p1=$(ticks "$perivanePid"); m1=$(ticks "$minimalPid")
# Pages of a program just built may still be dirty in the page cache, and would read as the
# process's own written memory.
sync
mib() { echo "$1 / 1024" | bc -l; }
# SMAPS=<folder> keeps both programs' per-mapping figures, to see where the difference lies.
if [[ -n ${SMAPS:-} ]]; then
  mkdir -p "$SMAPS"
  cp "/proc/$perivanePid/smaps" "$SMAPS/perivane.smaps"
  cp "/proc/$minimalPid/smaps" "$SMAPS/minimal-tray.smaps"
fi
echo "idle for $seconds s, windows hidden, no peer present:"
for row in "perivane $p0 $p1 $perivanePid" "$minimalName $m0 $m1 $minimalPid"; do
  set -- $row
  cpu=$(echo "($3 - $2) / $hz" | bc -l)
  printf '  %-14s CPU %6.2f s (%5.3f %% of one core)   peak RSS %6.1f MiB\n' "$1" "$cpu" \
    "$(echo "$cpu / $seconds * 100" | bc -l)" "$(mib "$(peak "$4")")"
  printf '  %-14s now: Rss %6.1f MiB   Pss %6.1f MiB   private %6.1f MiB (written %5.1f MiB)\n' \
    "" "$(mib "$(rollup "$4" Rss)")" "$(mib "$(rollup "$4" Pss)")" "$(mib "$(private "$4")")" \
    "$(mib "$(rollup "$4" Private_Dirty)")"
done
printf "  perivane / $minimalName: peak RSS %.2f, Pss %.2f, private %.2f, written %.2f\n" \
  "$(echo "$(peak "$perivanePid") / $(peak "$minimalPid")" | bc -l)" \
  "$(echo "$(rollup "$perivanePid" Pss) / $(rollup "$minimalPid" Pss)" | bc -l)" \
  "$(echo "$(private "$perivanePid") / $(private "$minimalPid")" | bc -l)" \
  "$(echo "$(rollup "$perivanePid" Private_Dirty) / $(rollup "$minimalPid" Private_Dirty)" | bc -l)"
