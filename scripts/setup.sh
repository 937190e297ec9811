#!/bin/sh
# Installs the Debian packages the build and the tests need, when any is missing.
set -e
packages="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libsdl2-dev libode-dev libpng-dev zlib1g-dev libgl-dev libgl1-mesa-dri
  libgtest-dev libgmock-dev libbenchmark-dev libfreetype-dev fonts-dejavu-core
  libx11-dev xvfb xauth xdotool"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
fi
