#!/usr/bin/env bash
# Runs one bench script that once crashed, hung or ran out of bounds (tests/fuzz/regressions),
# or one script of the fuzzing corpus, and fails when the program crashes (a signal, a
# sanitizer report, an exit status other than 0 or 2) or does not end within LIMIT seconds.
# With --valid the script must also run to its end (status 0), as a corpus script must.
set -u
valid=no
[ "${1:-}" = --valid ] && { valid=yes; shift; }
sim=$1 script=$2 limit=${3:-60}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$script" "$dir/in.bench"
mkdir -m 700 "$dir/xdg"
(cd "$dir" && XDG_RUNTIME_DIR=$dir/xdg QT_QPA_PLATFORM=offscreen \
   timeout -k 5 "$limit" "$sim" --script in.bench >/dev/null 2>"$dir/err")
status=$?
name=$(basename "$script")
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "$name: no end within $limit s" >&2; exit 1
fi
if grep -qE 'AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:|ThreadSanitizer' "$dir/err"; then
  cat "$dir/err" >&2; echo "$name: sanitizer report" >&2; exit 1
fi
if [ "$status" -ne 0 ] && { [ "$valid" = yes ] || [ "$status" -ne 2 ]; }; then
  cat "$dir/err" >&2; echo "$name: exit status $status" >&2; exit 1
fi
exit 0
