#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Sourced by demo.sh and test.sh.

QVA_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libicu-dev zlib1g-dev libisal-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libext2fs-dev e2fsprogs
)

qva_install_deps() {
  local missing=()
  for p in "${QVA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
