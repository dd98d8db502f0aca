#!/usr/bin/env bash
# Two runs of scripts/wxmsw.sh at once on one cache, over a stub build (the
# Debian and compiler tools it calls, in front on PATH): the second waits for
# the first's lock, then finds its build; the wxWidgets build runs once and
# neither run removes what the other is using. The first run's build stops
# until the second has reached the lock (or, without one, has built).
set -euo pipefail
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stubs=$tmp/stubs
mkdir -p "$stubs"
export TEST_TMP=$tmp
mkfifo "$tmp/started" "$tmp/release"

stub() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$stubs/$1"
  chmod +x "$stubs/$1"
}
stub dpkg-query 'printf "install ok installed"'
stub apt-cache 'printf "Package: wxwidgets3.2\nVersion: 9.9-test\n"'
stub i686-w64-mingw32-g++-posix 'echo "stub g++ 1.0"'
stub i686-w64-mingw32-gcc-posix 'echo "stub gcc 1.0"'
stub sudo 'exec "$@"'
stub apt-get '[ "$1" = source ] || exit 0; touch wx.dsc'
# The source's configure: counts the builds; the first one stops until the
# test lets it go.
stub dpkg-source 'mkdir -p src
cat >src/configure <<"CONFIGURE"
#!/usr/bin/env bash
prefix=${1#--prefix=}
echo "$prefix" >prefix.txt
echo "configure $$" >>"$TEST_TMP/builds"
if mkdir "$TEST_TMP/first" 2>/dev/null; then
  echo started >"$TEST_TMP/started"
  read -r _ <"$TEST_TMP/release"
fi
CONFIGURE
chmod +x src/configure'
stub make 'for a in "$@"; do case $a in DESTDIR=*) d=${a#DESTDIR=};; esac; done
[ -n "${d:-}" ] || exit 0
p=$(cat prefix.txt)
mkdir -p "$d$p/lib" && echo built >"$d$p/lib/libwx.a"'

export PATH=$stubs:$PATH TARNWICK_CACHE=$tmp/cache JOBS=1
bash "$script" >"$tmp/a.out" 2>"$tmp/a.err" &
a=$!
read -r _ <"$tmp/started" # the first run is inside its build
bash "$script" >"$tmp/b.out" 2>"$tmp/b.err" &
b=$!
# The second run waits at the lock (its flock runs), or has built past it.
until pgrep -P "$b" -x flock >/dev/null || [ "$(wc -l <"$tmp/builds")" -gt 1 ] ||
  ! kill -0 "$b" 2>/dev/null; do
  :
done
echo go >"$tmp/release"
status=0
wait "$a" || { echo "first run failed: $(cat "$tmp/a.err")"; status=1; }
wait "$b" || { echo "second run failed: $(cat "$tmp/b.err")"; status=1; }
builds=$(wc -l <"$tmp/builds")
[ "$builds" -eq 1 ] || { echo "the build ran $builds times"; status=1; }
prefix=$(cat "$tmp/a.out")
[ "$(cat "$tmp/b.out")" = "$prefix" ] || { echo "the runs name other prefixes"; status=1; }
[ -f "$prefix/.complete" ] && [ -f "$prefix/lib/libwx.a" ] ||
  { echo "no complete build at $prefix"; status=1; }
[ "$(readlink "$tmp/cache/wxmsw")" = "$(basename "$prefix")" ] ||
  { echo "the link does not name the build"; status=1; }
leftover=$(find "$tmp/cache" -maxdepth 1 -name 'wxmsw-build.*')
[ -z "$leftover" ] || { echo "left behind: $leftover"; status=1; }
exit $status
