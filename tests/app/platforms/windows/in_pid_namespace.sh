#!/usr/bin/env bash
# Runs a test program in a user and pid namespace of its own, with its own /proc, where the test
# may set the next process id (/proc/sys/kernel/ns_last_pid) without touching the machine's.
#
# Usage: in_pid_namespace.sh PROGRAM [ARGUMENTS...]
# Exits 77 (the test is skipped) when this machine lets the process make no such namespace.
set -euo pipefail

command -v unshare >/dev/null || { echo "in_pid_namespace: skipped: no unshare (util-linux)" >&2; exit 77; }
unshare -Urpf --mount-proc true 2>/dev/null ||
  { echo "in_pid_namespace: skipped: this process may not make a pid namespace" >&2; exit 77; }
# The program tells its own namespace from the caller's by this.
TARVO_OUTER_PID_NAMESPACE=$(readlink /proc/self/ns/pid)
export TARVO_OUTER_PID_NAMESPACE
# A shell is the namespace's first process, so that the program has a parent of its own.
exec unshare -Urpf --mount-proc bash -c '"$@"; exit $?' _ "$@"
