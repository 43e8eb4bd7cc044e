#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder above it or beside
# it. The order, top to bottom:
#
#   app -> ui -> startup -> engine -> process -> platform
#          ui -> widgets -> desktop -> terminal -> platform
#
# and across: startup includes terminal (the dialogs), desktop includes
# process (the signals, the command runner, the program's own file).
#
# The file layer (platform), the process machinery (process), the engine, the
# application object without a window system (terminal) and start-up include
# no Qt header; desktop and widgets are the layers over Qt.
set -uo pipefail
src=${1:?usage: check_layers.sh SRC_DIR}

# The folders each folder may include from (its own and those below it).
declare -A allowed=(
  [platform]="platform"
  [process]="process platform"
  [engine]="engine process platform"
  [terminal]="terminal platform"
  [desktop]="desktop terminal process platform"
  [widgets]="widgets desktop terminal platform"
  [startup]="startup engine terminal process platform"
  [ui]="ui startup engine widgets desktop terminal process platform"
  [app]="app ui startup engine widgets desktop terminal process platform"
)
declare -A qt_free=([platform]=1 [process]=1 [engine]=1 [terminal]=1 [startup]=1)

status=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  layer=${rel%/*}
  if [[ -z ${allowed[$layer]+x} ]]; then
    echo "$rel: folder $layer has no place in the layer order (tests/layers/check_layers.sh)"
    status=1
    continue
  fi
  while IFS=: read -r line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      header=${BASH_REMATCH[1]}
      [[ $header == */* ]] || continue  # a header beside the file
      folder=${header%/*}
      ok=0
      for below in ${allowed[$layer]}; do
        [[ $folder == "$below" ]] && ok=1
      done
      if ((!ok)); then
        echo "$rel:$line: $layer includes \"$header\" from a layer above it or beside it"
        status=1
      fi
    elif [[ -n ${qt_free[$layer]+x} && $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*)[/\>] ]]; then
      echo "$rel:$line: $layer includes the Qt header <${BASH_REMATCH[1]}>"
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

((status == 0)) && echo "Layer order kept: no folder of $src includes a header of a folder above it."
exit $status
