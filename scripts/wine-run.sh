#!/usr/bin/env bash
# Runs a Windows program under Wine: ctest's cross-compiling emulator and the
# way to start the .exe files by hand. Makes the Wine prefix first when there
# is none (once, under a lock: a prefix made while programs start times them
# out); without arguments it only does that. WINEPREFIX defaults to the one in the Tarnwick cache.
set -euo pipefail
cache=${TARNWICK_CACHE:-$HOME/.cache/tarnwick}
export WINEPREFIX=${WINEPREFIX:-$cache/wine-i686}
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers: nothing here needs them, and they ask.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Without a program: only make sure the prefix is there.
[ $# -eq 0 ] && exit 0
exec wine "$@"
