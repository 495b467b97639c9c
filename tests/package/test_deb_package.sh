#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package.sh, unpacked
# into a temporary root, its program run, its desktop entry and icons checked,
# lintian reporting no error or warning, and install and removal leaving
# nothing behind. A test build folder refuses to be packaged.
set -euo pipefail

SRC="${CORVALEN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
BUILD="${CORVALEN_BUILD_DIR:-$SRC/build}"
APP_ID=org.corvalen.dovez
DEB="$SRC/build-package/corvalen-vault_4.0.0_amd64.deb"
work=$(mktemp -d)
# The window's helper processes and the session's services can still be
# writing their caches into $work for a moment after the window is gone.
cleanup() {
  local _
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.5
  done
  echo "warning: could not remove $work" >&2
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The package build reuses build-package, so a re-run only relinks what changed.
if ! bash "$SRC/scripts/package.sh" --no-setup >"$work/package.log" 2>&1; then
  tail -n 60 "$work/package.log"
  fail "scripts/package.sh failed"
fi
[ -f "$DEB" ] || fail "no $DEB; the build folder holds: $(ls "$SRC/build-package"/*.deb 2>/dev/null)"

# Control fields, with the dependencies that dpkg-shlibdeps found.
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = corvalen-vault ] || fail "Package: $(field Package)"
[ "$(field Version)" = 4.0.0 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Description | head -1)" = "Corvalen Dovez - Encrypt and decrypt your files securely" ] ||
  fail "Description: $(field Description | head -1)"
depends=$(field Depends)
# ca-certificates: the client trusts the system's bundle, and libcurl only recommends it.
for lib in ca-certificates libc6 libssl3 libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 liblzma5 libzstd1 libbz2-1.0; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

root="$work/root"
dpkg-deb -x "$DEB" "$root"
expected_files="./usr/bin/corvalen-vault
./usr/lib/corvalen-vault/corvalen-vault-clipboard
./usr/lib/corvalen-vault/corvalen-vault-window.so
./usr/share/applications/$APP_ID.desktop
./usr/share/doc/corvalen-vault/changelog.gz
./usr/share/doc/corvalen-vault/copyright
./usr/share/icons/hicolor/128x128/apps/$APP_ID.png
./usr/share/icons/hicolor/256x256/apps/$APP_ID.png
./usr/share/icons/hicolor/32x32/apps/$APP_ID.png
./usr/share/icons/hicolor/scalable/apps/$APP_ID.svg
./usr/share/man/man1/corvalen-vault.1.gz"
files=$(cd "$root" && find . -type f | sort)
[ "$files" = "$expected_files" ] || fail "package files:
$files"

# The program runs from the unpacked root and does its main job.
bin="$root/usr/bin/corvalen-vault"
[ "$("$bin" --version)" = "corvalen-vault 4.0.0" ] || fail "--version: $("$bin" --version 2>&1)"
grep -aq CORVALEN_TEST "$bin" && fail "the packaged program contains test hooks"
(
  cd "$work"
  head -c 100000 /dev/urandom >plain.bin
  "$bin" encrypt -i plain.bin --password 'package test' >/dev/null
  "$bin" decrypt -i corvalen_plain.cry -o back.bin --password 'package test' >/dev/null
  cmp -s plain.bin back.bin
) || fail "the packaged program does not encrypt and decrypt a file back"

# The desktop entry.
entry="$root/usr/share/applications/$APP_ID.desktop"
desktop-file-validate "$entry" >"$work/validate" 2>&1 || fail "desktop-file-validate: $(cat "$work/validate")"
grep -E ': (error|warning):' "$work/validate" && fail "desktop-file-validate complains"
for line in "Name=Corvalen Dovez" "Comment=Corvalen Dovez - Encrypt and decrypt your files securely" \
  "Icon=$APP_ID" "Exec=corvalen-vault" "Type=Application" "StartupWMClass=$APP_ID"; do
  grep -qxF "$line" "$entry" || fail "desktop entry lacks \"$line\""
done

# Icons: PNG files of the size their folder names.
for side in 32 128 256; do
  /usr/bin/python3 - "$root/usr/share/icons/hicolor/${side}x${side}/apps/$APP_ID.png" "$side" <<'PY' ||
import struct, sys
data = open(sys.argv[1], "rb").read(33)
side = int(sys.argv[2])
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG"
w, h, depth, colour = struct.unpack(">IIBB", data[16:26])
assert (w, h) == (side, side), f"{w}x{h}"
assert (depth, colour) == (8, 6), f"bit depth {depth}, colour type {colour}: not 8-bit RGBA"
PY
    fail "the ${side}x${side} icon is not a ${side} px RGBA PNG"
done

# lintian: no error, and no warning.
lintian --no-tag-display-limit "$DEB" >"$work/lintian" 2>&1 || true
if grep -q '^[EW]: ' "$work/lintian"; then
  cat "$work/lintian"
  fail "lintian reports errors or warnings"
fi

# No maintainer scripts: the window module is private and needs no ldconfig.
# Installed into and removed from an empty dpkg root, the package leaves
# nothing behind (a postrm would keep it in the "rc" state).
scripts=$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t | grep -E 'preinst|postinst|prerm|postrm' || true)
[ -z "$scripts" ] || fail "maintainer scripts: $scripts"
dpkg_root="$work/dpkg-root"
mkdir -p "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/lib/dpkg/info"
touch "$dpkg_root/var/lib/dpkg/status"
dpkg --root="$dpkg_root" --force-depends -i "$DEB" >"$work/dpkg" 2>&1 ||
  fail "dpkg -i into an empty root: $(cat "$work/dpkg")"
dpkg --root="$dpkg_root" --force-depends -r corvalen-vault >>"$work/dpkg" 2>&1 ||
  fail "dpkg -r: $(cat "$work/dpkg")"
state=$(dpkg-query --admindir="$dpkg_root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' corvalen-vault 2>/dev/null || true)
case $state in "" | un*) ;; *) fail "after removal the package is in state \"$state\"" ;; esac
left=$(cd "$dpkg_root" && find . -path ./var -prune -o ! -type d -print)
[ -z "$left" ] || fail "removal left: $left"

# The unpacked window opens under the name its desktop entry gives, with the
# icon's 32 px image (a keyhole on the product colour) as its window icon.
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export NO_AT_BRIDGE=1
  mkdir -p "$HOME"
  timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash -c '
    # A process group of its own, so the web helper processes end with it.
    set -m
    "$1" >/dev/null 2>&1 &
    pid=$!
    timeout 90 xdotool search --sync --name "^Corvalen Dovez$" >/dev/null
    sleep 1
    # GTK names its client leader window too; the real one has the icon.
    for wid in $(xdotool search --name "^Corvalen Dovez$"); do
      xprop -id "$wid" -notype WM_CLASS 32c _NET_WM_ICON
    done
    kill -- -"$pid"
    wait "$pid" 2>/dev/null
    for _ in $(seq 50); do pgrep -g "$pid" >/dev/null || break; sleep 0.1; done
    pkill -KILL -g "$pid" 2>/dev/null
    true
  ' bash "$bin" >"$work/window" 2>/dev/null || true
  /usr/bin/python3 - "$work/window" "$APP_ID" <<'PY' || fail "the packaged window: $(cut -c1-200 "$work/window")"
import re, sys
text, app_id = open(sys.argv[1]).read(), sys.argv[2]
assert f'WM_CLASS = "{app_id}"' in text, "window class"
icon = re.search(r"_NET_WM_ICON = ([0-9, ]+)", text)
assert icon, "no window icon"
v = [int(x) for x in icon.group(1).split(",")]
assert v[:2] == [32, 32] and len(v) >= 2 + 32 * 32, "icon size"
px = lambda x, y: v[2 + y * 32 + x]  # ARGB
assert px(0, 0) >> 24 == 0, "corner"
assert px(6, 16) == 0xFF1F4E8C and px(16, 12) == 0xFFF5F7FA, "body and keyhole colours"
PY
fi

echo ok
