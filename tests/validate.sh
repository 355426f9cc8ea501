#!/usr/bin/env bash
# Runs the checker that desktops, software centres or man-db apply to one of zoomlet's data
# files. Anything a checker says fails the test, hints and warnings included: the checkers
# exit 0 on most of what they print, and users meet every one of those faults.
# Usage: validate.sh desktop|metainfo|man FILE, or validate.sh tree DIR: an installed tree
# as software centres read it (its exit status says, its report goes to stderr)
set -u
kind=$1
file=$2
out=$(mktemp)
trap 'rm -rf "$out" "$out.xml" "$out.tree" "$out.yaml"' EXIT

# AppStream before 1.0 (Debian 12 has 0.16) names the developer only in developer_name, which
# 1.0 deprecates for the developer block: its checker reads a metainfo file with the block
# written the old way, and no other change.
old_appstream() {
    appstreamcli --version | grep -q 'version: 0\.'
}
as_old_appstream() {
    perl -0pe 's|<developer id="[^"]*">\s*<name>([^<]*)</name>\s*</developer>|<developer_name>$1</developer_name>|' \
        "$1" >"$2"
}

case "$kind" in
desktop)
    desktop-file-validate "$file" >"$out" 2>&1
    ;;
metainfo)
    checked=$file
    if old_appstream; then
        as_old_appstream "$file" "$out.xml"
        checked=$out.xml
    fi
    # Read from its YAML report, whose keys no locale translates: each issue is an entry
    # with a tag, pedantic hints included, and the verdict is "Passed". A clean file gives
    # no entry (AppStream 0.16 prints nothing at all for it).
    appstreamcli validate --no-net --pedantic --strict --format=yaml "$checked" >"$out.yaml" 2>&1
    status=$?
    if [ "$status" -ne 0 ] || grep -q '^- tag:' "$out.yaml" || grep -q '^Passed: no' "$out.yaml"; then
        cat "$out.yaml" >"$out"
        [ "$status" -eq 0 ] || echo "appstreamcli exited with $status" >>"$out"
    fi
    rm -f "$out.yaml"
    ;;
tree)
    checked=$file
    if old_appstream; then
        cp -a "$file" "$out.tree"
        for metainfo in "$out.tree"/usr/share/metainfo/*.xml; do
            as_old_appstream "$metainfo" "$out.xml" && mv "$out.xml" "$metainfo"
        done
        checked=$out.tree
    fi
    appstreamcli validate-tree --no-net --pedantic --strict "$checked" >"$out" 2>&1 \
        || echo "appstreamcli exited with $?" >>"$out"
    # Its report is that of a tree that passes too.
    grep -q '^appstreamcli exited' "$out" || : >"$out"
    ;;
man)
    # lexgrog reads the NAME section as whatis and apropos do; man renders it for an
    # 80-column terminal with every groff warning on (troff's -ww), which go to stderr.
    # Unfilled lines (examples) are never broken, so their width is checked apart.
    lexgrog "$file" >/dev/null 2>"$out" || echo "lexgrog cannot read the NAME section" >>"$out"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$file" 2>>"$out" >"$out.page" \
        || echo "man cannot render $file" >>"$out"
    width=$(LC_ALL=C.UTF-8 wc --max-line-length <"$out.page")
    [ "$width" -le 80 ] || echo "a rendered line is $width columns wide" >>"$out"
    rm -f "$out.page"
    ;;
*)
    echo "validate.sh: unknown kind $kind" >&2
    exit 2
    ;;
esac

if [ -s "$out" ]; then
    echo "$file:" >&2
    cat "$out" >&2
    exit 1
fi
