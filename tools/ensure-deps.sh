#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing,
# so a warm machine passes through in about a second.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libsecret-tools
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev brotli libicu-dev libgtest-dev
  xvfb xauth gnome-keyring dbus dbus-x11 openssl openbox x11-utils xdotool
  python3 procps
  libfuzzer-14-dev binutils
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# The machine's own Node.js serves the page-script tests; Debian's is the fallback.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
