#!/usr/bin/env bash
# The discarded-result check: a build with it fails on a result thrown away,
# and every C++ compile of the build the tests run goes through it.
#   Discardedcheck_test.sh SOURCE-DIR BUILD-DIR CXX-COMPILER
set -uo pipefail
source_dir="$1" build_dir="$2" compiler="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# A discarded result of a virtual call (GCC says nothing) fails the build.
cmake -S "$source_dir/tests/scripts/Discardedproject" -B "$work" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
    -DTALV_SOURCE_DIR="$source_dir" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
if out="$(cmake --build "$work" 2>&1)"; then
    echo "FAIL: the build with a discarded result passed"; echo "$out"; failed=1
elif ! grep -qE "Discardedresult.cpp:8:[0-9]+: error: ignoring return value[^[]*\[clang-diagnostic-unused-result" <<<"$out"; then
    echo "FAIL: the build failed for another reason:"; echo "$out"; failed=1
fi

# Every target's C++ compile rule in the tree's build runs the check.
ninja_rules="$build_dir/CMakeFiles/rules.ninja"
rules="$(awk '/^rule / { name = ($2 ~ /^CXX_COMPILER__/) ? $2 : "" }
              /^  command = / && name != "" { print name "\t" $0; name = "" }' "$ninja_rules")"
if [ -z "$rules" ]; then
    echo "FAIL: no C++ compile rules in $ninja_rules"; failed=1
fi
while IFS=$'\t' read -r name command; do
    [ -z "$name" ] && continue
    if ! grep -q -- "--tidy=" <<<"$command"; then
        echo "FAIL: $name compiles without the discarded-result check: $command"; failed=1
    fi
done <<<"$rules"
exit "$failed"
