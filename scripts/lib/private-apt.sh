# Sourced, not run. private_apt_init DIR: a private apt configuration in DIR whose source list holds
# deb-src lines for the machine's own Debian suites, so `apt-get source` works without touching the
# machine's sources, lists or caches. Exports APT_CONFIG and reads the lists once.
# private_apt_fail is called on errors; define it before calling to prefix messages.
private_apt_init() {
  local work=$1
  mkdir -p "$work/etc/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial"
  : >"$work/etc/sources.list"
  # The machine's Debian suites as source entries, from both the one-line and the deb822 form.
  local sources=$work/etc/sorbel-src.sources list file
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
    || private_apt_fail "no Debian package sources found in /etc/apt/sources.list or /etc/apt/sources.list.d"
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
  apt-get update -qq >"$work/update.log" 2>&1 \
    || { cat "$work/update.log" >&2; private_apt_fail "could not read the package sources (network?)"; }
}

# private_apt_source DEST NAME[=VERSION]: unpacks that source package under DEST (after
# private_apt_init).
private_apt_source() {
  local dest=$1 package=$2
  mkdir -p "$dest"
  (cd "$dest" && apt-get source -qq "$package" >"$dest/source.log" 2>&1) \
    || { cat "$dest/source.log" >&2; private_apt_fail "could not fetch the source package $package"; }
}
