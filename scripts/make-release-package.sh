#!/usr/bin/env bash
# Packs an installation folder into a release package: a ZIP file (deflate) whose root is the root
# of the installation, with the programs' permission bits kept. Prints the package's size in bytes
# and its SHA-256, the two values a release is published with.
#   bash scripts/make-release-package.sh INSTALLATION_FOLDER PACKAGE.zip
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 INSTALLATION_FOLDER PACKAGE.zip" >&2
  exit 2
fi
folder=$1
package=$2
if [ ! -d "$folder" ]; then
  echo "no installation folder at $folder" >&2
  exit 1
fi
case "$package" in
  /*) ;;
  *) package="$PWD/$package" ;;
esac
# A package is made anew, never added to an earlier one.
rm -f -- "$package"
# Links are stored as links (-y) so that the client refuses them rather than packing what they name.
(cd "$folder" && zip -q -r -y "$package" .)
echo "size $(stat -c %s -- "$package")"
echo "sha256 $(sha256sum -- "$package" | cut -d' ' -f1)"
