#!/usr/bin/env bash
# The page opener that scripts/run-client.sh gives the client, as its xdg-open, on a desktop
# without a web browser:
#   dev-open-url.sh URL
# A checkout page of the dev control server named in TARVO_DEV_CONTROL_URL is visited here (the
# demo checkout pays its order on the visit), trusting TARVO_DEV_CA_FILE; this is told on the
# run's terminal. Any other page cannot be opened here: that is told too, and the exit status 1
# lets the client show that the page did not open.
set -euo pipefail
url=${1:-}
server=${TARVO_DEV_CONTROL_URL:-}

if [ -n "$server" ] && [[ "$url" == "$server/checkout/"* ]]; then
  if curl -fsS --max-time 20 --noproxy "*" ${TARVO_DEV_CA_FILE:+--cacert "$TARVO_DEV_CA_FILE"} -o /dev/null "$url"; then
    echo "No browser here: visited the demo checkout $url for you (the demo page pays at once)."
    exit 0
  fi
  echo "No browser here, and the demo checkout $url did not answer."
  exit 1
fi
echo "No browser here to open $url."
exit 1
