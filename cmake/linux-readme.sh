#!/bin/sh
# Writes the Linux readme from its template, naming what the built binaries
# need of the system as the binaries themselves say: the newest glibc symbol
# version any of them binds to, and the libraries they link.
#   linux-readme.sh TEMPLATE OUTPUT VERSION ARCH MODULEDIR BINARY...
set -eu
template=$1 output=$2 version=$3 arch=$4 moduledir=$5
shift 5

glibc=$(objdump -T "$@" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/^GLIBC_//' | sort -uV | tail -n 1)
[ -n "$glibc" ] || { echo "linux-readme.sh: no glibc symbol versions in $*" >&2; exit 1; }
libraries=$(objdump -p "$@" | awk '$1 == "NEEDED" { print $2 }' | sort -u | paste -sd ' ' -)

sed -e "s|@VERSION@|$version|g" -e "s|@GLIBC@|$glibc|g" -e "s|@MODULEDIR@|$moduledir|g" \
  -e "s|@ARCH@|$arch|g" -e "s|@LIBRARIES@|$libraries|g" "$template" > "$output.tmp"
mv "$output.tmp" "$output"
