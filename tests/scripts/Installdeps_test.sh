#!/usr/bin/env bash
# scripts/install-deps.sh (the first step of every make target) for a user
# without root rights: with sudo it installs through sudo; without it, it
# names the missing packages and the one command that installs them.
set -uo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
mkdir -p "$bin"
# Only what the script needs: no sudo unless a case adds one.
for tool in dirname grep cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
cat > "$bin/id" <<'TEXT'
#!/bin/bash
echo 1000
TEXT
# Everything but cmake and ccache is installed.
cat > "$bin/dpkg-query" <<'TEXT'
#!/bin/bash
case "${@: -1}" in cmake|ccache) exit 1;; *) echo "install ok installed";; esac
TEXT
cat > "$work/sudo" <<'TEXT'
#!/bin/bash
echo "sudo $*"
TEXT
chmod +x "$bin/id" "$bin/dpkg-query" "$work/sudo"

source "$(dirname "${BASH_SOURCE[0]}")/Check.sh"

bash="$(command -v bash)"
check "without sudo the missing packages and the command are named" 1 \
    "^These Debian packages are missing: cmake ccache$" \
    "^  su -c 'apt-get update && apt-get install -y --no-install-recommends cmake ccache'$" \
    -- env PATH="$bin" "$bash" "$script"
ln -s "$work/sudo" "$bin/sudo"
check "with sudo they are installed through it" 0 "^sudo apt-get update -qq$" \
    "^sudo apt-get install -y -qq --no-install-recommends cmake ccache$" -- env PATH="$bin" "$bash" "$script"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
