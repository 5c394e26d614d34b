#!/usr/bin/env bash
# The native host's folders are layers: each includes only its own headers and those of the
# layers it is allowed to use. A new include that crosses the line fails here, not in review.
# And ssh/ is the only folder that knows the SSH library: above it, the commands read as the
# protocol's steps, and another library would change one folder.
#   usage: layers.sh SOURCE_ROOT
set -euo pipefail
src="$1/src"

declare -A allowed=(
  [base]=""
  [text]=""
  [files]="base text"
  [diagnostics]="base files text"
  [net]="base text"
  [ssh]="base files net text"
  [wifi]="base text"
  [bridge]="base text"
  [output]="bridge text"
  [commands]="base bridge diagnostics files net output ssh text wifi"
  [assets]=""
  [page_link]="assets base bridge text"
  [shell]="assets base bridge diagnostics page_link text"
  [page_extension]="page_link text"
  [programs]="assets bridge commands diagnostics output shell"
)

failures=0
for folder in "$src"/*/; do
  layer=$(basename "$folder")
  if [[ ! -v allowed[$layer] ]]; then
    echo "src/$layer: a folder that no layer rule names; add it to tests/layout/layers.sh"
    failures=$((failures + 1))
    continue
  fi
  while IFS=: read -r file used; do
    [ -d "$src/$used" ] || continue  # a library's header (wx/...), not one of ours
    if [[ "$used" != "$layer" && " ${allowed[$layer]} " != *" $used "* ]]; then
      echo "${file#"$1"/}: includes $used/, which $layer/ may not use"
      failures=$((failures + 1))
    fi
  done < <(grep -o '^#include "[a-z_]*/' -r "$folder" | sed 's/#include "//; s#/$##')
done
while IFS= read -r use; do
  echo "$use: the SSH library outside ssh/"
  failures=$((failures + 1))
done < <(grep -rnE 'libssh2|LIBSSH2' "$src" --exclude-dir=ssh | sed "s#^$1/##")
if [ "$failures" -ne 0 ]; then
  echo "$failures use(s) across the layers"
  exit 1
fi
echo "every include of src/ keeps to its layers, and only ssh/ knows the SSH library"
