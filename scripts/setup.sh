#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Quick when everything is there already: it only calls apt when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  rapidjson-dev libyaml-dev libgtest-dev libgmock-dev libbenchmark-dev
  g++-multilib libyaml-dev:i386 libgtest-dev:i386 libgmock-dev:i386
  nlohmann-json3-dev libmsgpack-cxx-dev libyaml-cpp-dev
  clang-14 libclang-rt-14-dev valgrind libc6-dbg:i386 clang-format python3
  libcpp-httplib-dev libcpp-httplib-dev:i386
  curl chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  case "$p" in *:*) name="$p" ;; *) name="$p:$(dpkg --print-architecture)" ;; esac
  status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || status=$(dpkg-query -W -f='${Status}' "${p}" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
