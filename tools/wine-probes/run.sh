#!/usr/bin/env bash
# Builds the Wine probes with mingw-w64 and runs them under Wine on a private
# Xvfb display, driving them with xdotool. Logs go to $OUT (default
# /tmp/wine-probes-out), one file per case. See README.md.
# Needs: x86_64-w64-mingw32-g++, wine (wine64), Xvfb, openbox, xdotool.
# usage: run.sh [CASE...]   (default: all cases; names as in the case list at the bottom)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${OUT:-/tmp/wine-probes-out}
DISP=${DISP:-:57}
mkdir -p "$OUT"
cd "$OUT" || exit 1

for p in msgbox menu show; do
    x86_64-w64-mingw32-g++ -O1 -Wall -static -o "probe_$p.exe" "$HERE/probe_$p.cpp" -luser32 -lgdi32 || exit 1
done

export WINEPREFIX="$OUT/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY="$DISP"
Xvfb "$DISP" -screen 0 1280x1024x24 -nolisten tcp >"$OUT/xvfb.log" 2>&1 &
XVFB_PID=$!
WM_PID=
sleep 1
wineboot -i >"$OUT/wineboot.log" 2>&1 || echo "wineboot failed: see $OUT/wineboot.log" >&2

cleanup() {
    if [ -n "$WM_PID" ]; then kill "$WM_PID" 2>/dev/null || true; fi
    wineserver -k 2>/dev/null || true   # the wineserver of our own private prefix
    kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

wm_on()  { if [ -z "$WM_PID" ]; then openbox --sm-disable >"$OUT/openbox.log" 2>&1 & WM_PID=$!; sleep 1; fi; }
wm() { if [ "$1" = 1 ]; then wm_on; else wm_off; fi; }
wm_off() { if [ -n "$WM_PID" ]; then kill "$WM_PID" 2>/dev/null || true; wait "$WM_PID" 2>/dev/null || true; WM_PID=; sleep 0.5; fi; }

LOG=
say() { echo "---- ## script: $*" >>"$LOG"; }
# start EXE MODE LOGNAME: starts a probe in the background, LOG=LOGNAME
start() {
    LOG=$3
    rm -f "$LOG" "$LOG.stop" "$LOG.geom"
    wine "$1" "$2" "$LOG" >/dev/null 2>&1 &
    PROBE_PID=$!
}
wait_log() {  # wait_log PATTERN [SECONDS]
    local i
    for ((i = 0; i < ${2:-10} * 10; i++)); do grep -q -- "$1" "$LOG" 2>/dev/null && return 0; sleep 0.1; done
    say "TIMEOUT waiting for log pattern: $1"; return 1
}
find_win() {  # find_win REGEX [SECONDS] -> prints window id
    local i w
    for ((i = 0; i < ${2:-5} * 10; i++)); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
    done
    return 1
}
stop() {  # ends the probe via its stop file
    touch "$LOG.stop"
    local i
    for ((i = 0; i < 50; i++)); do kill -0 "$PROBE_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$PROBE_PID" 2>/dev/null || true
    wait "$PROBE_PID" 2>/dev/null || true
}
dismiss_box() {
    local b
    b=$(find_win '^Error$' 5) || { say "no visible window named Error"; return 0; }
    if [ -n "$WM_PID" ]; then
        xdotool windowactivate --sync "$b"
    else  # no WM: XSetInputFocus does not activate it in Wine; click on its body (away from the OK button) instead
        local X Y HEIGHT
        eval "$(xdotool getwindowgeometry --shell "$b" | grep -E '^(X|Y|HEIGHT)=')"
        say "no WM: click on the box body at $((X + 12)),$((Y + HEIGHT / 2 - 10)) to activate it"
        xdotool mousemove $((X + 12)) $((Y + HEIGHT / 2 - 10)) click 1
        sleep 0.5
    fi
    say "key Return (box $b focused)"
    xdotool key Return
}
# The probe's window geometry, as it writes it once it is ready.
geom() {
    wait_log "ready" 10 || return 0
    # shellcheck source=/dev/null # written by the probe
    . "$LOG.geom"
}

# ---------------- A: MessageBoxA ----------------
case_a12() {  # case_a12 MODE WM(0/1)
    wm "$2"
    start probe_msgbox.exe "$1" "$1-wm$2.log"
    geom
    find_win '^Error$' 5 >/dev/null || say "box not found"
    sleep 0.5
    say "mousemove $CLIENT_X $CLIENT_Y click 1 (W client area)"
    xdotool mousemove "$CLIENT_X" "$CLIENT_Y" click 1
    sleep 0.7
    say "key a (pointer over W)"
    xdotool key a
    sleep 0.7
    dismiss_box
    sleep 3
    stop
}
case_a3() {
    wm "$1"
    start probe_msgbox.exe a3 "a3-wm$1.log"
    find_win '^Error$' 5 >/dev/null || say "box not found"
    sleep 1
    dismiss_box
    sleep 3
    stop
}
case_a4() {  # case_a4 MODE WM
    wm "$2"
    start probe_msgbox.exe "$1" "$1-wm$2.log"
    wait_log "calling MessageBoxA" 10 || true
    if find_win '^Error$' 3 >/dev/null; then say "box is visible"; sleep 0.5; dismiss_box; else say "no box visible within 3 s"; fi
    sleep 2
    stop
}

# ---------------- B: menu loop ----------------
start_menu() {  # start_menu MODE LOGNAME
    start probe_menu.exe "$1" "$2"
    geom
    W=$(find_win '^ProbeW$' 5) || W=
    if [ -n "$WM_PID" ]; then
        xdotool windowactivate --sync "$W"
    else  # no WM: give W the X focus by clicking its client area
        say "no WM: mousemove $CLIENT_X $CLIENT_Y click 1 (to focus W before the test)"
        xdotool mousemove "$CLIENT_X" "$CLIENT_Y" click 1
    fi
    sleep 0.3
}
case_b1() {  # case_b1 ROUNDS WM
    wm "$2"
    start_menu b "b1-r$1-wm$2.log"
    local keys="" i
    for ((i = 0; i < $1; i++)); do keys="$keys F10 Right Down Return"; done
    say "key --delay 0$keys"
    # shellcheck disable=SC2086 # one argument a key
    xdotool key --delay 0 $keys
    sleep 3
    say "end"
    stop
}
open_edit() {
    say "mousemove $EDIT_X $EDIT_Y click 1 (Edit title)"
    xdotool mousemove "$EDIT_X" "$EDIT_Y" click 1
    sleep 0.8
}
case_b2() {  # case_b2 client|desktop WM
    wm "$2"
    start_menu b "b2-$1-wm$2.log"
    open_edit
    if [ "$1" = client ]; then
        say "mousemove $CLIENT_X $CLIENT_Y click 1 (W client area)"
        xdotool mousemove "$CLIENT_X" "$CLIENT_Y" click 1
    else
        say "mousemove 1100 900 click 1 (desktop)"
        xdotool mousemove 1100 900 click 1
    fi
    sleep 1.5
    say "key Escape (to see whether a menu was still active)"
    xdotool key Escape
    sleep 1
    stop
}
case_b3() {
    wm "$1"
    start_menu b "b3-wm$1.log"
    say "mousemove $FILE_X $FILE_Y mousedown 1 (File)"
    xdotool mousemove "$FILE_X" "$FILE_Y" mousedown 1
    sleep 0.7
    say "mousemove $EDIT_X $EDIT_Y (Edit)"
    xdotool mousemove "$EDIT_X" "$EDIT_Y"
    sleep 0.7
    say "mousemove $CLIENT_X $CLIENT_Y (client area)"
    xdotool mousemove "$CLIENT_X" "$CLIENT_Y"
    sleep 0.7
    say "mouseup 1"
    xdotool mouseup 1
    sleep 1.5
    say "key Return (to see whether a menu was still active)"
    xdotool key Return
    sleep 1
    stop
}
case_b4() {
    wm_on
    start_menu b "b4-wm1.log"
    open_edit
    say "windowminimize W"
    xdotool windowminimize "$W"
    sleep 1.5
    say "windowactivate W"
    xdotool windowactivate "$W"
    sleep 1.5
    say "key Down Return (gives WM_COMMAND 40002 only if the menu is still running)"
    xdotool key Down Return
    sleep 1.5
    stop
}
case_b5() {
    wm_on
    local olog=b5-other.log
    rm -f "$olog" "$olog.stop"
    wine probe_menu.exe other "$olog" >/dev/null 2>&1 &
    local opid=$!
    O=$(find_win '^ProbeOther$' 10) || O=
    start_menu b "b5-wm1.log"
    open_edit
    say "windowactivate Other (another process)"
    xdotool windowactivate "$O"
    sleep 1.5
    say "windowactivate W"
    xdotool windowactivate "$W"
    sleep 1
    say "key Down Return (gives WM_COMMAND 40002 only if the menu is still running)"
    xdotool key Down Return
    sleep 1.5
    stop
    touch "$olog.stop"; sleep 1; kill "$opid" 2>/dev/null || true; wait "$opid" 2>/dev/null || true
}
case_b6() {  # case_b6 MODE(b6d|b6m|b6ds|b6ms|b6q)
    wm_on
    start_menu "$1" "$1-wm1.log"
    open_edit
    sleep 2
    if xdotool search --name '^ProbeW$' >/dev/null 2>&1; then
        say "windowactivate W"
        xdotool windowactivate "$W" 2>/dev/null || true
        sleep 1
    fi
    say "key Down Return (gives WM_COMMAND 40002 only if the menu is still running)"
    xdotool key Down Return
    sleep 1.5
    stop
}

# ---------------- C: ShowWindow ----------------
case_c() {
    wm "$1"
    start probe_show.exe c "c-wm$1.log"
    wait_log "## done" 15 || true
    stop
}

ALL="a1-0 a1-1 a1i-1 a2-0 a2-1 a2i-1 a3-0 a3-1 a4-0 a4-1 a4w-1 b1-1-1 b1-3-1 b1-10-1 b1-3-0 b2c-1 b2d-1 b2c-0 b3-1 b4 b5 b6d b6m b6ds b6ms b6q c-0 c-1"
cases=("$@")
# shellcheck disable=SC2206 # the default list, one word a case
[ ${#cases[@]} -gt 0 ] || cases=($ALL)
for c in "${cases[@]}"; do
    echo "== $c"
    case $c in
    a1-?|a2-?|a1i-?|a2i-?) case_a12 "${c%-?}" "${c#*-}" ;;
    a3-?) case_a3 "${c#*-}" ;;
    a4-?|a4w-?) case_a4 "${c%-?}" "${c#*-}" ;;
    b1-*) r=${c#b1-}; case_b1 "${r%-?}" "${r#*-}" ;;
    b2c-?) case_b2 client "${c#*-}" ;;
    b2d-?) case_b2 desktop "${c#*-}" ;;
    b3-?) case_b3 "${c#*-}" ;;
    b4) case_b4 ;;
    b5) case_b5 ;;
    b6*) case_b6 "$c" ;;
    c-?) case_c "${c#*-}" ;;
    *) echo "unknown case $c" ;;
    esac
done
echo "logs in $OUT"
