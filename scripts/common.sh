# SPDX-License-Identifier: GPL-2.0-or-later
# Shared by ./test and ./run: installs the Debian packages the project needs
# and configures and builds it. Source it; do not run it.

PAKVISTA_PACKAGES=(
  cmake g++ ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  fonts-dejavu-core fonts-liberation2
  xvfb xauth xdotool x11-xserver-utils dbus-daemon openbox at-spi2-core
  curl
  libsndfile1-dev libmpg123-dev libasound2-dev sndfile-programs
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils
  pipewire pipewire-bin wireplumber pipewire-pulse
  libuemf-dev libseccomp-dev libxcb-shape0-dev
  clang libclang-rt-14-dev
  dpkg-dev file fakeroot lintian appstream desktop-file-utils man-db devscripts
)

pakvista_missing_packages() {
  local p missing=()
  for p in "${PAKVISTA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]}"
}

pakvista_install_deps() {
  pakvista_install_packages && pakvista_unpack_pipewire_alsa
}

pakvista_install_packages() {
  local missing
  missing=$(pakvista_missing_packages)
  [ -z "$missing" ] && return 0
  echo "Installing Debian packages: $missing"
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      as_root=(sudo -n)
    elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
      as_root=(sudo)
    else
      echo "error: these Debian packages are missing and cannot be installed without root:" >&2
      echo "  $missing" >&2
      echo "Run as root, or install them with: sudo apt-get install $missing" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  # shellcheck disable=SC2086
  "${as_root[@]}" apt-get install -y -q --no-install-recommends $missing
}

# pipewire-alsa routes ALSA through PipeWire, as on Debian 12's desktops; the
# tests use it beside PulseAudio, which its package conflicts with. So the
# package, at the version of the installed PipeWire library, is unpacked into
# build-deps/ (not installed), where the build finds its ALSA plugin.
pakvista_unpack_pipewire_alsa() {
  local dir=build-deps/pipewire-alsa version tmp
  dpkg-query -W -f='${Status}' pipewire-alsa 2>/dev/null | grep -q 'install ok installed' && return 0
  version=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0 2>/dev/null) || return 0
  [ "$(cat "$dir/version" 2>/dev/null)" = "$version" ] && return 0
  echo "Unpacking pipewire-alsa $version into $dir"
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download -q -o APT::Sandbox::User="$(id -un)" "pipewire-alsa=$version"); then
    rm -rf "$tmp"
    echo "error: cannot download pipewire-alsa $version; run 'apt-get update' first" >&2
    return 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  dpkg-deb -x "$tmp"/pipewire-alsa_*.deb "$dir"
  echo "$version" >"$dir/version"
  rm -rf "$tmp"
}

# pakvista_build BUILD_DIR [cmake options...]
pakvista_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
