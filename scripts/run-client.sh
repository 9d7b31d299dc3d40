#!/usr/bin/env bash
# Installs what is missing, builds the development lane (linux-dev) and runs the client against
# the dev control server:
#   bash scripts/run-client.sh [--reset-server] [--language=ru|zh|en] [ARGUMENTS...]
# The server listens over HTTPS on 127.0.0.1:47443 (on a free loopback port when that one is
# taken), with a certificate made for this run; the client reaches it through
# TARVO_DEV_CONTROL_URL and trusts it through TARVO_DEV_CA_FILE. The server keeps its state
# (accounts, sessions, devices, orders, read marks, support chats) in
# build/linux-dev/dev-control-server-state.json from run to run, so a client signed in stays signed
# in when it is started again, as it would against the real server; --reset-server deletes that
# state first, and the server starts from its demo data.
# The demo nodes' links point at 127.0.0.1:24431-24433, where a stand-in core serves HTTP CONNECT
# as the nodes; the exit check asks the server's own echo service, named in TARVO_DEV_ECHO_URL, and
# the latency tests its connectivity check, named in TARVO_DEV_PROBE_URL.
# The other arguments are handed to the application; --language chooses the language of this run
# without storing it. Without a display the client runs under an Xvfb display of its own. Where
# the desktop has no web browser, the client opens pages with scripts/dev-open-url.sh, which
# visits the demo checkout page itself (the demo page pays at once) and says so.
# Ctrl+C, or the client's end, ends the client, the server, the nodes and the display and removes the run's
# temporary folder. While one run is going, a second start only brings the client to the front.
set -euo pipefail
cd "$(dirname "$0")/.."

reset_server=false
client_arguments=()
for argument in "$@"; do
  if [ "$argument" = --reset-server ]; then
    reset_server=true
  else
    client_arguments+=("$argument")
  fi
done
set -- ${client_arguments[@]+"${client_arguments[@]}"}

bash scripts/setup.sh

build=build/linux-dev
client="$build/stage/Tarvo"
log="$build/dev-control-server.log"
state="$build/dev-control-server-state.json"
server_port=47443
mkdir -p "$build"

# The process id of a running client, from its single-instance lock (a Qt lock file in the runtime
# folder whose first line is the holder's process id); fails when no client runs.
running_client() {
  local lock pid
  lock="${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}/runtime-$(id -un)}/tarvo-single-instance.lock"
  pid=$(head -n 1 "$lock" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Tarvo ] && echo "$pid"
}

# One run at a time: the lock is held until this run has ended everything it started. A second
# start neither rebuilds under the running client nor starts a server of its own, so the first
# run's server log (with its e-mail codes) stays as it is.
exec 9>"$build/run-client.lock"
if ! flock -n 9; then
  if pid=$(running_client); then
    echo "Tarvo is already running (process $pid), started by an earlier scripts/run-client.sh;"
    echo "bringing its window to the front. Its dev control server, demo accounts and display are"
    echo "the ones that run printed; the server's log is $log."
    # A second client hands the request to the first and exits; it needs no display of its own.
    QT_QPA_PLATFORM=offscreen "$client" >/dev/null 2>&1 9>&- || true
  else
    echo "An earlier scripts/run-client.sh is still building or starting Tarvo; its window appears"
    echo "when it is ready."
  fi
  exit 0
fi
if pid=$(running_client); then
  echo "Tarvo is already running (process $pid), not started by this script: bringing its window to"
  echo "the front. Quit it first to run it against the dev control server."
  QT_QPA_PLATFORM=offscreen "$client" >/dev/null 2>&1 9>&- || true
  exit 0
fi

cmake --preset linux-dev
cmake --build --preset linux-dev -j "$(nproc)" --target tarvo_host tarvo_app tarvo-dev-control-server \
  tarvo_stand_in_core

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-run.XXXXXX")
server_pid=""
nodes_pid=""
xvfb_pid=""
client_pid=""
# Asks process PID to end and gives it 10 s before it is killed.
stop_process() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# Ends what this run started, the client first (it puts the proxy settings back as it ends), and
# removes the run's folder with the certificate and the display's authorisation.
end_run() {
  local pid
  for pid in "$client_pid" "$nodes_pid" "$server_pid" "$xvfb_pid"; do
    [ -z "$pid" ] || stop_process "$pid"
  done
  rm -rf "$run_dir"
}
trap end_run EXIT
trap 'echo; echo "Ending Tarvo and what this run started for it."; exit 130' INT
trap 'exit 143' TERM

# A throwaway certificate for 127.0.0.1, valid for one day; it is deleted when the run ends.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$run_dir/key.pem" -out "$run_dir/cert.pem" 2>/dev/null

# Waits up to 10 s for the first line that process PID writes to FILE, and prints it; when the
# process ends first, shows its LOG and ends the run.
first_line_of() {
  local pid=$1 file=$2 name=$3 log=$4
  for _ in $(seq 100); do
    [ -s "$file" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$name did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  head -n 1 "$file"
}

if "$reset_server"; then
  rm -f "$state"
  echo "--reset-server: the dev control server starts from its demo data."
fi
# The same address at every run, so that the client's stored sign-in (which names the server)
# is for this server again.
listen="127.0.0.1:$server_port"
if (exec 3<>"/dev/tcp/127.0.0.1/$server_port") 2>/dev/null; then
  listen=127.0.0.1:0
  echo "127.0.0.1:$server_port is taken, so the dev control server listens on a free port this time:"
  echo "its accounts, devices and orders are kept, but the client's stored sign-in is for the usual"
  echo "address, so it signs in again."
fi
"$build/tools/tarvo-dev-control-server" --listen "$listen" --state "$state" \
  --tls-cert "$run_dir/cert.pem" --tls-key "$run_dir/key.pem" >"$run_dir/url" 2>"$log" 9>&- &
server_pid=$!
url=$(first_line_of "$server_pid" "$run_dir/url" "The dev control server" "$log")
[ -n "$url" ] || { echo "The dev control server printed no URL." >&2; exit 1; }

# The demo nodes of the seed: a stand-in core whose mixed inbounds on the nodes' ports answer
# HTTP CONNECT and go directly to the destination, as a node's exit would.
node_ports=(24431 24432 24433)
nodes_log="$run_dir/nodes.log"
inbounds=""
for port in "${node_ports[@]}"; do
  inbounds+="${inbounds:+,}{\"type\":\"mixed\",\"tag\":\"node-$port\",\"listen\":\"127.0.0.1\",\"listen_port\":$port}"
done
echo "{\"inbounds\":[$inbounds],\"outbounds\":[{\"type\":\"direct\",\"tag\":\"direct\"}]}" >"$run_dir/nodes.json"
"$build/stage/core/sing-box" run -c "$run_dir/nodes.json" 2>"$nodes_log" 9>&- &
nodes_pid=$!
for port in "${node_ports[@]}"; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    if ! kill -0 "$nodes_pid" 2>/dev/null; then
      echo "The demo nodes did not start (is a port of ${node_ports[*]} taken?):" >&2
      cat "$nodes_log" >&2
      exit 1
    fi
    sleep 0.1
  done
done

# The demo accounts of tools/control-server/seed/demo_seed.json.
cat <<INFO
Dev control server: $url
  its log (requests, and the e-mail codes for registration and password reset): $log
  its state, kept from run to run: $state (--reset-server starts it afresh)
Demo nodes: HTTP CONNECT stand-ins on 127.0.0.1:${node_ports[0]}-${node_ports[2]} (log: $nodes_log)
  the exit check asks $url/echo/ipv4 and $url/echo/ipv6
  the latency tests ask $url/generate_204 through each node
Demo accounts:
  demo      / demo-member-pass   membership active, 2 device slots (1 in use)
  newcomer  / newcomer-pass      no membership (buy one: the demo checkout page pays at once)
  fleet     / fleet-pass         membership active, 10 device slots (8 in use, one of each system)
  quota     / quota-pass         membership active, all 3 device slots in use (sign-in asks to free one)
INFO

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A display of its own: Xvfb takes a free number and tells it; only holders of this run's
  # cookie may connect. In a session of its own, so that Ctrl+C does not take the display away
  # before the client has ended.
  export XAUTHORITY="$run_dir/Xauthority"
  : >"$XAUTHORITY"
  cookie=$(mcookie)
  xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
  setsid Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1024x900x24 \
    3>"$run_dir/display" 2>"$run_dir/xvfb.log" 9>&- &
  xvfb_pid=$!
  display=":$(first_line_of "$xvfb_pid" "$run_dir/display" Xvfb "$run_dir/xvfb.log")"
  [ "$display" != ":" ] || { echo "Xvfb named no display." >&2; exit 1; }
  xauth -q -f "$XAUTHORITY" add "$display" . "$cookie"
  export DISPLAY="$display"
  cat <<INFO
There is no display here, so Tarvo runs under Xvfb on display $DISPLAY (1024x900, nothing to see
on this screen). A screenshot of it, from another terminal:
  DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root tarvo.png
INFO
fi
# A web browser for the client's pages: xdg-open with a browser for it to start. Debian's
# sensible-browser does not count, as it is installed without any browser.
has_browser() {
  command -v xdg-open >/dev/null || return 1
  [ -n "${BROWSER:-}" ] && return 0
  [ -n "$(xdg-settings get default-web-browser 2>/dev/null || true)" ] && return 0
  local browser
  for browser in x-www-browser firefox firefox-esr chromium chromium-browser google-chrome; do
    command -v "$browser" >/dev/null && return 0
  done
  return 1
}
client_path=$PATH
if ! has_browser; then
  mkdir "$run_dir/opener"
  ln -s "$PWD/scripts/dev-open-url.sh" "$run_dir/opener/xdg-open"
  client_path="$run_dir/opener:$PATH"
  cat <<INFO
There is no web browser here, so Tarvo opens pages with scripts/dev-open-url.sh: it visits the
demo checkout page itself (the demo page pays at once) and says so here; other pages stay unopened.
INFO
fi
echo "Ctrl+C ends Tarvo, the dev control server, the demo nodes and the display (if this run started one)."

export TARVO_DEV_CONTROL_URL="$url"
export TARVO_DEV_CA_FILE="$run_dir/cert.pem"
export TARVO_DEV_ECHO_URL="$url/echo/"
export TARVO_DEV_PROBE_URL="$url/generate_204"
# In the background, so that Ctrl+C reaches this script, which ends the client in order.
PATH="$client_path" "$client" "$@" 9>&- &
client_pid=$!
status=0
wait "$client_pid" || status=$?
client_pid=""
exit "$status"
