#!/usr/bin/env bash
# Runs one bench script and compares what it prints (standard output, then standard error and
# the exit status) with the expected text beside it: NAME.bench is checked against NAME.out.
#
# Within one fast test the two workers queue their lines as their transfers return, and the
# window thread adds the 4-second notice, and the error lines of its closing tristate, when
# their time comes; how these interleave is up to the threads, not to the program. So inside
# each fast test (from its "Test N => " line to its outcome: the next empty or mark-only line,
# or a lock-up line) both texts are compared with the window thread's lines first, then the
# reader's, the writer's and the notice, each in its own order. Likewise in the bench's call
# trace: from a fast test's "DIO_ConfigureEx ... tristate=1", and from the FIFO check's drain (a
# "DIO_StreamOpen ... read" right after a stream transfer: the writer's frames), to the next other
# call, the stream transfers and closes are compared board by board, each board's in its own
# order. Every other line, and the order of each source's own lines, is compared as printed.
set -u
sim=$1 script=$2
expected=${script%.bench}.out
dir=$(dirname "$script")
actual=$(mktemp)
trap 'rm -f "$actual" "$actual".*' EXIT
(cd "$dir" && "$sim" --script "$(basename "$script")" >"$actual" 2>"$actual.err")
status=$?
{ [ -s "$actual.err" ] && sed 's/^/stderr| /' "$actual.err"; echo "exit| $status"; } >>"$actual"

canonical() {
  awk '
    function flush(   i) {
      for (i = 1; i <= nm; i++) print window[i]
      for (i = 1; i <= nr; i++) print reader[i]
      for (i = 1; i <= nw; i++) print writer[i]
      for (i = 1; i <= nn; i++) print notice[i]
      nm = nr = nw = nn = 0
      in_test = 0
    }
    function flush_calls(   b, i) {
      for (b = 0; b <= top; b++) {
        for (i = 1; i <= nc[b]; i++) print calls[b, i]
        nc[b] = 0
      }
      top = -1
      in_calls = 0
    }
    BEGIN { top = -1 }
    in_calls && /^call\| DIO_Stream(Frame|Close) [0-9]+ / {
      b = $3 + 0
      calls[b, ++nc[b]] = $0
      if (b > top) top = b
      next
    }
    in_calls { flush_calls() }
    in_test && /^result\| ([A-Z]*|DIO .*|Both DIO .*)$/ { flush() }
    in_test && /^result\|     Successfully wrote / { writer[++nw] = $0; next }
    in_test && /^result\|   Error [0-9]+ writing frame to / { writer[++nw] = $0; next }
    in_test && /^result\| \tIf this doesn.t lock up/ { notice[++nn] = $0; next }
    in_test && (/^result\|   / || /^result\| \t/) { reader[++nr] = $0; next }
    in_test && /^result\| / { window[++nm] = $0; next }
    in_test { flush() }
    { print }
    /^result\| Test [0-3] => / { in_test = 1 }
    /^call\| DIO_ConfigureEx [0-9]+ .* tristate=1 -> / { in_calls = 1 }
    /^call\| DIO_StreamOpen [0-9]+ read -> / && after_frame { in_calls = 1 }
    { after_frame = /^call\| DIO_StreamFrame / }
    END { flush(); flush_calls() }
  ' "$1"
}

canonical "$expected" >"$actual.expected"
canonical "$actual" >"$actual.actual"
if ! diff -u "$actual.expected" "$actual.actual"; then
  echo "bench script $(basename "$script") printed something else than $(basename "$expected")" >&2
  exit 1
fi
