#!/usr/bin/env bash
# Installs the Debian packages Elvast builds and tests with, and the pinned
# browser-test packages from the npm registry. Does nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache mold pkg-config
  libsqlite3-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libicu-dev
  libssl-dev libmagic-dev libbrotli-dev libsodium-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  git openssh-client openssh-server chromium tar xdg-utils procps openssl sqlite3 time gdb
  libwebkit2gtk-4.1-dev libxcb1-dev webkit2gtk-driver xvfb openbox xcompmgr weston mutter xwayland libxtst-dev libxdamage-dev dbus-daemon
  clang-16 libclang-rt-16-dev
  bubblewrap strace libnss-wrapper
)

# One dpkg-query for every package: each call reads dpkg's whole status
# file, and one per package took six seconds of every `make` with all of
# them installed.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# The machine image may bring its own Node.js; Debian's is only the fallback.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The packages from the npm registry, each folder pinned by its lockfile: the
# front-end bundler with the live editing library (scripts/frontend) and
# playwright-core, which drives Debian's chromium in the browser tests
# (tests/ui). Installed again when the lockfile is newer than the install.
for folder in scripts/frontend tests/ui; do
  if [ ! -f "$folder/node_modules/.package-lock.json" ] ||
     [ "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ]; then
    (cd "$folder" && npm ci --no-audit --no-fund --silent)
  fi
done
