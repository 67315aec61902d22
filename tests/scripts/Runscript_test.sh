#!/usr/bin/env bash
# scripts/run.sh (what `make run` starts) over a stand-in program root: its
# talvsim prints what it was handed instead of serving a machine.
set -uo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/root/bin" "$work/build/root/SimProfiles"
for p in gen1-intel gen2-intel; do echo "# $p" > "$work/build/root/SimProfiles/$p.profile"; done
cat > "$work/build/root/bin/talvsim" <<'TEXT'
#!/usr/bin/env bash
echo "objects=$TALV_OBJECT_DIR"
echo "args=$*"
TEXT
chmod +x "$work/build/root/bin/talvsim"

source "$(dirname "${BASH_SOURCE[0]}")/Check.sh"

export QT_QPA_PLATFORM=offscreen
unset TALV_OBJECT_DIR
b="$work/build"
# `make run PROFILE=` hands an empty name; older makes drop the empty word altogether.
check "empty profile lists the shipped ones" 1 "PROFILE is empty" "^  gen1-intel$" "^  gen2-intel$" -- bash "$script" "$b" ""
check "no profile word lists the shipped ones" 1 "PROFILE is empty" "^  gen1-intel$" -- bash "$script" "$b"
check "unknown profile lists the shipped ones" 1 'no profile "nope"' "^  gen2-intel$" -- bash "$script" "$b" nope
# Each simulated machine keeps its machine-wide objects apart from the others and from the real machine's.
check "a shipped profile runs with its own objects" 0 "^objects=$b/machines/gen1-intel/objects$" \
    "^args=run $b/root/SimProfiles/gen1-intel.profile -- $b/root/bin/VantorixRGB /DEBUG$" -- bash "$script" "$b" gen1-intel /DEBUG
check "another profile has objects of its own" 0 "^objects=$b/machines/gen2-intel/objects$" -- bash "$script" "$b" gen2-intel
check "an object folder given is kept" 0 "^objects=/somewhere/else$" -- env TALV_OBJECT_DIR=/somewhere/else bash "$script" "$b" gen1-intel
check "the way out is named" 0 "tray menu's Exit, or Ctrl\+C" -- bash "$script" "$b" gen1-intel

# Without a display `make run` says so before it builds anything (its cmake
# here only notes that it was called).
src="$(cd "$(dirname "$script")/.." && pwd)"
mkdir -p "$work/fakebin"
printf '#!/bin/sh\ntouch "%s/cmake-ran"\nexit 1\n' "$work" > "$work/fakebin/cmake"
chmod +x "$work/fakebin/cmake"
check "without a display make run builds nothing" 2 "^make run: no display to show the window on" -- \
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$work/fakebin:$PATH" \
    make --no-print-directory -C "$src" run RUNBUILD="$work/runbuild"
if [ -e "$work/cmake-ran" ]; then echo "FAIL make run configured a build before the display check"; failed=$((failed + 1)); fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
