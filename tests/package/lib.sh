# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Shared by the package checks: sourced, not run.
set -euo pipefail

fail() { echo "FAILED: $*" >&2; exit 1; }

# Runs a command as root: directly when root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Runs a command inside the Debian root $1, with a clean environment (no DISPLAY, no session).
in_root() {
  local root="$1"; shift
  as_root env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive chroot "$root" "$@"
}

# Unpacks the package $1 into "$pkg", in a temporary directory "$tmp" that is removed at exit.
unpack_package() {
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  pkg="$tmp/pkg"
  dpkg-deb -x "$1" "$pkg"
}

# A fresh copy at $3 of the Debian root $2, with the package $1 in it as /tmp/quorvik.deb.
root_with_package() {
  copy_root "$2" "$3"
  as_root cp "$1" "$3/tmp/quorvik.deb"
}

# A fresh copy of the Debian root $1 at $2.
copy_root() {
  as_root rm -rf "$2"
  as_root cp -a "$1" "$2"
}

# Writes to $2 one line per file, directory and link of the Debian root $1 (type, mode, owner, path,
# and a link's target) and one line per file with its SHA-256, sorted. dpkg's own records of its
# runs (status, logs, locks) are left out: they change with every dpkg run by design.
snapshot() {
  local root="$1" out="$2"
  local skip=(\( -path ./var/lib/dpkg/status -o -path ./var/lib/dpkg/status-old -o -path ./var/log/dpkg.log
    -o -path ./var/lib/dpkg/lock -o -path ./var/lib/dpkg/lock-frontend -o -path ./var/lib/dpkg/triggers/Lock
    -o -path ./proc -o -path ./sys \) -prune -o)
  (
    cd "$root"
    as_root find . -xdev "${skip[@]}" \( -type l -printf '%y %m %u:%g %p -> %l\n' \) -o -printf '%y %m %u:%g %p\n'
    as_root find . -xdev "${skip[@]}" -type f -print0 | as_root xargs -0 -r sha256sum | sed 's/^/sha256 /'
  ) | LC_ALL=C sort >"$out"
}
