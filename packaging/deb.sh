#!/usr/bin/env bash
# Builds the Debian package of the program from a build of it.
#   packaging/deb.sh TOLMBAY PANEL OUTDIR
# TOLMBAY is the built executable (it carries its payload), PANEL the panel
# program it carries (it is extracted at run time, so its libraries are the
# package's too). Prints the path of the .deb it wrote.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$1 panel=$2 out=$3
id=com.tolmvps.Tolmbay
version=1.7.0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
umask 022

install -d "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/applications" \
  "$root/usr/share/metainfo" "$root/usr/share/icons/hicolor/scalable/apps" \
  "$root/usr/share/doc/tolmbay" "$root/usr/share/man/man1"
# Debug information stays in the build; the payload is part of the program.
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  -o "$root/usr/bin/tolmbay" "$exe"
chmod 0755 "$root/usr/bin/tolmbay"
install -m 0644 "$here/$id.desktop" "$root/usr/share/applications/$id.desktop"
install -m 0644 "$here/$id.metainfo.xml" "$root/usr/share/metainfo/$id.metainfo.xml"
install -m 0644 "$here/../src/embedded/tolmbay.svg" \
  "$root/usr/share/icons/hicolor/scalable/apps/$id.svg"
install -m 0644 "$here/copyright" "$root/usr/share/doc/tolmbay/copyright"
gzip -9n <"$here/tolmbay.1" >"$root/usr/share/man/man1/tolmbay.1.gz"
chmod 0644 "$root/usr/share/man/man1/tolmbay.1.gz"
printf 'tolmbay (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "Tolmbay <desktop@tolmbay.invalid>" \
  "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(date +%s)}")" |
  gzip -9n >"$root/usr/share/doc/tolmbay/changelog.gz"
chmod 0644 "$root/usr/share/doc/tolmbay/changelog.gz"

# The libraries of the program and of the panel it runs, as dpkg knows them.
mkdir -p "$work/src/debian"
printf 'Source: tolmbay\n\nPackage: tolmbay\nArchitecture: any\n' >"$work/src/debian/control"
cp "$panel" "$work/src/tolmvps"
# (They are analysed outside an installed package's tree, which it warns of.)
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O -e "$root/usr/bin/tolmbay" -e tolmvps \
  2> >(grep -v 'should already be installed' >&2) | sed -n 's/^shlibs:Depends=//p')
if [ -z "$shlibs" ]; then
  echo "deb.sh: dpkg-shlibdeps found none of the program's libraries" >&2
  exit 1
fi
# What it starts or loads by name: ssh, the file manager, the SVG loader of
# the icon, fonts for Chinese text.
depends="$shlibs, openssh-client, xdg-utils, librsvg2-common, fonts-noto-cjk"

size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: tolmbay
Version: $version
Architecture: $(dpkg --print-architecture)
Maintainer: Tolmbay <desktop@tolmbay.invalid>
Installed-Size: $size
Depends: $depends
Recommends: chromium | google-chrome-stable, gnome-keyring
Section: net
Priority: optional
Description: desktop program of a self-hosted server panel
 Tolmbay 桌面版 hosts the panel for a few VPSes in a desktop window: the
 built-in panel on this computer, a panel on a server through an SSH
 tunnel, or a panel at a direct address.
 .
 It adds servers over SSH (host key, key pair, SSH configuration, with an
 undo on failure) and pins Chrome profiles to verified exits on the user's
 servers (split routing).
CONTROL
find "$root" -type d -exec chmod 0755 {} +

mkdir -p "$out"
deb="$out/tolmbay_${version}_$(dpkg --print-architecture).deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
