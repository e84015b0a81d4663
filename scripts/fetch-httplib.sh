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
# shellcheck source=lib/private-apt.sh
. "$root/scripts/lib/private-apt.sh"
private_apt_fail() { fail "$@"; }
echo "fetch-httplib: fetching the source of cpp-httplib $version" >&2
private_apt_init "$work/apt"
private_apt_source "$work/src" "cpp-httplib=$version"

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
