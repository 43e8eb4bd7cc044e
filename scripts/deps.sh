# Sourced by the scripts: installs the Debian packages the build needs, once.
# Runs apt-get only when something is missing.
kw_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  strace e2fsprogs btrfs-progs xfsprogs util-linux xvfb xdotool libx11-dev xdg-utils fonts-dejavu-core
  desktop-file-utils lintian dpkg-dev man-db shared-mime-info
  dbus-daemon at-spi2-core libglib2.0-bin python3-gi gir1.2-gtk-3.0 appstream
  libssl-dev libxml2-dev libgdk-pixbuf2.0-bin nlohmann-json3-dev python3-fusepy fuse3 polkitd pkexec
  python3-nautilus python3-caja
)
kw_install_deps() {
  local missing=()
  for p in "${kw_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
kw_configure_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$kw_root" -B "$kw_root/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$kw_root/$dir" --parallel "$(nproc)"
}
