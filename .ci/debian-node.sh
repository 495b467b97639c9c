#!/usr/bin/env bash
# Runs a command with Debian 12's own Node.js and the npm version Debian 12
# ships, both unpacked into a private folder: the machine's node stays as it is.
#   .ci/debian-node.sh WORKDIR COMMAND [ARGS...]
# Debian's node loads parts of itself from /usr/share/nodejs, so the command
# runs in a mount namespace of its own where that folder is laid over /usr/share.
set -euo pipefail

work=$(realpath -m "$1")
shift
root=$work/root
debian_npm=9.2.0

if [ ! -x "$root/usr/bin/node" ]; then
  rm -rf "$work"
  mkdir -p "$work/debs" "$root"
  # The candidate of a machine with another node repository is that repository's
  # build: ask for Debian's own version by name.
  debian_version() { apt-cache madison nodejs | awk '$3 ~ /deb12/ {print $3; exit}'; }
  version=$(debian_version)
  if [ -z "$version" ] && [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    version=$(debian_version)
  fi
  if [ -z "$version" ]; then
    echo "debian-node: no Debian 12 nodejs in the package lists (run apt-get update)" >&2
    exit 1
  fi
  (cd "$work/debs" && apt-get download -q -o APT::Sandbox::User=root \
    "nodejs=$version" "libnode108=$version" node-acorn node-cjs-module-lexer node-undici >/dev/null)
  for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
fi
if [ ! -f "$work/npm/bin/npm-cli.js" ]; then
  rm -rf "$work/npm"
  tarball=$(cd "$work" && npm pack --silent "npm@$debian_npm")
  mkdir -p "$work/npm"
  tar -xzf "$work/$tarball" -C "$work/npm" --strip-components=1
  rm -f "$work/$tarball"
fi

mkdir -p "$work/bin"
cat >"$work/bin/node" <<EOF
#!/bin/sh
LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu" exec "$root/usr/bin/node" "\$@"
EOF
cat >"$work/bin/npm" <<EOF
#!/bin/sh
exec "$work/bin/node" "$work/npm/bin/npm-cli.js" "\$@"
EOF
cat >"$work/bin/npx" <<EOF
#!/bin/sh
exec "$work/bin/node" "$work/npm/bin/npx-cli.js" "\$@"
EOF
chmod +x "$work/bin/node" "$work/bin/npm" "$work/bin/npx"

# An overlay leaves the machine's /usr/share untouched; where overlays are not
# available, bind the folder onto a mount point made for the purpose.
export DEBIAN_NODE_SHARE=$root/usr/share
exec unshare -m --propagation private -- sh -c '
  if ! mount -t overlay overlay -o "lowerdir=$DEBIAN_NODE_SHARE:/usr/share" /usr/share 2>/dev/null; then
    mkdir -p /usr/share/nodejs
    mount --bind "$DEBIAN_NODE_SHARE/nodejs" /usr/share/nodejs
  fi
  exec "$@"' sh env PATH="$work/bin:$PATH" "$@"
