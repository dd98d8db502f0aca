#!/usr/bin/env bash
# Set-up for the 32-bit Windows build (preset "windows"): installs mingw-w64
# (i686, -posix), Wine (wine32 from the i386 architecture) and ccache, makes
# the Wine prefix, and cross-builds what the build links (GoogleTest) into a
# prefix in the cache outside the clone:
#   ${TARNWICK_CACHE:-~/.cache/tarnwick}/i686-w64-mingw32-<key>
# keyed by the compiler, the sources and this script, with the link
# i686-w64-mingw32 beside it pointing at the current one (the toolchain file
# reads that); wxMSW (scripts/wxmsw.sh) and libyal's container libraries
# (scripts/libyal-mingw.sh) beside it. Safe to run again: a prefix that is
# there is kept. Prints the cache entries to give cmake, so that a build does
# not follow the links, which a run with other sources may turn:
#   -DTARNWICK_WIN_PREFIX=... -DwxWidgets_CONFIG_EXECUTABLE=...
#   -DTARNWICK_LIBYAL_PREFIX=...
# Runs on one cache take turns (the lock $cache/.lock, as scripts/wxmsw.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=${TARNWICK_CACHE:-$HOME/.cache/tarnwick}
triple=i686-w64-mingw32
mkdir -p "$cache"
exec 9>>"$cache/.lock"
flock 9
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# The field's tools write the containers the Wine suites read.
packages=(cmake make g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix googletest libcli11-dev
  nlohmann-json3-dev wine wine32:i386 wine64 imagemagick xvfb xauth ccache ewf-tools qemu-utils)
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  # Without the lock's descriptor: a service they start would hold it.
  $sudo apt-get update -qq >&2 9>&-
  # Passed through env: sudo drops the caller's environment.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2 9>&-
fi

# The Wine prefix before anything runs under Wine (its server must not
# inherit the lock either).
bash scripts/wine-run.sh 9>&-

# What built the prefix: compiler, runtime headers, sources, toolchain, this script.
key=$(
  {
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-i686-posix mingw-w64-i686-dev \
      googletest libcli11-dev nlohmann-json3-dev
    cat cmake/$triple.cmake "$0"
  } | sha256sum | cut -c1-16
)
prefix=$cache/$triple-$key
if [ ! -f "$prefix/.complete" ]; then
  rm -rf "$prefix" "$prefix.build"
  mkdir -p "$prefix/lib/cmake/CLI11" "$prefix/lib/cmake/nlohmann_json" "$prefix/include"
  # GoogleTest, static, from Debian's sources.
  cmake -S /usr/src/googletest -B "$prefix.build/googletest" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$triple.cmake" -DTARNWICK_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_force_shared_crt=OFF >/dev/null
  cmake --build "$prefix.build/googletest" -j "$(nproc)" >/dev/null
  cmake --install "$prefix.build/googletest" >/dev/null
  # CLI11 is headers only; a copy in the prefix keeps the host's /usr/include
  # out of the cross build's include path.
  cp -r /usr/include/CLI "$prefix/include/"
  cat >"$prefix/lib/cmake/CLI11/CLI11Config.cmake" <<'CONFIG'
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  get_filename_component(_cli11_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                "${_cli11_prefix}/include")
  unset(_cli11_prefix)
endif()
CONFIG
  # nlohmann-json, headers only too, the same way.
  cp -r /usr/include/nlohmann "$prefix/include/"
  cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<'CONFIG'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  get_filename_component(_json_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                              "${_json_prefix}/include")
  unset(_json_prefix)
endif()
CONFIG
  rm -rf "$prefix.build"
  touch "$prefix/.complete"
fi
# Replaced in one step: a build reading it never finds it missing.
ln -sfn "$(basename "$prefix")" "$cache/$triple.new"
mv -fT "$cache/$triple.new" "$cache/$triple"
# wxMSW for the dialog program and libyal's libraries for the containers,
# cached beside it; each takes the lock itself.
exec 9>&-
wx=$(bash scripts/wxmsw.sh)
libyal=$(bash scripts/libyal-mingw.sh)
echo "Windows dependencies in $prefix, $wx and $libyal" >&2
echo "-DTARNWICK_WIN_PREFIX=$prefix"
echo "-DwxWidgets_CONFIG_EXECUTABLE=$wx/bin/wx-config"
echo "-DTARNWICK_LIBYAL_PREFIX=$libyal"
