#!/usr/bin/env bash
# Puts the single-file httplib.h of the installed cpp-httplib's Debian source package into
# $SORBEL_CACHE_DIR (default .cache/ in the checkout): the plug-in compiles the library in instead
# of linking Debian's shared build. apt runs on a private configuration, so the machine's own
# sources, lists and caches stay as they are.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${SORBEL_CACHE_DIR:-$root/.cache}
dest=$cache/cpp-httplib

fail() { echo "fetch-httplib: $*" >&2; exit 1; }

version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null) \
  || fail "libcpp-httplib-dev is not installed; run scripts/setup.sh"
if [ -f "$dest/include/httplib.h" ] && [ "$(cat "$dest/version" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev)"

work=$(mktemp -d "${TMPDIR:-/tmp}/sorbel-httplib.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/src"

# The machine's Debian suites as source entries, from both the one-line and the deb822 form.
sources=$work/etc/sorbel-src.sources
: >"$sources"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$list" >>"$work/etc/sources.list"
done
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  # Blank lines split stanzas; a stanza with Enabled: no is skipped; only binary stanzas count.
  awk '
    function flush() {
      if (n > 0 && types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && enabled !~ /^[[:space:]]*no[[:space:]]*$/) {
        print "Types: deb-src"
        for (i = 1; i <= n; ++i) print lines[i]
        print ""
      }
      n = 0; types = ""; enabled = ""
    }
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*$/ { flush(); next }
    /^Types:/ { types = substr($0, 7); next }
    /^Enabled:/ { enabled = substr($0, 9); next }
    { lines[++n] = $0 }
    END { flush() }
  ' "$file" >>"$sources"
done
grep -qE '^(deb-src|Types: deb-src)' "$work/etc/sources.list" "$sources" 2>/dev/null \
  || fail "no Debian package sources found in /etc/apt/sources.list or /etc/apt/sources.list.d"
mv "$sources" "$work/etc/sources.list.d/"

cat >"$work/apt.conf" <<CONF
Dir::Etc::sourcelist "$work/etc/sources.list";
Dir::Etc::sourceparts "$work/etc/sources.list.d";
Dir::State::lists "$work/lists";
Dir::Cache "$work/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT::Sandbox::User "root";
CONF
export APT_CONFIG=$work/apt.conf

echo "fetch-httplib: fetching the source of cpp-httplib $version" >&2
apt-get update -qq >"$work/update.log" 2>&1 \
  || { cat "$work/update.log" >&2; fail "could not read the package sources (network?)"; }
(cd "$work/src" && apt-get source -qq "cpp-httplib=$version" >"$work/source.log" 2>&1) \
  || { cat "$work/source.log" >&2; fail "could not fetch the source package cpp-httplib=$version"; }

header=$(find "$work/src" -mindepth 2 -maxdepth 2 -name httplib.h -print -quit)
[ -n "$header" ] || fail "the source package cpp-httplib=$version has no httplib.h"
# The split form only declares; the complete header carries the server's code.
grep -q 'Server::listen_internal()' "$header" \
  || fail "$header is not the complete single-file header"

mkdir -p "$dest/include"
cp "$header" "$dest/include/httplib.h.new"
mv "$dest/include/httplib.h.new" "$dest/include/httplib.h"
echo "$version" >"$dest/version"
echo "fetch-httplib: $dest/include/httplib.h" >&2
