# Sourced by the GNOME runners (mutter-run.sh, gnomeshell-run.sh): who the session runs as,
# since compositors refuse root. As root it is nobody; as anyone else, that user. Sets
# `user`, `group`, and `as_user`, the command prefix that runs a command as that user
# (empty when it is the caller).
if [ "$(id -u)" -eq 0 ]; then
    user=nobody
    as_user=(setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups)
else
    user=$(id -un)
    as_user=()
fi
group=$(id -gn "$user")
