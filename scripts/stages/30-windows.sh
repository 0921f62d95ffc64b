#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The Windows program, cross-built with mingw-w64 and tested under wine with no display (wine's
# null graphics driver): the unit tests built for Windows, quorvik.exe with no calculator attached,
# the user32 input backend typing into, moving over and clicking a focused window, the whole
# program with a scripted calculator typing into a focused window, and the Windows download
# (scripts/build-windows-zip.sh): its files, and its program run from the unzipped folder in a
# wine prefix made fresh for it.
set -euo pipefail

# Every wine process of the stage runs without address-space randomisation. Debian 12's wine64
# comes without wine's preloader, and its loader is linked at 0x7d000000. A 7.3 kernel, as on the
# machine where this was seen, starts a program's heap anywhere in the gigabyte above it (a
# program linked there had its heap start between 0x7d014000 and 0xbcf4f000 in 2000 runs), and
# now and then that heap covers 0x7ffe0000, where wine maps Windows' shared user data. wine then
# ends at once with status 1 and "failed to map the shared user data" (with WINEDEBUG=-all,
# silently): a test failed with no output. Without the randomisation the heap starts right after
# the loader. The personality is inherited by each process that the stage starts, wine's own
# children included. Where the system refuses it (some container profiles do), the stage runs as
# before.
if [ -z "${QUORVIK_WINE_FIXED_LAYOUT:-}" ]; then
  export QUORVIK_WINE_FIXED_LAYOUT=1
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R bash "$0" "$@"
  fi
  echo "windows: the address-space randomisation could not be turned off for wine (setarch -R); a wine start may fail now and then" >&2
fi

cd "$(dirname "$0")/../.."

scripts/build-windows.sh --tests
scripts/build-windows-zip.sh
echo "windows: built in ${SECONDS}s"

# A wine prefix of our own in the build tree, quiet, without the .NET and HTML engines.
export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

# The wine server and wine's background services are started here, before ctest, with no output
# attached: started from a test they would inherit its output and stall every test. The server is
# stopped again however this script ends.
start_wine() {
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
trap stop_wine EXIT

wineserver -p </dev/null >/dev/null 2>&1
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows: creating the wine prefix $WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
fi
# No display: windows, focus and input through wine's null graphics driver. A desktop that wine
# already started keeps the driver it started with, so wine is started again after this.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
stop_wine
start_wine
echo "windows: wine ready at ${SECONDS}s"

cd build-win
ctest --output-on-failure -j"$(nproc)" --timeout 600
