#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Safe to run again:
# it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev nlohmann-json3-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libcurl4-openssl-dev libbrotli-dev libsecret-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format-14 llvm clang-16 libclang-rt-16-dev
  python3 python3-cryptography python3-argon2 libargon2-1
  zip unzip 7zip zstd age gnupg bindfs fuse3 e2fsprogs mount
  dbus dbus-x11 gnome-keyring libsecret-tools python3-dbus
  xvfb xauth xdotool x11-utils xclip imagemagick webkit2gtk-driver fonts-noto-color-emoji xsettingsd
  at-spi2-core python3-pyatspi orca speech-dispatcher
  openssl ca-certificates time locales strace faketime libfaketime iproute2
  librsvg2-bin dpkg-dev file lintian desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The file dialog's French texts are checked on a French desktop.
if ! locale -a 2>/dev/null | grep -qx 'fr_FR.utf8'; then
  sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'fr_FR.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
