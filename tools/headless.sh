#!/usr/bin/env bash
# Shows the program on a private virtual display: starts it, shows the sphere and turns
# it a few steps through winmsg, saves a picture of each step and closes it again.
# usage: tools/headless.sh BUILD-DIR [PICTURE-DIR]
set -euo pipefail
build="$1"
shots="${2:-$PWD/screenshots}"
mkdir -p "$shots"

# With many X servers starting and stopping at once (the tests in parallel), one that gave
# its number now and then takes no connection, or goes before the program connects (exit code
# 0: no display); another is started then.
start_display() {
  number=""
  for _ in 1 2 3; do
    exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
    xvfb=$!
    read -r number <&3 || number=""
    if [ -n "$number" ] && xdpyinfo -display ":$number" >/dev/null 2>&1; then
      return 0
    fi
    kill "$xvfb" 2>/dev/null || true
    number=""
  done
  echo "headless: no virtual display would start" >&2
  exit 1
}
trap 'kill "$xvfb" 2>/dev/null || true' EXIT

# Starts the program on the display and waits for its window; 2 when the program found no
# display to open.
start_program() {
  "$build/tamsivora" &
  program=$!
  # Its window, once it is there: a busy machine may take a while to start it.
  window=""
  for _ in $(seq 1200); do
    window=$("$build/winmsg" --class Kelvoran --list 2>/dev/null) && return 0
    if ! kill -0 "$program" 2>/dev/null; then
      status=0
      wait "$program" || status=$?
      if [ "$status" -eq 0 ] && ! xdpyinfo -display ":$number" >/dev/null 2>&1; then
        return 2
      fi
      echo "headless: the program ended (exit code $status) before its window appeared" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "headless: the program's window did not appear within a minute" >&2
  exit 1
}

for attempt in 1 2 3; do
  start_display
  # The private display, not a compositor the environment may still name.
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY WAYLAND_SOCKET
  outcome=0
  start_program || outcome=$?
  [ "$outcome" -eq 0 ] && break
  kill "$xvfb" 2>/dev/null || true
  if [ "$attempt" -eq 3 ]; then
    echo "headless: the virtual display went away before the program could open it" >&2
    exit 1
  fi
done
# A command the program does not know is answered 0 once everything before it is drawn.
settle() { "$build/winmsg" --window "$window" WM_COMMAND 0 >/dev/null; }
shot() { settle && "$build/screenshot" "$shots/$1.png" "$window"; }

shot 0-grey
# Each time the sphere is shown again it is drawn 10 degrees further on.
for step in 1 2 3 4; do
  "$build/winmsg" --window "$window" WM_COMMAND 40002 >/dev/null # shown
  shot "$step-sphere-at-$(( (step - 1) * 10 ))-degrees"
  "$build/winmsg" --window "$window" WM_COMMAND 40002 >/dev/null # hidden
done
"$build/winmsg" --window "$window" WM_COMMAND 40001 >/dev/null # File > Exit
status=0
wait "$program" || status=$?
echo "The program ran on a private display (it exited with $status); its pictures are in $shots:"
ls "$shots"
