# Sourced by the scripts that need root for a step: to install Debian
# packages they miss, or to write under a prefix the user cannot write.
#
# apt_install_missing CALLER PACKAGE...: installs the packages with apt-get,
# as root or through sudo for an ordinary user. Without sudo it names the
# command to run as root and exits 1 before anything else runs. CALLER is the
# script's name, for its messages.
apt_install_missing() {
  local caller="$1"
  shift
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "$caller: these Debian packages are missing and sudo is not installed:" >&2
      echo "  $*" >&2
      echo "Install them as root (su -), then run this command again:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends $*" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "$caller: installing $*"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}

# need_sudo HOW ALSO: for a step that needs root, run as an ordinary user.
# Sets SUDO=(sudo) once sudo is there and has taken the password (asked now,
# not after a long build); otherwise prints HOW (what needs root, and why)
# with the reason sudo cannot help, then ALSO (what to do instead), and exits 1.
need_sudo() {
  if ! command -v sudo >/dev/null; then
    printf '%s, and sudo is not installed.\n%s\n' "$1" "$2" >&2
    exit 1
  fi
  if ! sudo -v; then
    printf '%s, and sudo refused.\n%s\n' "$1" "$2" >&2
    exit 1
  fi
  SUDO=(sudo)
}
