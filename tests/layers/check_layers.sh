#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder above it. The
# order, top to bottom: app -> ui -> startup -> engine -> platform, with the
# window layer (platform/window) beside the file layer (platform): the file
# layer and the engine include no window-layer header and no Qt header.
set -uo pipefail
src=${1:?usage: check_layers.sh SRC_DIR}

# The folders each folder may include from (its own and those below it).
declare -A allowed=(
  [platform]="platform"
  [platform/window]="platform/window platform"
  [engine]="engine platform"
  [startup]="startup engine platform/window platform"
  [ui]="ui startup engine platform/window platform"
  [app]="app ui startup engine platform/window platform"
)
declare -A qt_free=([platform]=1 [engine]=1)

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
