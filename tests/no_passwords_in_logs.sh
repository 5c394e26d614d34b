#!/usr/bin/env bash
# After a test run: no log the tests left in a build folder (the diagnostic log's files and
# support files among them) holds a password the tests use.
# usage: no_passwords_in_logs.sh BUILD_FOLDER...
set -uo pipefail
# The fixed passwords of the tests: the simulator's account, its known networks, the pages'.
passwords=(sim-test-password yard-pass-1 pa55-word 'se;cr$t' secret123)
found=0
for folder in "$@"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' log; do
    for password in "${passwords[@]}"; do
      if grep -qF -- "$password" "$log"; then
        echo "a test password is in $log" >&2
        found=1
      fi
    done
  done < <(find "$folder" \( -name '*.log' -o -name '*.out' -o -name '*.err' \
    -o -name 'kelti-tool-support-*.txt' \) -type f -print0)
done
[ "$found" -eq 0 ] && echo "no test password in the logs of: $*"
exit "$found"
