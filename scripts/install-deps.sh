#!/usr/bin/env bash
# Installs, with apt, everything Brisvale needs to build, test and run on Debian 12.
# Idempotent: when every package is already present it does nothing and returns at once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3 libblkid-dev
  libboost1.81-dev libboost-json1.81-dev
  libssl-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libwebp-dev
  librust-blake3-dev b3sum
  libgtest-dev libgmock-dev
  ffmpeg
  fuse3 libfuse3-dev
  clang-16 libclang-rt-16-dev
  chromium
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev
  xvfb xauth curl file
  # The filesystems photos are kept on, mounted by the tests: the kernel's own on loop devices,
  # the others through their FUSE drivers; trash-cli reads the drives' Trash as a viewer does.
  util-linux e2fsprogs btrfs-progs xfsprogs exfatprogs exfat-fuse dosfstools fusefat ntfs-3g
  fuse3 libfuse3-dev bindfs trash-cli
)

# The web interface is built and tested with node and npm; take Debian's only when there is none.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
