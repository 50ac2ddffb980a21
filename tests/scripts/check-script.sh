#!/usr/bin/env bash
# Runs one bench script and compares what it prints (standard output, then standard error and
# the exit status) with the expected text beside it: NAME.bench is checked against NAME.out.
set -u
sim=$1 script=$2
expected=${script%.bench}.out
dir=$(dirname "$script")
actual=$(mktemp)
trap 'rm -f "$actual" "$actual.err"' EXIT
(cd "$dir" && "$sim" --script "$(basename "$script")" >"$actual" 2>"$actual.err")
status=$?
{ [ -s "$actual.err" ] && sed 's/^/stderr| /' "$actual.err"; echo "exit| $status"; } >>"$actual"
if ! diff -u "$expected" "$actual"; then
  echo "bench script $(basename "$script") printed something else than $(basename "$expected")" >&2
  exit 1
fi
