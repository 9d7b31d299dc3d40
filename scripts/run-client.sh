#!/usr/bin/env bash
# Installs what is missing, builds the client (linux-release) and starts it:
#   bash scripts/run-client.sh [ARGUMENTS...]
# The arguments are handed to the application. Without a display the client runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset linux-release
cmake --build --preset linux-release -j "$(nproc)" --target tarvo_host tarvo_app

client=build/linux-release/stage/Tarvo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x900x24" "$client" "$@"
fi
exec "$client" "$@"
