#!/usr/bin/env bash
# The Debian package as a user gets it: the desktop entry and the metainfo
# pass their validators; CPack builds the package (into a temporary folder);
# it holds exactly the expected files, with the run-time libraries found by
# dpkg-shlibdeps; the unpacked programs run; the manual pages and the bash
# completion work; lintian finds no error.
#   packaging.sh BUILD_DIR VERSION CORPUS_DIR SANITIZED
set -u
build=$1 version=$2 corpus=$3 sanitized=$4

case $sanitized in
    ON | on | TRUE | true | 1 | YES | yes)
        echo "a sanitizer build is never packaged: the package is checked in the normal build"
        exit 77 ;;
esac

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli lintian help2man; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/install-deps installs it): skipping"
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Build the package.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" > "$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
deb=$tmp/package/quillon-photo-repair_${version}_amd64.deb
[ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ] || deb=$(ls "$tmp"/package/quillon-photo-repair_"${version}"_*.deb)
[ -f "$deb" ] || { ls "$tmp/package"; echo "FAIL: no package named quillon-photo-repair_${version}_<arch>.deb"; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Its control fields.
control=$(dpkg-deb -f "$deb")
grep -qx "Package: quillon-photo-repair" <<<"$control" || fail "package name"
grep -qx "Version: $version" <<<"$control" || fail "version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt5widgets5 libqt5core5a libopencv-core libspng0 libtiff6 libwebp7 libopenjp2-7 libc6; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
# Every format through its own library: OpenCV's image reading is not pulled in.
! grep -q "libopencv-imgcodecs" <<<"$depends" || fail "Depends still names libopencv-imgcodecs: $depends"

# Its file list: exactly these, plus whatever the manual brings along.
root=$tmp/root
dpkg-deb -x "$deb" "$root"
icon=app.quillon.PhotoRepair.png
expected=$(sort <<EOF_LIST
usr/bin/quillon-photo-repair
usr/bin/quillon-repair
usr/libexec/quillon/quillon-repair-process
usr/share/applications/app.quillon.PhotoRepair.desktop
usr/share/bash-completion/completions/quillon-repair
usr/share/doc/quillon-photo-repair/README.md
usr/share/doc/quillon-photo-repair/changelog.gz
usr/share/doc/quillon-photo-repair/copyright
usr/share/doc/quillon-photo-repair/examples/quillon-repair-array.sbatch
usr/share/icons/hicolor/16x16/apps/$icon
usr/share/icons/hicolor/22x22/apps/$icon
usr/share/icons/hicolor/24x24/apps/$icon
usr/share/icons/hicolor/32x32/apps/$icon
usr/share/icons/hicolor/48x48/apps/$icon
usr/share/icons/hicolor/64x64/apps/$icon
usr/share/icons/hicolor/128x128/apps/$icon
usr/share/icons/hicolor/256x256/apps/$icon
usr/share/icons/hicolor/512x512/apps/$icon
usr/share/man/man1/quillon-photo-repair.1.gz
usr/share/man/man1/quillon-repair.1.gz
usr/share/metainfo/app.quillon.PhotoRepair.metainfo.xml
usr/share/quillon-photo-repair/manual/user-manual.html
EOF_LIST
)
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' |
         grep -v '^usr/share/quillon-photo-repair/manual/' | sort;
         [ -f "$root/usr/share/quillon-photo-repair/manual/user-manual.html" ] &&
             echo usr/share/quillon-photo-repair/manual/user-manual.html)
actual=$(sort <<<"$actual")
if [ "$actual" != "$expected" ]; then
    fail "file list differs (< expected, > in the package):"
    diff <(echo "$expected") <(echo "$actual")
fi
for size in 16 22 24 32 48 64 128 256 512; do
    got=$(LC_ALL=C file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon" 2>/dev/null)
    grep -q "PNG image data, $size x $size" <<<"$got" || fail "icon ${size}x${size}: $got"
done

# Desktop entry and metainfo, as installed.
desktop=$root/usr/share/applications/app.quillon.PhotoRepair.desktop
metainfo=$root/usr/share/metainfo/app.quillon.PhotoRepair.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -qx 'Exec=quillon-photo-repair %F' "$desktop" || fail "the desktop entry does not pass the files (%F)"
for type in image/jpeg image/heif image/heic image/x-canon-cr2 image/x-nikon-nef image/x-sony-arw \
            image/x-olympus-orf image/x-panasonic-rw2 image/x-adobe-dng; do
    grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry lacks $type"
done
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not $version"

# The tool starts in milliseconds: it links no codec library (its repair
# processes, quillon-repair-process, hold them).
codecs=$(readelf -d "$root/usr/bin/quillon-repair" | grep -E 'NEEDED.*(jpeg|heif|de265|raw|png|tiff|webp|openjp2|exiv2)')
[ -z "$codecs" ] || fail "quillon-repair links codec libraries: $codecs"

# The unpacked programs run from where the package puts them.
first_line=$("$root/usr/bin/quillon-repair" --version | head -n 1)
[ "$first_line" = "quillon-repair $version" ] || fail "--version says '$first_line'"
photo=$corpus/jpeg/DSCN0010.jpg
if [ -f "$photo" ]; then
    report=$("$root/usr/bin/quillon-repair" --json --output "$tmp/out" "$photo")
    echo "$report"
    grep -q '"ok":true' <<<"$report" || fail "the unpacked quillon-repair did not repair $photo"
    [ -s "$tmp/out/DSCN0010_repaired.jpg" ] || fail "no $tmp/out/DSCN0010_repaired.jpg"
else
    echo "corpus photo $photo absent: the repair run is skipped"
fi
# The desktop program starts (it would exit at once if a library were missing).
QT_QPA_PLATFORM=offscreen timeout 6 "$root/usr/bin/quillon-photo-repair" > "$tmp/gui.log" 2>&1
status=$?
[ $status -eq 124 ] || { cat "$tmp/gui.log"; fail "the unpacked desktop program ended with $status"; }

# Manual pages: the one help2man made carries the options and the version.
man_cli=$(zcat "$root/usr/share/man/man1/quillon-repair.1.gz")
grep -q '^\.TH QUILLON-REPAIR "1" .*"quillon-repair '"$version"'"' <<<"$man_cli" || fail "quillon-repair(1) title line"
for section in SYNOPSIS DESCRIPTION OPTIONS EXAMPLES '"REPORTING BUGS"' '"SEE ALSO"'; do
    grep -q "^\.SH $section" <<<"$man_cli" || fail "quillon-repair(1) lacks $section"
done
grep -qF '\fB\-\-output\fR=' <<<"$man_cli" || fail "quillon-repair(1) lacks --output"
zcat "$root/usr/share/man/man1/quillon-photo-repair.1.gz" | grep -q "quillon-photo-repair $version" ||
    fail "quillon-photo-repair(1) version"

# Bash completion: options from --help, the formats, photo files by suffix.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    mkdir -p "$tmp/photos/folder"
    touch "$tmp/photos/a.jpg" "$tmp/photos/b.CR2" "$tmp/photos/notes.txt"
    completions=$(cd "$tmp/photos" && PATH="$root/usr/bin:$PATH" bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        complete_words() {
            COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
            COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
            _quillon_repair quillon-repair "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            printf "%s " $(printf "%s\n" "${COMPREPLY[@]}" | sort); echo
        }
        complete_words quillon-repair --
        complete_words quillon-repair --format ""
        complete_words quillon-repair ""' _ "$root/usr/share/bash-completion/completions/quillon-repair")
    echo "$completions"
    options=$(sed -n 1p <<<"$completions") formats=$(sed -n 2p <<<"$completions") files=$(sed -n 3p <<<"$completions")
    for option in --output= --format= --json --help --version; do
        grep -q -- "$option" <<<"$options" || fail "completion lacks $option"
    done
    [ "$formats" = "bmp jpg png tiff " ] || fail "completed formats: $formats"
    [ "$files" = "a.jpg b.CR2 folder " ] || fail "completed files: $files"
else
    echo "bash-completion is not installed: the completion check is skipped"
fi

# lintian: no errors (warnings and notes are printed).
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors"

[ $failures -eq 0 ] && echo "package checks passed"
[ $failures -eq 0 ]
