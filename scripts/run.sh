#!/usr/bin/env bash
# Starts VantorixRGB on a simulated machine: talvsim serves the profile and
# runs the program against it. Usage: run.sh BUILD_DIR PROFILE [PROGRAM ARGS...]
# PROFILE is a profile's name in the program root's SimProfiles folder, or a file.
# run.sh --display-check only checks that there is a display, before anything is built.
set -euo pipefail

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<'TEXT'
make run: no display to show the window on.
  - run it from a desktop session (X11 or Wayland), or over ssh with X forwarding (ssh -X);
  - or start a virtual display first: Xvfb :99 & export DISPLAY=:99 (package xvfb);
  - or run without a screen and keep a picture of the window:
      QT_QPA_PLATFORM=offscreen TALV_SCREENSHOT=window.png make run
TEXT
    exit 1
fi
[ "${1-}" = "--display-check" ] && exit 0

build="${1:?usage: run.sh BUILD_DIR PROFILE [PROGRAM ARGS...]}"; profile="${2-}"; shift 2 || shift $#
root="$build/root"

if [ -n "$profile" ] && [ -f "$profile" ]; then
    profile_file="$(cd "$(dirname "$profile")" && pwd)/$(basename "$profile")"
elif [ -n "$profile" ] && [ -f "$root/SimProfiles/$profile.profile" ]; then
    profile_file="$root/SimProfiles/$profile.profile"
else
    if [ -z "$profile" ]; then
        echo "make run: PROFILE is empty; the shipped ones are:" >&2
    else
        echo "make run: no profile \"$profile\"; the shipped ones are:" >&2
    fi
    for p in "$root"/SimProfiles/*.profile; do echo "  $(basename "$p" .profile)" >&2; done
    exit 1
fi

name="$(basename "$profile_file" .profile)"
# Each simulated machine has machine-wide objects (the SMBus controller's
# semaphore, the programmer's lock) of its own: runs on two different machines
# at once must not see each other's, and none of them the real machine's.
export TALV_OBJECT_DIR="${TALV_OBJECT_DIR:-$(cd "$build" && pwd)/machines/$name/objects}"
echo "VantorixRGB on the simulated machine $name (end it with the tray menu's Exit, or Ctrl+C here)"
exec "$root/bin/talvsim" run "$profile_file" -- "$root/bin/VantorixRGB" "$@"
