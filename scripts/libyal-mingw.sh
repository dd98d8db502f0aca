#!/usr/bin/env bash
# Builds libyal's container libraries for Windows (libewf, libsmraw, libvmdk,
# libvhdi, libqcow, libbfio: static, i686) from Debian 12's own source
# packages, the versions the native build links, and prints the prefix that
# holds them (include/, lib/). Cached outside the clone, keyed by the source
# versions, the configure line, the compiler and this script:
#   bash scripts/libyal-mingw.sh   # prints e.g. ~/.cache/tarnwick/libyal-mingw-1a2b3c4d5e
# TARNWICK_CACHE moves the cache (the one of scripts/windows-deps.sh);
# JOBS caps make's jobs (default: nproc, at most 8). Runs on one cache take
# turns (the lock $cache/.lock, as scripts/wxmsw.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

host=i686-w64-mingw32
cache="${TARNWICK_CACHE:-$HOME/.cache/tarnwick}"
# Six builds side by side share them.
jobs=$(((${JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))} + 2) / 3))
mkdir -p "$cache"
exec 9>>"$cache/.lock"
flock 9

libraries=(libbfio libewf libsmraw libvmdk libvhdi libqcow)
# Static only, the file names' wchar_t API (the *_wide calls) on, and none of
# the optional parts (Python, FUSE, OpenSSL: the hashes come from BCrypt).
# The thread helpers include <Synchapi.h> and its like, which mingw's
# lower-case headers match only when Vista's and 7's names are not asked
# for by name; Windows 7 as the floor takes the other branch.
configure_flags=(
  --host=$host --enable-static --disable-shared --enable-wide-character-type
  --enable-winapi --disable-python --with-libfuse=no --with-openssl=no --with-bzip2=no
  --enable-multi-threading-support
)
cppflags="-D_WIN32_WINNT=0x0601 -DWINVER=0x0601"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# autoreconf: Debian's patches change configure.ac of three of them.
need=(gcc-mingw-w64-i686-posix libz-mingw-w64-dev dpkg-dev make autoconf automake libtool
  autopoint gettext pkg-config)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# apt-get source needs a deb-src entry; scripts/wxmsw.sh adds the same one.
src_list=/etc/apt/sources.list.d/tarnwick-src.sources
apt_updated=0
if [ -z "$(apt-cache showsrc libewf 2>/dev/null)" ]; then
  as_root tee "$src_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  as_root apt-get update -qq >&2 9>&-
  apt_updated=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  [ $apt_updated -eq 1 ] || as_root apt-get update -qq >&2 9>&-
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2 9>&-
fi

cc=$host-gcc-posix
versions=()
for lib in "${libraries[@]}"; do
  versions+=("$lib=$(apt-cache showsrc "$lib" | sed -n 's/^Version: //p' | sort -V | tail -1)")
done
key=$(printf '%s\n' "${configure_flags[*]}" "$cppflags" "${versions[*]}" "$($cc --version | head -1)" \
  "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)" "$(sha256sum <"$0")" |
  sha256sum | cut -c1-10)
prefix="$cache/libyal-mingw-$key"

point_link() {
  ln -sfn "$(basename "$prefix")" "$cache/libyal-mingw.new"
  mv -fT "$cache/libyal-mingw.new" "$cache/libyal-mingw"
}
if [ -f "$prefix/.complete" ]; then
  point_link
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache/libyal-mingw-build.XXXXXX")
chmod 755 "$work" # apt-get source downloads as _apt
trap 'rm -rf "$work"' EXIT
start=$(date +%s)

# One library: its own folders only (the bundled helpers it is made of, up to
# itself), not the tools, bindings and tests of the tree.
build_one() {
  local lib=$1 version=$2 dir log
  dir="$work/$lib"
  log="$work/$lib.log"
  (
    mkdir -p "$dir"
    cd "$dir"
    apt-get source -qq --download-only "$lib=$version" >"$log" 2>&1
    dpkg-source -x ./*.dsc src >>"$log" 2>&1
    cd src
    autoreconf -fi >>"$log" 2>&1
    # An empty pkg-config path: the bundled helpers, never the host's libraries.
    PKG_CONFIG_LIBDIR= PKG_CONFIG_PATH= ./configure --prefix="$prefix" CC=$cc \
      CPPFLAGS="$cppflags" "${configure_flags[@]}" >>"$log" 2>&1
    local subdirs=() d
    for d in $(sed -n '/^SUBDIRS *=/,/^$/p' Makefile.am | tr -d '\\' | sed 's/SUBDIRS *=//'); do
      subdirs+=("$d")
      [ "$d" = "$lib" ] && break
    done
    for d in "${subdirs[@]}"; do
      make -C "$d" -j"$jobs" >>"$log" 2>&1
    done
    make -C include install DESTDIR="$work/dest" >>"$log" 2>&1
    make -C "$lib" install DESTDIR="$work/dest" >>"$log" 2>&1
  ) || {
    tail -40 "$log" >&2
    echo "building $lib for Windows failed (log above)" >&2
    return 1
  }
}

# Side by side: each is one configure and a few hundred small files.
pids=()
for entry in "${versions[@]}"; do
  build_one "${entry%%=*}" "${entry#*=}" 9>&- &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
[ $status -eq 0 ] || exit 1

rm -rf "$prefix"
mv "$work/dest$prefix" "$prefix"
printf '%s\n' "${versions[@]}" >"$prefix/.versions"
echo "libyal for Windows built in $(($(date +%s) - start)) s" >&2
touch "$prefix/.complete"
point_link
echo "$prefix"
