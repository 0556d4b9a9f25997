#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a copy of this source tree, so that neither
# the tree nor the folder above it collects build files:
#   tools/build-deb.sh [FOLDER]
# The .deb (and the .changes and .buildinfo beside it) land in FOLDER,
# build/deb by default. The build uses at most VURN_DEB_JOBS jobs (4).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$here/build/deb}
jobs=${VURN_DEB_JOBS:-4}
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)

mkdir -p "$out"
out=$(cd "$out" && pwd)
tree="$out/vurn-$version"
rm -rf "$tree"
rm -f "$out"/vurn_"$version"_* "$out"/vurn-dbgsym_"$version"_*
mkdir -p "$tree"
# Everything but build folders, an earlier in-tree package build and version
# control: what a release tarball holds.
tar -C "$here" --exclude=./build --exclude='./build-*' --exclude='./obj-*' --exclude=./.git --exclude=./.cache \
    --exclude=./debian/.debhelper --exclude=./debian/vurn --exclude=./debian/tmp --exclude=./debian/files \
    --exclude=./debian/debhelper-build-stamp --exclude='./debian/*.substvars' --exclude='./debian/*.debhelper.log' \
    -cf - . | tar -C "$tree" -xf -

cd "$tree"
DEB_BUILD_OPTIONS="parallel=$jobs nocheck ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -b -us -uc
echo "Built: $(ls "$out"/vurn_"$version"_*.deb)"
