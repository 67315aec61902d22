# The script tests' one check, sourced by each: runs COMMAND, wants its exit
# code and a line matching each PATTERN, and no line matching FORBIDDEN (a
# shell's complaint). Counts into `passed` and `failed`.
failed=0 passed=0
forbidden="unbound variable|command not found"
check() {  # NAME EXPECTED-EXIT PATTERN... -- COMMAND...
    local name="$1" want="$2"; shift 2
    local patterns=()
    while [ "$1" != "--" ]; do patterns+=("$1"); shift; done
    shift
    local out rc
    out="$("$@" 2>&1)"; rc=$?
    if [ "$rc" != "$want" ]; then
        echo "FAIL $name: exit $rc, expected $want"; echo "$out"; failed=$((failed + 1)); return
    fi
    for p in "${patterns[@]}"; do
        if ! grep -qE -- "$p" <<<"$out"; then
            echo "FAIL $name: no line matching '$p' in:"; echo "$out"; failed=$((failed + 1)); return
        fi
    done
    if grep -qE "$forbidden" <<<"$out"; then echo "FAIL $name: $out"; failed=$((failed + 1)); return; fi
    echo "ok   $name"; passed=$((passed + 1))
}
