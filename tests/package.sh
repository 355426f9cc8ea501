#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a scratch root and checks
# it as a user's system would meet it: its name and dependencies, the files that menus,
# software centres and man look for, and the installed program starting from its desktop
# entry on an X server of its own (xvfb-run.sh) and quitting cleanly.
# Usage: package.sh BUILD_DIR VERSION APP_ID XVFB_RUN
set -u

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

# Run on the test's X server: PATH and XDG_DATA_DIRS lead into the scratch root, as they
# lead into /usr on a system with the package installed.
if [ "${1:-}" = --on-display ]; then
    exec_line=$2
    wm_class=$3
    program=$(command -v "${exec_line%% *}") || fail "Exec=$exec_line is not on PATH"
    $exec_line &
    pid=$!
    window=
    for _ in $(seq 200); do
        window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || fail "$program ended before it showed a window"
        sleep 0.1
    done
    [ -n "$window" ] || fail "$program showed no window"
    # Desktops match the window to its entry by class, and show the icon it names.
    xprop -id "$window" WM_CLASS | grep -q "\"$wm_class\"\$" \
        || fail "window class is not StartupWMClass=$wm_class: $(xprop -id "$window" WM_CLASS)"
    xprop -id "$window" _NET_WM_ICON | grep -q '^_NET_WM_ICON(CARDINAL) = ' \
        || fail "the window has no icon: the icon theme holds none of the entry's name"
    # Quit is the right-most control, in the top row of the window.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" $((WIDTH - 6)) 12 click 1
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "Quit did not end $program"; }
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "$program exited with status $status after Quit"
    exit 0
fi

build=$1
version=$2
app_id=$3
xvfb_run=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

arch=$(dpkg --print-architecture)
deb=$scratch/zoomlet_${version}_${arch}.deb
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
[ -f "$deb" ] || fail "cpack wrote no $(basename "$deb"): $(ls "$scratch")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zoomlet ] || fail "package name is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version is $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "package architecture is $(field Architecture)"

# Every dependency is a package of this system, installed at a version that satisfies it;
# then apt itself, which `apt install ./zoomlet_*.deb` runs, must find the whole set.
depends=$(field Depends)
case "$depends" in *libqt6widgets6*) ;; *) fail "Depends does not name Qt: $depends" ;; esac
case "$depends" in *libwayland-client0*) ;; *) fail "Depends does not name libwayland-client: $depends" ;; esac
IFS=',' read -r -a clauses <<<"$depends"
for clause in "${clauses[@]}"; do
    satisfied=
    IFS='|' read -r -a alternatives <<<"$clause"
    for alternative in "${alternatives[@]}"; do
        read -r name relation wanted <<<"$(tr -d '()' <<<"$alternative")"
        installed=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null) || continue
        case "$installed" in "install ok installed "*) ;; *) continue ;; esac
        if [ -z "${relation:-}" ] \
            || dpkg --compare-versions "${installed##* }" "$relation" "$wanted"; then
            satisfied=yes
            break
        fi
    done
    [ -n "$satisfied" ] || fail "dependency '${clause# }' is not installed here"
done
apt-get install --simulate --quiet "$deb" >"$scratch/apt.log" 2>&1 \
    || { cat "$scratch/apt.log" >&2; fail "apt cannot install the package"; }

root=$scratch/root
dpkg-deb --extract "$deb" "$root" || fail "the package does not unpack"
share=$root/usr/share
expected=(
    usr/bin/zoomlet
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    usr/share/man/man1/zoomlet.1.gz
    usr/share/doc/zoomlet/copyright
    usr/share/doc/zoomlet/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x$size/apps/$app_id.png")
done
for path in "${expected[@]}"; do
    [ -s "$root/$path" ] || fail "the package holds no $path"
done
[ -x "$root/usr/bin/zoomlet" ] || fail "usr/bin/zoomlet is not executable"
for png in "$share"/icons/hicolor/*x*/apps/"$app_id".png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file --brief "$png" | grep -q "^PNG image data, ${size%x*} x ${size#*x}," \
        || fail "${png#"$root"/} is not a $size PNG: $(file --brief "$png")"
done
gzip --test "$share/man/man1/zoomlet.1.gz" || fail "the man page is not gzip'd"
gzip --test "$share/doc/zoomlet/changelog.gz" || fail "the changelog is not gzip'd"
dpkg-deb --contents "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit bad }' \
    || fail "files in the package are not owned by root"

# The entry names what the package holds; the software centre's view of the tree agrees.
entry=$share/applications/$app_id.desktop
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Icon)" = "$app_id" ] || fail "Icon=$(key Icon) is not the application id"
# Software centres show the newest release, man the version in its footer.
release=$(grep -o -m 1 '<release version="[^"]*"' "$share/metainfo/$app_id.metainfo.xml")
[ "$release" = "<release version=\"$version\"" ] \
    || fail "the metainfo's newest release is ${release#*=}, not $version"
zcat "$share/man/man1/zoomlet.1.gz" | grep -q "^\.TH ZOOMLET 1 [^ ]* \"Zoomlet $version\"" \
    || fail "the man page is not of version $version"
# The changelog's newest entry is this version's, as dpkg-parsechangelog reads it.
newest=$(zcat "$share/doc/zoomlet/changelog.gz" | head -n 1)
case "$newest" in
    "zoomlet ($version) "*) ;;
    *) fail "the changelog's newest entry is not of version $version: $newest" ;;
esac
"$(dirname "$0")/validate.sh" tree "$root" || fail "the installed tree does not validate"

# Debian's own checker finds no error in the package (warnings and notes are left to read).
command -v lintian >/dev/null || fail "lintian is not installed"
lintian "$deb" >"$scratch/lintian.log" 2>&1
status=$?
grep '^E: ' "$scratch/lintian.log" >&2 && fail "lintian reports errors in the package"
[ "$status" -eq 0 ] \
    || { cat "$scratch/lintian.log" >&2; fail "lintian could not check the package ($status)"; }

"$xvfb_run" --env "PATH=$root/usr/bin:$PATH" --env "XDG_DATA_DIRS=$share:/usr/share" \
    bash "$0" --on-display "$(key Exec)" "$(key StartupWMClass)"
