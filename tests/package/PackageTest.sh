#!/usr/bin/env bash
# The Debian package on this machine: built with CPack from the build tree, installed with dpkg,
# its programs run (also as an ordinary user, who captures on loopback thanks to the capability
# that postinst sets), its manual pages rendered, its desktop entry validated, then purged; no
# file of it may remain. The machine is left as it was found, whatever step fails: the exit
# trap purges the package and removes the scratch folder.
#
#   PackageTest.sh BUILD_DIR VERSION
# Exit codes: 0 passed, 1 failed, 77 skipped (not root, no dpkg, or orvanta already installed).
set -uo pipefail

build=$1
version=$2
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg >/dev/null && command -v cpack >/dev/null || skip "needs dpkg and cpack"
for tool in getcap setpriv desktop-file-validate man lintian; do
  command -v "$tool" >/dev/null || fail "$tool is missing (see scripts/common.sh)"
done

# One package test at a time on this machine (the Release and ASan trees, two checkouts).
exec 9>/run/lock/orvanta-package-test.lock
flock -w 300 9 || fail "another package test holds the lock"

# A run that was killed (a timeout sends SIGKILL, which no trap sees) leaves this mark beside
# the package it installed; the next run purges that package first.
mark=/var/tmp/orvanta-package-test.installed
if [ -e "$mark" ]; then
  echo "purging the package a killed run left behind"
  dpkg --purge orvanta >/dev/null 2>&1 || true
  rm -f "$mark"
fi
if dpkg-query -W -f='${Status}' orvanta 2>/dev/null | grep -q 'installed\|unpacked\|half'; then
  skip "a package named orvanta is installed here; the test would replace it"
fi

scratch=$(mktemp -d /tmp/orvanta-package-XXXXXX)
installed=0
cleanup() {
  if [ $installed -eq 1 ]; then
    dpkg --purge orvanta >/dev/null 2>&1 || echo "WARNING: dpkg --purge orvanta failed" >&2
    rm -f "$mark"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# dpkg waits for nobody: retry while another dpkg or apt holds its lock.
dpkg_locked() {
  local tries=0
  while ! "$@" >"$scratch/dpkg.out" 2>&1; do
    if grep -q 'lock' "$scratch/dpkg.out" && [ $tries -lt 60 ]; then
      tries=$((tries + 1))
      sleep 2
      continue
    fi
    cat "$scratch/dpkg.out" >&2
    return 1
  done
}

step() { echo "== $*"; }

step "build the package"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.out" 2>&1 ||
  { cat "$scratch/cpack.out" >&2; fail "cpack"; }
# The package's version is the program's with the package's own revision after a dash.
deb=$(ls "$scratch"/out/orvanta_"$version"-[0-9]*_*.deb 2>/dev/null) ||
  fail "no orvanta_${version}-REVISION_*.deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libcap2-bin qt6-qpa-plugins libpcap0.8 libqt6widgets6 libc6; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed"
done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#' | grep -v '/$' >"$scratch/files"
[ -s "$scratch/files" ] || fail "the package holds no files"
for doc in copyright changelog.Debian.gz; do
  grep -qx "/usr/share/doc/orvanta/$doc" "$scratch/files" || fail "the package lacks $doc"
done
description=$(dpkg-deb -f "$deb" Description)
for word in IPv6 HLS DASH Range orvanta-cli; do
  [[ "$description" == *"$word"* ]] || fail "the description does not mention $word"
done

step "lintian"
# Debian's own checks of the package: no error (warnings and notes are printed, not fatal).
lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.out" 2>&1 ||
  { cat "$scratch/lintian.out" >&2; fail "lintian found errors"; }
cat "$scratch/lintian.out"

step "install it"
installed=1
touch "$mark"
dpkg_locked dpkg -i "$deb" || fail "dpkg -i"
cat "$scratch/dpkg.out"
grep -q "/usr/bin/orvanta may now capture without root (capability cap_net_raw=ep set)" \
  "$scratch/dpkg.out" || fail "postinst did not say that it set the capability"
while read -r file; do
  [ -e "$file" ] || fail "$file is not installed"
done <"$scratch/files"

step "run the installed programs"
[ "$(/usr/bin/orvanta --version)" = "orvanta $version" ] || fail "orvanta --version"
[ "$(/usr/bin/orvanta-cli --version)" = "orvanta-cli $version" ] || fail "orvanta-cli --version"
for program in /usr/bin/orvanta /usr/bin/orvanta-cli; do
  caps=$(getcap "$program")
  echo "$caps"
  [[ "$caps" == *"cap_net_raw=ep"* ]] || fail "getcap $program: '$caps'"
done

step "an ordinary user: capture without root, files in the XDG folders"
home="$scratch/home"
chmod 755 "$scratch"  # nobody passes through to the home folder
mkdir -p "$home"
chown nobody: "$home"
as_nobody() {
  env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
}
as_nobody /usr/bin/orvanta-cli capture --address 127.0.0.1 --seconds 1 --folder "$home/Files" \
  >"$scratch/capture.out" 2>&1 || { cat "$scratch/capture.out" >&2; fail "capture as nobody"; }
cat "$scratch/capture.out"
as_nobody /usr/bin/orvanta /savelangfile >"$scratch/lang.out" 2>&1 ||
  { cat "$scratch/lang.out" >&2; fail "orvanta /savelangfile without a display"; }
grep -q '^\[strings\]' "$home/.config/orvanta/orvanta_lng.ini" ||
  fail "the language file is not in ~/.config/orvanta"
grep -q "into the language file $home/.config/orvanta/orvanta_lng.ini" "$scratch/lang.out" &&
  grep -q "in place of the installed language file /usr/share/orvanta/english_lng.ini" \
    "$scratch/lang.out" || { cat "$scratch/lang.out" >&2; fail "/savelangfile did not say what it did"; }
as_nobody /usr/bin/orvanta --help >"$scratch/help.out" 2>&1 || fail "orvanta --help"
grep -q "^Usage: orvanta" "$scratch/help.out" || fail "orvanta --help printed no usage"

step "render the manual pages"
for page in orvanta orvanta-cli; do
  file=/usr/share/man/man1/$page.1.gz
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" >"$scratch/$page.txt" 2>"$scratch/$page.err" ||
    fail "man -l $file"
  [ ! -s "$scratch/$page.err" ] || { cat "$scratch/$page.err" >&2; fail "man warnings for $page"; }
  grep -q "^NAME" "$scratch/$page.txt" && grep -q "cap_net_raw=ep" "$scratch/$page.txt" ||
    fail "$page(1) lacks its NAME or the capability"
  for word in IPv6 HLS DASH Range .orvanta.lock; do
    grep -q -- "$word" "$scratch/$page.txt" || fail "$page(1) does not mention $word"
  done
done

step "validate the desktop entry"
desktop-file-validate /usr/share/applications/orvanta.desktop || fail "desktop-file-validate"
[ -s /usr/share/icons/hicolor/64x64/apps/orvanta.png ] || fail "no icon"

step "remove and purge"
dpkg_locked dpkg -r orvanta || fail "dpkg -r"
for program in /usr/bin/orvanta /usr/bin/orvanta-cli; do
  [ ! -e "$program" ] || fail "$program is still there after dpkg -r"
done
dpkg_locked dpkg --purge orvanta || fail "dpkg --purge"
installed=0
rm -f "$mark"
if dpkg-query -W -f='${Status}' orvanta 2>/dev/null | grep -q 'installed\|config-files'; then
  fail "dpkg still knows orvanta"
fi
while read -r file; do
  [ ! -e "$file" ] || fail "$file is left behind"
done <"$scratch/files"
for folder in /usr/share/orvanta /usr/share/doc/orvanta; do
  [ ! -e "$folder" ] || fail "$folder is left behind"
done
echo "PASSED"
