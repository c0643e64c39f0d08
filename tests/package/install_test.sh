#!/usr/bin/env bash
# The Debian package as a user gets it: built with cpack from the build
# folder, unpacked into a throwaway root, its layout, metadata, manual pages
# and completion checked, and the installed tovalin-cli run on real media.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. The package and its dependencies: Debian's own packages, ffmpeg among them.
(cd "$work" && cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/pkg/tovalin_*.deb)
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for dep in ffmpeg libgtk-3-0 libwebkit2gtk-4.1-0 libc6; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "the package does not depend on $dep"
done
dpkg-deb --field "$deb" Package | grep -qx tovalin || fail "package name"

# 2. Unpacked: the native layout.
root=$work/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr
tag=$(ls "$usr/share/tovalin/ffmpeg")
for f in bin/tovalin bin/tovalin-cli \
  share/applications/io.tovalin.Tovalin.desktop \
  share/metainfo/io.tovalin.Tovalin.metainfo.xml \
  share/icons/hicolor/scalable/apps/io.tovalin.Tovalin.svg \
  share/icons/hicolor/48x48/apps/io.tovalin.Tovalin.png \
  share/icons/hicolor/256x256/apps/io.tovalin.Tovalin.png \
  share/man/man1/tovalin.1.gz share/man/man1/tovalin-cli.1.gz \
  share/bash-completion/completions/tovalin-cli \
  "share/tovalin/ffmpeg/$tag/ffmpeg" "share/tovalin/ffmpeg/$tag/ffprobe"; do
  [[ -e $usr/$f || -L $usr/$f ]] || fail "missing $f"
done
[[ $(readlink "$usr/share/tovalin/ffmpeg/$tag/ffmpeg") == /usr/bin/ffmpeg ]] || fail "ffmpeg is not Debian's"
file "$usr/share/icons/hicolor/48x48/apps/io.tovalin.Tovalin.png" | grep -q "48 x 48" || fail "48x48 icon size"

# 3. The validators.
desktop-file-validate "$usr/share/applications/io.tovalin.Tovalin.desktop" || fail "desktop-file-validate"
grep -q '^Exec=tovalin %F$' "$usr/share/applications/io.tovalin.Tovalin.desktop" || fail "Exec line"
grep -q '^MimeType=.*video/mp4;.*audio/mpeg;' "$usr/share/applications/io.tovalin.Tovalin.desktop" || fail "MIME types"
appstreamcli validate --no-net "$usr/share/metainfo/io.tovalin.Tovalin.metainfo.xml" || fail "appstreamcli validate"

# 4. The manual pages, made from the programs' own help.
zcat "$usr/share/man/man1/tovalin-cli.1.gz" | grep -q 'split\\-silence' || fail "tovalin-cli page lacks split-silence"
zcat "$usr/share/man/man1/tovalin-cli.1.gz" | grep -q '^\.SH "EXIT STATUS"' || fail "tovalin-cli page lacks EXIT STATUS"
zcat "$usr/share/man/man1/tovalin.1.gz" | grep -q 'merge list' || fail "tovalin page"
man -l "$usr/share/man/man1/tovalin-cli.1.gz" >/dev/null 2>"$work/man.err" || fail "man cannot render the page"

# 5. Completion: subcommands, options, --mode values, media files.
mkdir -p "$work/media"
touch "$work/media/a.mp4" "$work/media/b.txt"
complete_words() { # WORD... (the last one is being completed)
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _tovalin_cli tovalin-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$usr/share/bash-completion/completions/tovalin-cli" "$@"
}
[[ $(complete_words tovalin-cli split) == $'split-chapters\nsplit-silence\nsplit-size\nsplit-time' ]] || fail "subcommands: $(complete_words tovalin-cli split)"
[[ $(complete_words tovalin-cli split-time a.mp4 --mode '') == $'compatible\nexact\nfast' ]] || fail "split --mode values"
[[ $(complete_words tovalin-cli merge a.mp4 --mode '') == $'compatible\nfast' ]] || fail "--mode values"
complete_words tovalin-cli split-time --se | grep -qx -- --seconds || fail "options"
(cd "$work/media" && [[ $(complete_words tovalin-cli probe '') == a.mp4 ]]) || fail "media files: $(cd "$work/media" && complete_words tovalin-cli probe '')"

# 6. The installed programs work: help without a display, a probe and a split
#    with the FFmpeg found under the installation's own data folder.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
"$usr/bin/tovalin" --version | grep -qx "Tovalin [0-9.]*" || fail "tovalin --version"
"$usr/bin/tovalin-cli" --version | grep -qx "tovalin-cli [0-9.]*" || fail "tovalin-cli --version"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=duration=4:size=160x120:rate=25 \
  -f lavfi -i sine=duration=4 -shortest -c:v libx264 -g 25 -c:a aac "$work/media/clip.mp4"
"$usr/bin/tovalin-cli" probe "$work/media/clip.mp4" | grep -q '"kind": "video"' || fail "installed probe"
"$usr/bin/tovalin-cli" split-time "$work/media/clip.mp4" --seconds 2 --quiet || fail "installed split"
[[ $(ls "$work/media/clip_parts" | wc -l) -eq 2 ]] || fail "split parts: $(ls "$work/media/clip_parts")"
echo "package test passed: $(basename "$deb")"
