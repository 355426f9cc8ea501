#!/usr/bin/env bash
# Runs the whole suite, both builds, in a Debian 13 (trixie) chroot: the Qt, compositors and
# portal that most users have. Needs root and debootstrap (installed when missing). The
# chroot is made once, from the mirror that this machine's apt uses, and kept between runs
# in ZOOMLET_DEBIAN13_ROOT (default /var/cache/zoomlet/trixie-chroot); each run copies this
# tree into it and runs scripts/test.sh there, which installs what is missing. Arguments go
# to ctest, as with scripts/test.sh.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
root=${ZOOMLET_DEBIAN13_ROOT:-/var/cache/zoomlet/trixie-chroot}
suite=trixie

fail() {
    echo "test-debian13.sh: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root, to make the chroot and to mount into it"
# In a mount namespace of its own: the chroot's mounts are seen nowhere else, and go with it
# however it ends.
if [ "${ZOOMLET_DEBIAN13_MOUNTS:-}" != own ]; then
    ZOOMLET_DEBIAN13_MOUNTS=own exec unshare --mount --propagation slave -- bash "$0" "$@"
fi

# The first deb URI of this machine's own release, from either format of apt's sources.
host_mirror() {
    local codename file
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -r "$file" ] || continue
        awk -v c="$codename" '$1 == "deb" {
                i = 2; if ($i ~ /^\[/) while ($i !~ /\]$/) i++; if ($i ~ /^\[/ || $i ~ /\]$/) i++
                if ($(i + 1) == c) { print $i; exit }
            }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -r "$file" ] || continue
        # Stanzas are separated by blank lines; fields are "Name: value".
        awk -v c="$codename" 'function done() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " c " ") && uris != "") {
                    split(uris, u, " "); print u[1]; exit
                }
                types = suites = uris = ""
            }
            /^[ \t]*$/ { done(); next }
            /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
            /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
            /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
            END { done() }' "$file"
    done | head -n 1
}

mirror=$(host_mirror)
[ -n "$mirror" ] || fail "found no Debian mirror in /etc/apt/sources.list or sources.list.d"

mounts=()
cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount -l "${mounts[i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A chroot counts only once it is complete: it is made beside its place and moved there.
if [ ! -e "$root/.zoomlet-ready" ]; then
    . scripts/deps.sh
    install_missing "${debian13_packages[@]}"
    echo "test-debian13.sh: making the Debian 13 chroot in $root from $mirror" >&2
    rm -rf "$root.new"
    mkdir -p "$(dirname "$root")"
    debootstrap --variant=minbase "$suite" "$root.new" "$mirror" >"$root.new.log" 2>&1 || {
        tail -n 20 "$root.new.log" >&2
        fail "debootstrap could not make the chroot (log in $root.new.log)"
    }
    rm -rf "$root"
    mv "$root.new" "$root"
    touch "$root/.zoomlet-ready"
fi
# The same mirror as this machine's apt, whatever the chroot was made from.
echo "deb $mirror $suite main" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

bind() {
    mkdir -p "$root$1"
    mount --rbind "$1" "$root$1"
    mount --make-rslave "$root$1"
    mounts+=("$root$1")
}
# Nothing is bound onto the chroot's root: its root is no mount point, as in a chroot that
# anyone makes, and the test runners make their PID namespaces there as they can.
# The X servers' lock files and sockets are in /tmp: sharing it keeps the displays of the
# tests in here and out there apart.
for path in /proc /sys /dev /tmp; do
    bind "$path"
done

# This tree as it is now, committed or not, in place of the one from the last run.
src=/root/zoomlet
rm -rf "${root:?}$src"
mkdir -p "$root$src"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$top" ls-files -z --cached --others --exclude-standard \
        | (cd "$top" && tar --null -T - -cf - --ignore-failed-read 2>/dev/null) | tar -xf - -C "$root$src"
else
    tar -C "$top" --exclude=./build --exclude=./build-asan -cf - . | tar -xf - -C "$root$src"
fi

# A cached chroot is brought up to date; test.sh then installs what it lacks of deps.sh.
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    bash -c "apt-get update -q >/dev/null && apt-get -y -q dist-upgrade >/dev/null" \
    || fail "could not update the chroot's packages from $mirror"
echo "test-debian13.sh: Debian $(cat "$root/etc/debian_version") in $root" >&2
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb ${ZOOMLET_SANITIZE:+ZOOMLET_SANITIZE=$ZOOMLET_SANITIZE} \
    bash "$src/scripts/test.sh" "$@"
