#!/usr/bin/env bash
# Runs a test program in a network and mount namespace of its own, laid out like a computer's
# network: `lo` up, a fresh sysfs (so /sys/class/net shows this namespace's links), an uplink (the
# veth "up0" with an address and the default route; its other end "up1" carries no route) and the
# IPv4 probe address, whose trace the exit checks fetch, mapped onto loopback by the kernel's NAT
# (the stand-in core carries no packets over its TUN adapter, which routes that address like the
# rest of the internet). Nothing sent here leaves the namespace: it has no link to the machine's
# own network, and the NAT turns the probe address into 127.0.0.1 before any route is taken.
#
# Usage: in_network_namespace.sh PROGRAM [ARGUMENTS...]
# Exits 77 (the test is skipped) when this machine lets the process make no such namespace or has
# no TUN device it may open; TARVO_NAMESPACE_FORBID=1 acts as if nothing were permitted.
set -euo pipefail

readonly echo_address=1.1.1.1

skip() {
  echo "in_network_namespace: skipped: $*" >&2
  exit 77
}

if [[ "${TARVO_IN_TEST_NAMESPACE:-}" != 1 ]]; then
  [[ "${TARVO_NAMESPACE_FORBID:-}" != 1 ]] || skip "TARVO_NAMESPACE_FORBID is set"
  command -v unshare >/dev/null || skip "no unshare (util-linux)"
  if [[ $(id -u) -eq 0 ]] && unshare -n -m true 2>/dev/null; then
    enter=(unshare -n -m)
  elif unshare -r -n -m true 2>/dev/null; then
    enter=(unshare -r -n -m)  # a user namespace gives the rights inside it
  else
    skip "this process may not make a network and mount namespace"
  fi
  export TARVO_IN_TEST_NAMESPACE=1
  exec "${enter[@]}" bash "$0" "$@"
fi

# Inside the namespace; unshare made its mounts private, so the sysfs stays in here. The marker
# alone proves nothing (a program started in here inherits it): the network namespace must be a
# fresh one, holding only `lo`, and the mount namespace another than the caller's, or the layout
# below would land in the machine's own.
links=$(tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ')
if [[ "$links" != lo || "$(readlink /proc/self/ns/mnt)" == "$(readlink "/proc/$PPID/ns/mnt" 2>/dev/null)" ]]; then
  echo "in_network_namespace: not in a namespace of its own making; nothing laid out" >&2
  exit 1
fi
command -v ip >/dev/null || skip "no ip (iproute2)"
command -v nft >/dev/null || skip "no nft (nftables)"
[[ -c /dev/net/tun && -r /dev/net/tun && -w /dev/net/tun ]] || skip "no TUN device this process may open"
mount -t sysfs sysfs /sys 2>/dev/null || skip "may not mount sysfs in the namespace"
ip link set lo up || skip "may not bring lo up"
ip link add up0 type veth peer name up1 2>/dev/null || skip "may not make a veth pair"
ip address add 192.0.2.10/24 dev up0
ip link set up0 up
ip link set up1 up
ip route add default via 192.0.2.1 dev up0
nft -f - <<RULES 2>/dev/null || skip "may not set up NAT (nf_tables)"
table ip tarvo_test {
  chain output {
    type nat hook output priority -100;
    ip daddr $echo_address dnat to 127.0.0.1
  }
}
RULES

export TARVO_NAMESPACE_ECHO_ADDRESS=$echo_address
exec "$@"
