# Shared by the scripts: the Debian packages the tree needs and the build steps.
# Sourced, not run.

ORVANTA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Everything the build, the tests, the test servers and the fuzz pass use.
ORVANTA_PACKAGES=(
  g++ cmake ninja-build pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcap-dev qt6-base-dev libgl-dev zlib1g-dev libexpat1-dev libnghttp2-dev libnghttp3-dev libssl-dev
  ffmpeg fonts-wqy-microhei
  python3 curl wget iproute2 ethtool libcap2-bin tcpdump
  ngtcp2-client ngtcp2-server caddy chromium openssl
  clang-14 libclang-rt-14-dev clang-format
  dpkg-dev file desktop-file-utils man-db lintian
)

orvanta_missing_packages() {
  local missing=() p
  for p in "${ORVANTA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

# Installs the missing packages: apt-get update once, then apt-get install -y, as root or
# through sudo.
orvanta_install_packages() {
  local missing
  missing=$(orvanta_missing_packages)
  [ -z "$missing" ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo)
    elif command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
      echo "Installing packages needs root; sudo will ask for your password." >&2
    else
      echo "error: these Debian packages are missing and neither root nor sudo is available:" >&2
      echo "  $missing" >&2
      echo "Install them as root: apt-get install -y $missing" >&2
      return 1
    fi
  fi
  echo "Installing: $missing"
  # shellcheck disable=SC2086
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing || {
      echo "error: apt-get could not install: $missing" >&2
      return 1
    }
}

# orvanta_build DIR [cmake options...]: configures (once) and builds one build tree.
orvanta_build() {
  local dir=$1
  shift
  cmake -S "$ORVANTA_ROOT" -B "$dir" -G Ninja "$@" >/dev/null &&
    cmake --build "$dir" -j "$(nproc)"
}
