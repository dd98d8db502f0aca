#!/usr/bin/env bash
# Builds wxWidgets for Windows (wxMSW 3.2, static, i686) from Debian's own
# wxwidgets3.2 source package and prints the prefix that holds it. The build
# is cached outside the clone, keyed by its configure line, the source
# version and the compiler, so a machine that has it never builds it again.
#   bash scripts/wxmsw.sh    # prints e.g. ~/.cache/tarnwick/wxmsw-3.2.2+dfsg-2-1a2b3c4d5e
# and points the link wxmsw beside it there (the toolchain file reads that).
# TARNWICK_CACHE moves the cache (the same one as scripts/windows-deps.sh's);
# JOBS caps make's jobs (default: nproc, at most 8).
set -euo pipefail

host=i686-w64-mingw32
cache="${TARNWICK_CACHE:-$HOME/.cache/tarnwick}"
jobs="${JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}"
# Runs on one cache take turns: a second one waits, then finds the build.
mkdir -p "$cache"
exec 9>>"$cache/.lock"
flock 9

# Only what the dialog program links (wx-config --libs core,base): the base
# and core libraries, without the libraries and the controls, dialogs and
# image formats it does not use, and with precompiled headers. On 2 cores
# that is 4.5 minutes where the monolithic build of everything took 12.6.
# Debian has no libpng, expat, jpeg or tiff for mingw, and the tarball bundles
# none of them; the program needs none of them (its bitmaps are BMP resources).
configure_flags=(
  --host=$host --with-msw --disable-shared --enable-pch
  --without-libpng --without-libjpeg --without-libtiff --without-expat
  --with-zlib=sys --without-opengl
  # libraries
  --disable-xrc --disable-webview --disable-mediactrl --disable-stc
  --disable-richtext --disable-aui --disable-ribbon --disable-propgrid
  --disable-html --disable-htmlhelp --disable-help --disable-mshtmlhelp
  --disable-sockets --disable-ipc --disable-url --disable-protocols --disable-fs_inet
  --disable-webrequest --disable-debugreport
  # features of base and core
  --disable-svg --disable-dialupman --disable-fswatcher --disable-secretstore
  --disable-spellcheck --disable-docview --disable-mdi --disable-mdidoc
  --disable-printarch --disable-postscript --disable-metafile --disable-sound
  --disable-joystick --disable-taskbaricon --disable-notifmsg
  --disable-grid --disable-dataviewctrl --disable-treelist --disable-calendar
  --disable-datepick --disable-timepick --disable-animatectrl --disable-actindicator
  --disable-addremovectrl --disable-rearrangectrl --disable-bannerwindow
  --disable-editablebox --disable-infobar --disable-commandlinkbutton --disable-hyperlink
  --disable-collpane --disable-searchctrl --disable-richtooltip --disable-richmsgdlg
  --disable-tipwindow --disable-tipdlg --disable-splash --disable-wizarddlg
  --disable-prefseditor --disable-colourpicker --disable-dirpicker --disable-filepicker
  --disable-fontpicker --disable-creddlg --disable-finddlg --disable-fontdlg
  --disable-coldlg --disable-numberdlg --disable-textdlg --disable-progressdlg
  --disable-busyinfo --disable-gif --disable-pcx --disable-tga --disable-iff --disable-pnm
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

need=(g++-mingw-w64-i686-posix libz-mingw-w64-dev dpkg-dev make)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# apt-get source needs a deb-src entry; add one beside Debian's own sources.
src_list=/etc/apt/sources.list.d/tarnwick-src.sources
apt_updated=0
if ! apt-cache showsrc wxwidgets3.2 >/dev/null 2>&1 || [ -z "$(apt-cache showsrc wxwidgets3.2 2>/dev/null)" ]; then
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
  # Without the lock's descriptor: a service they start would hold it.
  [ $apt_updated -eq 1 ] || as_root apt-get update -qq >&2 9>&-
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 9>&-
fi

cc=$host-gcc-posix
cxx=$host-g++-posix
version=$(apt-cache showsrc wxwidgets3.2 | sed -n 's/^Version: //p' | sort -V | tail -1)
key=$(printf '%s\n' "${configure_flags[*]}" "$version" "$($cxx --version | head -1)" | sha256sum | cut -c1-10)
prefix="$cache/wxmsw-$version-$key"

# The link is replaced in one step: a build reading it never finds it missing.
point_link() {
  ln -sfn "$(basename "$prefix")" "$cache/wxmsw.new"
  mv -fT "$cache/wxmsw.new" "$cache/wxmsw"
}
if [ -f "$prefix/.complete" ]; then
  point_link
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/wxmsw-build.XXXXXX")
chmod 755 "$work" # apt-get source downloads as _apt
trap 'rm -rf "$work"' EXIT
start=$(date +%s)
(
  cd "$work"
  apt-get source -qq --download-only "wxwidgets3.2=$version" >&2
  dpkg-source -x ./*.dsc src >&2
  mkdir build
  cd build
  ../src/configure --prefix="$prefix" CC=$cc CXX=$cxx "${configure_flags[@]}" >configure.log 2>&1 ||
    { tail -40 configure.log >&2; exit 1; }
  make -j"$jobs" >make.log 2>&1 || { tail -60 make.log >&2; exit 1; }
  make install DESTDIR="$work/dest" >install.log 2>&1 || { tail -40 install.log >&2; exit 1; }
)
rm -rf "$prefix"
mv "$work/dest$prefix" "$prefix"
printf '%s\n' "${configure_flags[*]}" >"$prefix/.configure-line"
echo "built in $(($(date +%s) - start)) s" >&2
touch "$prefix/.complete"
point_link
echo "$prefix"
