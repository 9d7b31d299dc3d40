#!/usr/bin/env bash
# The namespace wrapper lays its network out only in a namespace it made itself. Started with its
# inside marker already set, in a network namespace that is not fresh or in the caller's mount
# namespace, it refuses and runs nothing. Every case runs in a throwaway mount namespace, each in a
# throwaway network namespace, standing in for this machine's own.
#
# Usage: in_network_namespace_test.sh WRAPPER; exits 77 where no namespace may be made.
set -euo pipefail

readonly wrapper=$1
command -v ip >/dev/null || exit 77
if [[ $(id -u) -eq 0 ]] && unshare -n -m true 2>/dev/null; then
  enter=(unshare)
elif unshare -r -n -m true 2>/dev/null; then
  enter=(unshare -r)
else
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# name | what the throwaway network namespace holds before the wrapper runs
cases=(
  "a link besides lo|ip link add keep0 type veth peer name keep1"
  "only lo, in the caller's mount namespace|true"
)
failed=0
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  prepare=${entry#*|}
  ran="$scratch/ran"
  rm -f "$ran"
  status=0
  "${enter[@]}" -m bash -c '
    unshare -n bash -c "$1 || exit 77; TARVO_IN_TEST_NAMESPACE=1 bash \"$2\" touch \"$3\"; echo \$? > \"$3.status\"; ip -o link > \"$3.links\""
  ' _ "$prepare" "$wrapper" "$ran" || status=$?
  [[ $status -eq 77 ]] && exit 77
  wrapper_status=$(cat "$ran.status")
  if [[ -e "$ran" || "$wrapper_status" == 0 || "$wrapper_status" == 77 ]] || grep -q up0 "$ran.links"; then
    echo "FAILED: $name: the wrapper (exit $wrapper_status) laid its network out or ran the program" >&2
    failed=1
  fi
done
exit $failed
