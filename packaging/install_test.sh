#!/usr/bin/env bash
# Installs a build into a temporary root under /usr, as the package lays it out, and checks that
# the desktop entry's program and icon are where it says, that the README, the pages of docs/
# and the manual came along with every picture and page their links lead to, and that the
# console answers need no display.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr

[[ $(ls "$usr/bin" | tr '\n' ' ') == "qrdsim qrdtool " ]] ||
  fail "bin holds '$(ls "$usr/bin" | tr '\n' ' ')', not qrdsim and qrdtool alone"

entry=$usr/share/applications/qrdtool.desktop
[[ -f $entry ]] || fail "no desktop entry in share/applications"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
key() { sed -n "s/^$1=//p" "$entry" | head -n 1; }

command=$(key Exec)
command=${command%% *}
case $command in
  /*) program=$root$command ;;
  *) program=$usr/bin/$command ;;
esac
[[ -x $program ]] || fail "Exec=$command is no installed program"

icon=$(key Icon)
[[ -n $icon && $icon != */* ]] || fail "Icon='$icon' is not a theme icon name"
svg=$usr/share/icons/hicolor/scalable/apps/$icon.svg
[[ -f $svg ]] || fail "Icon=$icon: no $svg"
grep -q '<svg' "$svg" || fail "$svg is no SVG"

[[ $(key Categories) == "Utility;Development;" ]] || fail "Categories=$(key Categories)"
key Name | LC_ALL=C.UTF-8 grep -qP '\p{Han}' || fail "Name=$(key Name) is not Chinese"
[[ $(key Comment) =~ ^[[:print:]]+$ ]] || fail "Comment=$(key Comment) is not plain English text"

doc=$usr/share/doc/qrdtool
[[ -s $doc/README.md ]] || fail "no README in share/doc/qrdtool"
grep -q '^License: GPL-3.0-or-later$' "$doc/copyright" 2>/dev/null ||
  fail "share/doc/qrdtool/copyright does not name GPL-3.0-or-later"
grep -q 'GNU GENERAL PUBLIC LICENSE' "$doc/LICENSE" 2>/dev/null ||
  fail "share/doc/qrdtool/LICENSE is not the GPL text"
for picture in $(grep -o 'docs/[A-Za-z0-9_-]*\.png' "$doc/README.md" | sort -u); do
  [[ -s $doc/$picture ]] || fail "the README shows $picture, which was not installed"
done

[[ -s $doc/manual/index.md && -s $doc/manual/troubleshooting.md ]] ||
  fail "no user manual in share/doc/qrdtool/manual"
for page in "$(dirname "$0")"/../docs/*.md; do
  [[ -s $doc/docs/$(basename "$page") ]] || fail "docs/$(basename "$page") was not installed"
done
# The links test of the source tree, run on the installed copy: it names each broken link.
links=$build/tests/docs_links_test
[[ -x $links ]] || fail "no $links to check the installed documentation's links with"
QRD_DOCS_ROOT=$doc "$links" --gtest_brief=1 --gtest_filter='DocLinks.EveryLink*:DocLinks.TheReadme*' >&2 ||
  fail "a link of the installed documentation leads nowhere (above)"
for page in "$doc"/manual/*.md; do
  for picture in $(grep -o '](\.\./[A-Za-z0-9_-]*\.png)' "$page" | sed 's/^](//; s/)$//' | sort -u); do
    [[ -s $doc/manual/$picture ]] || fail "$(basename "$page") shows $picture, which was not installed"
  done
done

# No display, no platform: an answer that made a window would fail here.
out=$(env -i PATH=/usr/bin:/bin "$program" --version) || fail "qrdtool --version failed"
[[ $out == "qrdtool $version" ]] || fail "qrdtool --version said '$out'"
out=$(env -i PATH=/usr/bin:/bin "$usr/bin/qrdsim" --help </dev/null) || fail "qrdsim --help failed"
[[ $out == "usage: qrdsim "* ]] || fail "qrdsim --help said '$out'"

echo "install test: $(cd "$root" && find . -type f | wc -l) files under $root/usr, entry and icon resolve"
