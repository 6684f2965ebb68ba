#!/bin/sh
# Installs the build in $1 into a temporary folder and plays the installed example there with
# an environment that holds only PATH and HOME (a fresh home, so no settings carry over).
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/orvane" >"$root/install.log" 2>&1 || {
  cat "$root/install.log"; echo "installing failed"; exit 1; }
mkdir "$root/home"
cd "$root"
env -i PATH=/usr/bin:/bin HOME="$root/home" \
  "$root/orvane/orvane-play" "$root/orvane/examples/orbit/orbit.orv" \
  --headless --frames 60 --fixed-step 16 >"$root/play.log" 2>&1 || {
  status=$?; cat "$root/play.log"; echo "the installed player failed with status $status"; exit 1; }
grep -q "frames: 60" "$root/play.log" || { cat "$root/play.log"; echo "no summary of 60 frames"; exit 1; }
# The installation stays where it was put: nothing was written outside it but the settings.
test ! -e "$root/error.log" || { cat "$root/error.log"; echo "an error log next to the player's folder"; exit 1; }
echo "the installed example ran 60 frames"
