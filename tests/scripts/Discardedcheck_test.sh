#!/usr/bin/env bash
# The discarded-result check: a build with it fails on a result thrown away,
# a unit it passed is read again only once something it was made from
# changed (in this clone or a fresh one elsewhere), and every C++ compile of
# the build the tests run goes through it.
#   Discardedcheck_test.sh SOURCE-DIR BUILD-DIR CXX-COMPILER
set -uo pipefail
source_dir="$1" build_dir="$2" compiler="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# clang-tidy, noting each time it reads a unit.
real_tidy="$(command -v clang-tidy-14 || command -v clang-tidy)"
cat >"$work/tidy" <<TIDY
#!/usr/bin/env bash
echo "\$*" >>"$work/read.log"
exec "$real_tidy" "\$@"
TIDY
chmod +x "$work/tidy"
export XDG_CACHE_HOME="$work/cache"

# project FOLDER BUILD [UNIT]: configures the test project copied to FOLDER.
project() {
    mkdir -p "$1"
    cp -r "$source_dir/tests/scripts/Discardedproject" "$source_dir/tests/scripts/Discardedresult.cpp" "$1/"
    local unit=()
    [ $# -ge 3 ] && unit=("-DUNIT=$3")
    cmake -S "$1/Discardedproject" -B "$2" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DTALV_SOURCE_DIR="$source_dir" \
        -DTALV_CLANG_TIDY="$work/tidy" "${unit[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
}
reads() { grep -c "Kept.cpp" "$work/read.log" 2>/dev/null || true; }
object() { find "$1" -name '*.o' | head -n 1; }

# A discarded result of a virtual call (GCC says nothing) fails the build,
# leaves no object file, and fails the next build again.
project "$work/one" "$work/one/build"
for round in first next; do
    if out="$(cmake --build "$work/one/build" 2>&1)"; then
        fail "the $round build with a discarded result passed"; echo "$out"
    elif ! grep -qE "Discardedresult.cpp:8:[0-9]+: error: ignoring return value[^[]*\[clang-diagnostic-unused-result" <<<"$out"; then
        fail "the $round build failed for another reason:"; echo "$out"
    fi
    [ -z "$(object "$work/one/build")" ] || fail "the $round build left the object of a unit the check failed"
done

# A unit the check passed is read once: not again after a clean, nor in a
# clone elsewhere; again once a header it includes changed.
kept() {  # FOLDER: the test project in FOLDER, built from a unit of its own that keeps its results
    mkdir -p "$1/Discardedproject"
    echo '[[nodiscard]] int Count();' >"$1/Discardedproject/Kept.h"
    printf '#include "Kept.h"\nint Use() { return Count(); }\n' >"$1/Discardedproject/Kept.cpp"
    project "$1" "$1/build" "$1/Discardedproject/Kept.cpp"
}
kept "$work/two"
cmake --build "$work/two/build" >/dev/null 2>&1 || fail "a unit that keeps its results failed the check"
[ "$(reads)" = 1 ] || fail "the first build read the unit $(reads) times, not once"
cmake --build "$work/two/build" --target clean >/dev/null 2>&1
cmake --build "$work/two/build" >/dev/null 2>&1 || fail "the build after a clean failed"
[ "$(reads)" = 1 ] || fail "the build after a clean read the unchanged unit again"
kept "$work/clone"
cmake --build "$work/clone/build" >/dev/null 2>&1 || fail "the clone's build failed"
[ "$(reads)" = 1 ] || fail "the clone's build read the unchanged unit again"
echo "// changed" >>"$work/two/Discardedproject/Kept.h"
cmake --build "$work/two/build" >/dev/null 2>&1 || fail "the build after a header changed failed"
[ "$(reads)" = 2 ] || fail "a change of an included header did not have the unit read again"

# Every target's C++ compile rule in the tree's build runs the check.
ninja_rules="$build_dir/CMakeFiles/rules.ninja"
rules="$(awk '/^rule / { name = ($2 ~ /^CXX_COMPILER__/) ? $2 : "" }
              /^  command = / && name != "" { print name "\t" $0; name = "" }' "$ninja_rules")"
if [ -z "$rules" ]; then
    fail "no C++ compile rules in $ninja_rules"
fi
while IFS=$'\t' read -r name command; do
    [ -z "$name" ] && continue
    if ! grep -q -- "Discardedcheck.py.*--tidy=" <<<"$command"; then
        fail "$name compiles without the discarded-result check: $command"
    fi
done <<<"$rules"
exit "$failed"
