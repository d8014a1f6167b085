#!/usr/bin/env bash
# quillon-repair --help and --version in the GNU form that help2man reads.
#   cli_gnu_help.sh QUILLON_REPAIR VERSION
set -u
tool=$1 version=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

help=$("$tool" --help) || fail "--help exit status $?"
echo "$help"
[ "$(head -n 1 <<<"$help")" = "Usage: quillon-repair [OPTION]... FILE..." ] || fail "usage line"
grep -qx "Options:" <<<"$help" || fail "no option list"
for option in "-o, --output=DIR" "-f, --format=FORMAT" "-q, --quality=N" "-j, --jobs=N" \
              "-h, --help  *Display this help and exit." "-v, --version  *Output version information and exit." \
              "--json" "--verbose"; do
    grep -q -- "^  $option" <<<"$help" || fail "option line '$option'"
done
# Every option line keeps its description in the same column.
described=$(sed -n '/^Options:/,/^$/p' <<<"$help" | grep '^  -' | awk '{ match($0, /[^ ]  +[A-Z]/); print RSTART + RLENGTH }' | sort -u)
[ "$(wc -l <<<"$described")" -eq 1 ] || fail "option descriptions are not aligned: $described"
grep -q '<' <<<"$(grep '^  -' <<<"$help" | cut -c1-24)" && fail "an option still shows <VALUE>"
grep -qx "Report bugs to: <https://.*>" <<<"$help" || fail "bug report line"
grep -qx "Quillon Photo Repair home page: <https://.*>" <<<"$help" || fail "home page line"
grep -qx "Exit status:" <<<"$help" || fail "exit status"
[ "$("$tool" --help-all)" = "$help" ] || fail "--help-all differs from --help"

version_text=$("$tool" --version) || fail "--version exit status $?"
echo "$version_text"
[ "$(sed -n 1p <<<"$version_text")" = "quillon-repair $version" ] || fail "version line"
grep -q "^Copyright (C) [0-9]\{4\} " <<<"$(sed -n 2p <<<"$version_text")" || fail "copyright line"
grep -q "^License" <<<"$version_text" || fail "licence line"

[ $failures -eq 0 ]
