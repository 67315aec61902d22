#!/usr/bin/env bash
# Starts VantorixRGB on a simulated machine: talvsim serves the profile and
# runs the program against it. Usage: run.sh BUILD_DIR PROFILE [PROGRAM ARGS...]
# PROFILE is a profile's name in the program root's SimProfiles folder, or a file.
set -euo pipefail
build="$1"; profile="$2"; shift 2
root="$build/root"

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

if [ -f "$profile" ]; then
    profile_file="$(cd "$(dirname "$profile")" && pwd)/$(basename "$profile")"
elif [ -f "$root/SimProfiles/$profile.profile" ]; then
    profile_file="$root/SimProfiles/$profile.profile"
else
    echo "make run: no profile \"$profile\"; the shipped ones are:" >&2
    for p in "$root"/SimProfiles/*.profile; do echo "  $(basename "$p" .profile)" >&2; done
    exit 1
fi

echo "VantorixRGB on the simulated machine $(basename "$profile_file" .profile)"
exec "$root/bin/talvsim" run "$profile_file" -- "$root/bin/VantorixRGB" "$@"
