#!/usr/bin/env bash
# Installs what is missing, builds the development lane (linux-dev) and runs the client against
# the dev control server:
#   bash scripts/run-client.sh [ARGUMENTS...]
# The server listens on a free loopback port over HTTPS with a certificate made for this run;
# the client reaches it through TARVO_DEV_CONTROL_URL and trusts it through TARVO_DEV_CA_FILE.
# The server stops when the client ends. The arguments are handed to the application. Without a
# display the client runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset linux-dev
cmake --build --preset linux-dev -j "$(nproc)" --target tarvo_host tarvo_app tarvo-dev-control-server

build=build/linux-dev
log="$build/dev-control-server.log"
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-dev-control.XXXXXX")
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$run_dir"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# A throwaway certificate for 127.0.0.1, valid for one day; it is deleted when the run ends.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$run_dir/key.pem" -out "$run_dir/cert.pem" 2>/dev/null

"$build/tools/tarvo-dev-control-server" --listen 127.0.0.1:0 \
  --tls-cert "$run_dir/cert.pem" --tls-key "$run_dir/key.pem" >"$run_dir/url" 2>"$log" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$run_dir/url" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "The dev control server did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
url=$(head -n 1 "$run_dir/url")
[ -n "$url" ] || { echo "The dev control server printed no URL." >&2; exit 1; }

# The demo accounts of tools/control-server/seed/demo_seed.json.
cat <<INFO
Dev control server: $url
  its log (requests, and the e-mail codes for registration and password reset): $log
Demo accounts:
  demo      / demo-member-pass   membership active, 2 device slots (1 in use)
  newcomer  / newcomer-pass      no membership (buy one: the demo checkout page pays at once)
  fleet     / fleet-pass         membership active, 10 device slots (8 in use, one of each system)
  quota     / quota-pass         membership active, all 3 device slots in use (sign-in asks to free one)
INFO

export TARVO_DEV_CONTROL_URL="$url"
export TARVO_DEV_CA_FILE="$run_dir/cert.pem"
client="$build/stage/Tarvo"
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1024x900x24" "$client" "$@" || status=$?
else
  "$client" "$@" || status=$?
fi
exit "$status"
