#!/usr/bin/env bash
# The module's includes run one way: main -> shell -> pages -> model and ui -> i18n -> core ->
# core/platform. A screen group's folder under pages/ includes only its own files and what pages/
# holds at its top; model and ui do not include each other. Prints every include that breaks this.
set -uo pipefail
app="${1:?usage: layers_test.sh APP_DIR}"
cd "$app" || exit 2

rank() { # rank of a path below app/ (a source file or an included header)
  case "$1" in
    main.cpp) echo 6 ;;
    shell/*) echo 5 ;;
    pages/*) echo 4 ;;
    ui/*|model/*) echo 3 ;;
    i18n/*) echo 2 ;;
    core/platform/*) echo 0 ;;
    core/*) echo 1 ;;
    *) echo -1 ;;
  esac
}

group() { # screen group folder of a pages/ path, empty for the shared top
  local rest="${1#pages/}"
  case "$rest" in */*) echo "${rest%%/*}" ;; *) echo "" ;; esac
}

bad=0
checked=0
while IFS= read -r file; do
  from=$(rank "$file")
  while IFS= read -r inc; do
    to=$(rank "$inc")
    [ "$to" -lt 0 ] && continue
    checked=$((checked + 1))
    why=""
    if [ "$to" -gt "$from" ]; then
      why="reaches a higher layer"
    elif [ "$to" -eq 3 ] && [ "$from" -eq 3 ] && [ "${file%%/*}" != "${inc%%/*}" ]; then
      why="model and ui do not include each other"
    elif [[ "$file" == pages/* && "$inc" == pages/* ]]; then
      fg=$(group "$file"); ig=$(group "$inc")
      if [ -n "$ig" ] && [ "$fg" != "$ig" ]; then
        why="includes another screen group's file (shared parts live at pages/ top)"
      fi
    fi
    if [ -n "$why" ]; then
      echo "$file includes $inc: $why"
      bad=$((bad + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##' | sort)

echo "layers: $checked includes checked, $bad out of order"
[ "$checked" -gt 0 ] && [ "$bad" -eq 0 ]
