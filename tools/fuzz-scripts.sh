#!/usr/bin/env bash
# Fuzzes the bench script runner and everything behind it: mutates the scripts of
# tests/fuzz/corpus, runs each mutant through the simulator program with a time limit, and
# keeps every input that crashed (a signal, a sanitizer report, an unexpected exit status),
# hung (no end within the limit) or grew past the memory limit.
#
#   tools/fuzz-scripts.sh MINUTES [SIM_PROGRAM]
#
# Run by hand, not in CI. SIM_PROGRAM defaults to the sanitizer build's program
# (build-asan/brenlo-fast-test-sim, see docs/development.md), else build/. Findings go to
# tests/fuzz/regressions/KIND-HASH.bench, where each becomes a test that expects no crash
# within a bound once it is committed; the program's error output goes beside the findings
# folder FUZZ_LOGS. Settings (environment): FUZZ_LIMIT seconds per input (120),
# FUZZ_RSS_MB memory limit (1500), FUZZ_MIN_SPEED lowest `speed` kept (10, so that the
# 32-second lock-ups of mutants end soon), FUZZ_SEED for a repeatable sequence.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:?usage: tools/fuzz-scripts.sh MINUTES [SIM_PROGRAM]}
sim=${2:-}
if [ -z "$sim" ]; then
  for candidate in "$top/build-asan/brenlo-fast-test-sim" "$top/build/brenlo-fast-test-sim"; do
    [ -x "$candidate" ] && { sim=$candidate; break; }
  done
fi
sim=$(realpath "${sim:-/nonexistent}" 2>/dev/null)
[ -x "${sim:-}" ] || { echo "no simulator program: build it first (see docs/development.md)" >&2; exit 2; }
corpus=$top/tests/fuzz/corpus
regressions=$top/tests/fuzz/regressions
limit=${FUZZ_LIMIT:-120}
rss_limit_kb=$(( ${FUZZ_RSS_MB:-1500} * 1024 ))
min_speed=${FUZZ_MIN_SPEED:-10}
logs=${FUZZ_LOGS:-$(dirname "$sim")/fuzz-logs}
seed=${FUZZ_SEED:-$$}
mkdir -p "$regressions" "$logs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -m 700 -p "$work/xdg" && export XDG_RUNTIME_DIR=$work/xdg
gnu_time=
/usr/bin/time -f %M true >/dev/null 2>&1 && gnu_time=/usr/bin/time

mapfile -t seeds < <(ls "$corpus"/*.bench)
[ ${#seeds[@]} -gt 0 ] || { echo "empty corpus: $corpus" >&2; exit 2; }

# Applies 1 to 4 mutations to a script: lines deleted, doubled, swapped, spliced in from
# another script or made up from the command and fault vocabulary; numbers replaced by edge
# values; words replaced; a command deferred with `after`. Then keeps the run bounded: no
# screenshot outside the working folder, no wait longer than 2 s, no counter slower than
# the minimum speed, no time-out or slow transfer beyond a few seconds.
mutate() { # SEED FILE OTHER_FILE
  awk -v seed="$1" -v min_speed="$min_speed" -v other="$3" '
  function pick(list,   n, a) { n = split(list, a, " "); return a[int(rand() * n) + 1] }
  function number() {
    return pick("0 1 2 3 5 6 7 16 31 32 33 64 121 255 256 257 511 512 513 995 1023 1024 1025 " \
                "1617 2048 3584 4096 8192 65535 65536 131072 16777216 0x7FFFFFFF 0x80000000 " \
                "0xFFFFFFFF 0xFFFFFFFE 4294967296 -1 0.5 0.001 1e3 007 0x 1.5")
  }
  function idx() { return pick("0 0 0 1 1 1 2 31 32") }
  function op() {
    return pick("GetDevices QueryDeviceInfo GetDeviceByEEPROMData VORNEX_CloseDevice " \
                "VORNEX_ClearFIFO DIO_ConfigureEx DIO_WriteAll DIO_ReadAll DIO_StreamOpen " \
                "DIO_StreamClose DIO_StreamFrame DIO_StreamFrame DIO_StreamSetClocks")
  }
  function fault(   k) {
    k = pick("status status unplug-after stuck-high stuck-low open stream-xor stream-stuck-high " \
             "stream-stuck-low hang short-transfer over-report slow fifo late")
    if (k == "status") return k " " op() " " number() (rand() < 0.5 ? " times " number() : "") \
                              (rand() < 0.5 ? " after " number() : "")
    if (k == "unplug-after") return k " " op() " " number()
    if (k == "stream-xor") return k " " number() " " number()
    if (k == "hang") return k
    if (k == "slow" || k == "late") return k " " pick("0 0.01 0.1 0.5 2")
    return k " " number()
  }
  function control() {
    return pick("TestNewButton TestNewButton RunSingleTest AddButton SubButton ClearRefFIFO " \
                "ClearUutFIFO ClrRefHard ClrUUTHard CheckDioConfig CheckSlowDio CheckFifoSize " \
                "TestsList RunList TestNumber TrackBar1 ResultMemo Memo1 MainForm Nothing")
  }
  function command(   c) {
    c = pick("fault fault fault plug unplug cable clear-faults speed timeout tick wait click " \
             "click check trackbar testnumber select after print calls close echo")
    if (c == "fault") return "fault " idx() " " fault()
    if (c == "plug") return "plug " idx() " " pick("0x800C 0x800D 0x800E 0x800F 0 0xFFFF") \
                            (rand() < 0.4 ? " reference" : "") (rand() < 0.3 ? " fifo " number() : "")
    if (c == "unplug") return "unplug " idx()
    if (c == "cable") return "cable " idx() " " idx()
    if (c == "clear-faults") return "clear-faults" (rand() < 0.5 ? " " idx() : "")
    if (c == "speed") return "speed " pick("1 10 100 1000 1e6")
    if (c == "timeout") return "timeout " pick("0 0.001 0.02 1")
    if (c == "wait") return "wait " pick("0 1 10 100")
    if (c == "click") return "click " control()
    if (c == "check") return "check " pick("CheckDioConfig CheckSlowDio CheckFifoSize") " " pick("on off")
    if (c == "trackbar") return "trackbar " pick("0 1 7 40 41")
    if (c == "testnumber") return "testnumber " pick("0 1 2 3 4 -1")
    if (c == "select") return "select " pick("TestsList RunList") " \"Test " pick("0 1 2 3 4") "\""
    if (c == "after") return "after " pick("0 1 5 50") " " command()
    if (c == "print") return "print " pick("result detail status calls control") \
                             (rand() < 0.3 ? " " control() : "")
    if (c == "calls") return "calls clear"
    if (c == "echo") return "echo fuzz"
    return c
  }
  # A number as the script runner reads it (decimal or 0x hexadecimal); anything else is
  # taken as huge, so that the bounds below replace it.
  function value(text,   v, k, digit) {
    if (text ~ /^[0-9]+(\.[0-9]+)?$/) return text + 0
    if (text ~ /^-/) return -1
    if (text !~ /^0[xX][0-9A-Fa-f]+$/) return 1e18
    v = 0
    for (k = 3; k <= length(text); k++) {
      digit = index("0123456789ABCDEF", toupper(substr(text, k, 1))) - 1
      v = v * 16 + digit
    }
    return v
  }
  BEGIN {
    srand(seed)
    while ((getline line < other) > 0) spare[++ns] = line
  }
  { lines[++n] = $0 }
  END {
    rounds = 1 + int(rand() * 4)
    for (r = 0; r < rounds; r++) {
      if (n == 0) { lines[++n] = command(); continue }
      i = 1 + int(rand() * n)
      m = int(rand() * 9)
      if (m == 0) { for (j = i; j < n; j++) lines[j] = lines[j + 1]; n-- }
      else if (m == 1) { for (j = n; j >= i; j--) lines[j + 1] = lines[j]; n++ }
      else if (m == 2) { j = 1 + int(rand() * n); t = lines[i]; lines[i] = lines[j]; lines[j] = t }
      else if (m == 3 || m == 4) {
        for (j = n; j >= i; j--) lines[j + 1] = lines[j]; n++
        lines[i] = (m == 3 || ns == 0) ? command() : spare[1 + int(rand() * ns)]
      } else if (m == 5 || m == 6) {
        w = split(lines[i], words, " "); k = 1 + int(rand() * (w > 0 ? w : 1)); out = ""
        for (j = 1; j <= w; j++) {
          word = words[j]
          if (j == k) word = (m == 5 || word !~ /^[A-Za-z]/) ? number() : pick("hang status fault plug TestsList on off reference fifo times after \"\" \"Test 9")
          out = out (j > 1 ? " " : "") word
        }
        lines[i] = out
      } else if (m == 7) { lines[i] = "after " pick("0 1 5 30") " " lines[i] }
      else { lines[i] = substr(lines[i], 1, int(rand() * length(lines[i]))) }
    }
    for (i = 1; i <= n; i++) {
      w = split(lines[i], words, " "); pre = ""; s = 1
      while (words[s] == "after" && s < w) {
        d = words[s + 1]; if (value(d) > 2000) d = 2000
        pre = pre "after " d " "; s += 2
      }
      c = words[s]; a = words[s + 1]
      if (c == "screenshot") words[s + 1] = "shot.png"
      else if (c == "wait" && value(a) > 2000) words[s + 1] = 2000
      else if (c == "speed" && value(a) < min_speed) words[s + 1] = min_speed
      else if (c == "timeout" && value(a) > 2) words[s + 1] = 2
      else if (c == "fault" && words[s + 2] == "slow" && value(words[s + 3]) > 5) words[s + 3] = 5
      line = pre
      for (j = s; j <= w; j++) line = line (j > s ? " " : "") words[j]
      print line
    }
  }' "$2"
}

# Runs one input in its own folder; prints KIND (ok, crash, sanitizer, status, hang, memory).
run_one() { # INPUT LOG
  local dir=$work/run status rss=0
  rm -rf "$dir" && mkdir -p "$dir" && cp "$1" "$dir/in.bench"
  if [ -n "$gnu_time" ]; then
    (cd "$dir" && timeout -k 5 "$limit" "$gnu_time" -o "$dir/rss" -f %M "$sim" --script in.bench \
       >/dev/null 2>"$2")
    status=$?
    rss=$(tail -n 1 "$dir/rss" 2>/dev/null | tr -dc 0-9)
  else
    (cd "$dir" && timeout -k 5 "$limit" "$sim" --script in.bench >/dev/null 2>"$2")
    status=$?
  fi
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then echo hang
  elif grep -qE 'AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:|ThreadSanitizer' "$2"; then echo sanitizer
  elif [ "$status" -ge 128 ] || grep -q 'terminated by signal' "$2"; then echo crash
  elif [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then echo status
  elif [ "${rss:-0}" -gt "$rss_limit_kb" ]; then echo memory
  else echo ok; fi
}

# Drops lines one at a time while the same kind of finding remains (not for hangs: each try
# would cost the whole limit).
minimise() { # FILE KIND
  local file=$1 kind=$2 count i
  count=$(wc -l <"$file")
  for ((i = count; i >= 1; i--)); do
    sed "${i}d" "$file" >"$work/try.bench"
    [ "$(run_one "$work/try.bench" "$work/try.log")" = "$kind" ] && cp "$work/try.bench" "$file"
  done
}

RANDOM=$seed
deadline=$(( $(date +%s) + minutes * 60 ))
runs=0 found=0
declare -A kinds=()
echo "fuzzing $sim for $minutes min (seed $seed, limit ${limit}s per input)"
while [ "$(date +%s)" -lt "$deadline" ]; do
  base=${seeds[RANDOM % ${#seeds[@]}]}
  other=${seeds[RANDOM % ${#seeds[@]}]}
  mutate "$RANDOM$RANDOM" "$base" "$other" >"$work/input.bench"
  kind=$(run_one "$work/input.bench" "$work/input.log")
  runs=$((runs + 1))
  kinds[$kind]=$(( ${kinds[$kind]:-0} + 1 ))
  if [ "$kind" != ok ]; then
    case $kind in hang|memory) ;; *) minimise "$work/input.bench" "$kind" ;; esac
    name=$kind-$(sha1sum "$work/input.bench" | cut -c1-10)
    cp "$work/input.bench" "$regressions/$name.bench"
    cp "$work/input.log" "$logs/$name.log"
    found=$((found + 1))
    echo "found: $regressions/$name.bench (log $logs/$name.log)"
  fi
done
summary=""
for k in "${!kinds[@]}"; do summary+=" $k=${kinds[$k]}"; done
echo "$runs inputs:$summary; $found kept"
[ "$found" -eq 0 ]
