#!/usr/bin/env bash
# The real set-up in a fresh home, inside a session bus with a throw-away
# keyring: the first start makes the key and the workspace, the second opens
# it with the stored key, and no file of the data directory is readable or
# writable by anyone but the owner.
#
#   workspace_setup.sh <velk-invoke>
set -uo pipefail
tool="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
for start in first second; do
  setup="$("$tool" --home "$home" bootstrap_status 2>&1 >/dev/null | grep -m1 '^{"setup"')"
  if [[ "$setup" != '{"setup":"open"}' ]]; then
    echo "$start start: ${setup:-no set-up line}"
    exit 1
  fi
  echo "$start start: open"
done
data="$home/.local/share"
if [[ -z "$(find "$data" -name workspace.db -size +0 2>/dev/null)" ]]; then
  echo "no workspace file under $data"
  exit 1
fi
exposed="$(find "$data" -mindepth 1 \( -type f -perm /077 \) -o \( -type d -perm /027 \) 2>/dev/null)"
if [[ -n "$exposed" ]]; then
  echo "open to others:"
  ls -ld $exposed
  exit 1
fi
if grep -rqE '[0-9a-f]{64}' "$home"; then
  echo "a key-like value lies in a file of the home"
  exit 1
fi
echo "data directory private"
