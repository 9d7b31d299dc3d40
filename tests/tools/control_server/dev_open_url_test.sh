#!/usr/bin/env bash
# The page opener that scripts/run-client.sh gives the client on a desktop without a browser,
# against a real dev control server: it visits the server's demo checkout pages itself, which
# pays the order, and opens nothing else.
#   bash dev_open_url_test.sh SERVER_PROGRAM OPENER
set -euo pipefail
server=$1
opener=$2

dir=$(mktemp -d)
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
"$server" --listen 127.0.0.1:0 --tls-cert "$dir/cert.pem" --tls-key "$dir/key.pem" >"$dir/url" 2>"$dir/log" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$dir/url" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server did not start: $(cat "$dir/log")"
  sleep 0.1
done
url=$(head -n 1 "$dir/url")

# A request to the server's API; prints the value under KEY of the JSON answer.
api() {
  local key=$1
  shift
  curl -fsS --cacert "$dir/cert.pem" -H 'Content-Type: application/json' "$@" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$key"
}
token=$(api accessToken -d '{"username": "newcomer", "password": "newcomer-pass"}' "$url/api/v1/login")
auth="Authorization: Bearer $token"
order='{"planId": "plan-month", "paymentMethod": 1, "requestId": "opener-1", "replaces": null}'
checkout=$(api checkoutUrl -H "$auth" -d "$order" "$url/api/v1/payments/orders")
number=${checkout##*/}
[ "$(api status -H "$auth" -d '{}' "$url/api/v1/payments/orders/$number/confirm")" = pending ] ||
  fail "the new order is not pending"

export TARVO_DEV_CONTROL_URL="$url" TARVO_DEV_CA_FILE="$dir/cert.pem"
status=0
said=$("$opener" "$checkout") || status=$?
[ "$status" -eq 0 ] || fail "the checkout page was not visited (exit $status): $said"
grep -qF "visited the demo checkout $checkout" <<<"$said" || fail "the opener did not say what it did: $said"
[ "$(api status -H "$auth" -d '{}' "$url/api/v1/payments/orders/$number/confirm")" = paid ] ||
  fail "the visited order is not paid"

# Anything else stays unopened, and the opener says so: other sites, the server's other pages, and
# a server whose address only begins like this one's.
for other in "https://example.invalid/" "$url/api/v1/me" "${url}0/checkout/$number" "http://${url#https://}/checkout/$number"; do
  status=0
  said=$("$opener" "$other") || status=$?
  [ "$status" -eq 1 ] || fail "$other: exit $status, not 1"
  grep -qF "No browser here to open $other" <<<"$said" || fail "$other: the opener said: $said"
done
echo "PASS"
