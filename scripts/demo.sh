#!/usr/bin/env bash
# Builds the program and shows its main job: a file encrypted into a ".cry"
# document and decrypted back to the same bytes. On a fresh Debian 12 machine, as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
cv="$PWD/build/corvalen-vault"
"$cv" --version

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'Quarterly figures, not for the public.\n' > report.txt
head -c 200000 /dev/urandom >> report.txt

echo
echo "\$ corvalen-vault encrypt -i report.txt --password ..."
"$cv" encrypt -v -i report.txt --password 'demo passphrase'
echo
echo "\$ corvalen-vault info corvalen_report.cry"
"$cv" info corvalen_report.cry
echo
echo "\$ corvalen-vault decrypt -i corvalen_report.cry -o report.back.txt --password ..."
"$cv" decrypt -i corvalen_report.cry -o report.back.txt --password 'demo passphrase'
echo
if cmp -s report.txt report.back.txt; then
  echo "The decrypted file equals the original ($(stat -c %s report.txt) bytes)."
else
  echo "The decrypted file differs from the original." >&2
  exit 1
fi
