#!/usr/bin/env bash
# The layers' rule, read from the sources: each folder includes only its own layer and the
# layers below it, and nothing below the views includes QtWidgets. The build already refuses an
# upward include through its include paths; this also catches the spellings an include path
# cannot (<QtWidgets/QWidget>), and names the file. Run by the tests (layers.includes).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
declare -A may_use=(
  [logcore]="logcore"
  [board]="board logcore"
  [sim]="sim board logcore"
  [plan]="plan board logcore"
  [engine]="engine plan board logcore"
  [records]="records"
  [central]="central records"
  [ui]="ui logcore"
  [app]="app engine plan board logcore records central ui"
  [script]="script app engine plan board logcore records central ui sim"
  [programs]="programs script app engine plan board logcore records central ui sim"
)
widgets_free="logcore board sim plan engine records central"
status=0
for layer in "${!may_use[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -E 's/.*#include ["<]([a-z]+)\/.*/\1/' <<<"$line")
    if ! grep -qw -- "$used" <<<"${may_use[$layer]}"; then
      echo "$line: $layer/ may not use $used/" >&2
      status=1
    fi
  done < <(grep -rnE '^#include ["<](logcore|board|sim|plan|engine|records|central|ui|app|script|programs)/' \
             "$layer" --include='*.cpp' --include='*.h' || true)
done
# A path that climbs out of the folder compiles (a quoted include is looked up beside its file
# first), so it is refused whatever it names.
if grep -rnE '^#include "\.\./' "${!may_use[@]}" --include='*.cpp' --include='*.h' >&2; then
  echo "an include that climbs out of its folder hides which layer it uses" >&2
  status=1
fi
for layer in $widgets_free; do
  if grep -rnE '^#include <(QtWidgets/|Q(Widget|Application|AbstractScrollArea|PlainTextEdit|ListWidget|Label|PushButton|CheckBox|Slider|ScrollBar|LineEdit|Menu|Style)\b)' \
       "$layer" --include='*.cpp' --include='*.h' >&2; then
    echo "QtWidgets is for ui/ and above, not $layer/" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "layers: every include points down"
exit "$status"
