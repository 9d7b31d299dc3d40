#!/usr/bin/env bash
# Renders the two icon groups of the host program from their vector pictures (ImageMagick's
# MVG). The .ico files are kept in the tree, so a build needs no image tools; run this after
# changing a picture.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert  # ImageMagick itself, whatever else comes first on PATH
render() {  # render PICTURE ICON SIZES
  "$convert" -size 256x256 -background none "mvg:$1" -depth 8 -define "icon:auto-resize=$3" "$2"
}
render tarvo.mvg tarvo.ico 256,128,64,48,32,24,16
render tarvo_connected.mvg tarvo_connected.ico 256,128,64,48,40,32,24,20,16
