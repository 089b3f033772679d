#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root).
set -euo pipefail
pkgs=(build-essential cmake pkg-config qt6-base-dev libgl-dev
      libgtest-dev googletest)
pkgs+=(qt6-svg-dev)  # the pictures are SVG files drawn at run time
pkgs+=(clang-14 libclang-rt-14-dev)  # the fuzz targets (scripts/fuzz.sh)
pkgs+=(python3-serial ser2net)  # independent peers the network tests talk to
# Real clients the virtual port's tests talk to (stty and setpriv come with
# the base system).
pkgs+=(picocom socat)
# The package test: cpack's dependency list, the desktop entry's check, the
# manual pages' check, and reading the icon.
pkgs+=(dpkg-dev desktop-file-utils groff-base python3)
# Reading the pcap captures back (tshark) and checking the service unit
# (systemd-analyze).
pkgs+=(tshark systemd)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
