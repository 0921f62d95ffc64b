# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Sourced by tests/vm/fetch-kernel.sh and tests/vm/root-lib.sh: the Debian archive's addresses,
# read from the machine's own apt sources (the deb822 files in /etc/apt/sources.list.d and the
# one-line lists), so that no file of the project names an archive's host.
# QUORVIK_DEBIAN_MIRROR and QUORVIK_DEBIAN_SECURITY_MIRROR name them instead.

apt_deb_sources() { # "URI SUITE" for every binary-package source of the machine
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'function flush(  i, j) { if (deb) for (i in uris) for (j in suites) print uris[i], suites[j]
                                 deb = 0; split("", uris); split("", suites) }
         /^[ \t]*$/ { flush(); next }
         tolower($1) == "types:" { for (k = 2; k <= NF; k++) if ($k == "deb") deb = 1 }
         tolower($1) == "uris:" { for (k = 2; k <= NF; k++) uris[k] = $k }
         tolower($1) == "suites:" { for (k = 2; k <= NF; k++) suites[k] = $k }
         END { flush() }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -E 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" { print $2, $3 }'
  done
  return 0
}

debian_mirror() { # the archive: the source of a suite that is not a security one
  if [ -n "${QUORVIK_DEBIAN_MIRROR:-}" ]; then echo "${QUORVIK_DEBIAN_MIRROR%/}"; return; fi
  apt_deb_sources | awk '$2 !~ /-security$/ && uri == "" { uri = $1; sub(/\/$/, "", uri) } END { print uri }'
}

debian_security_mirror() { # the security archive: its own source, else beside the archive
  if [ -n "${QUORVIK_DEBIAN_SECURITY_MIRROR:-}" ]; then echo "${QUORVIK_DEBIAN_SECURITY_MIRROR%/}"; return; fi
  local uri
  uri=$(apt_deb_sources | awk '$2 ~ /-security$/ && uri == "" { uri = $1; sub(/\/$/, "", uri) } END { print uri }')
  [ -n "$uri" ] || { uri=$(debian_mirror); [ -z "$uri" ] || uri=$uri-security; }
  echo "$uri"
}
