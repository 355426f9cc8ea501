#!/usr/bin/env bash
# Each desktop family includes only its own files, the shared ones in capture/, and those of
# a lower family that it reuses: wlroots falls back to the X11 pointer grab, and the portal
# picks on KDE through wlroots' layer-shell surface. The window's files at the top of src/
# may include any family; no family includes the window's files or a higher family.
set -u
src=${1:?usage: layering.sh SRCDIR}
declare -A allowed=(
    [capture]="capture"
    [x11]="capture x11"
    [wlroots]="capture x11 wlroots"
    [portal]="capture wlroots portal"
)
status=0
for family in "${!allowed[@]}"; do
    for file in "$src/$family"/*.h "$src/$family"/*.cpp; do
        [ -e "$file" ] || continue
        while IFS= read -r header; do
            folder=${header%%/*}
            [ "$folder" = "$header" ] && folder=top
            case " ${allowed[$family]} " in
            *" $folder "*) ;;
            *)
                # Generated protocol headers and Qt's moc output live in the build tree.
                case "$header" in *-protocol.h | *.moc) continue ;; esac
                echo "${file#"$src"/} includes $header, outside what $family may use" >&2
                status=1
                ;;
            esac
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    done
done
[ "$status" -eq 0 ] && echo "layering: every include runs down the families"
exit "$status"
