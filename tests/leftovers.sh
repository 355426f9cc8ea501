#!/usr/bin/env bash
# After the tests: fails, naming them, if any process that a test started is still running,
# and ends them, so that none collect run after run. scripts/test.sh gives ctest a mark of
# its own in ZOOMLET_TEST_RUN, which every test and everything it starts inherits (the test
# runners pass it on through their cleared environments).
# Usage: leftovers.sh MARK
set -u
mark="ZOOMLET_TEST_RUN=$1"
left=()
for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    # This script's own processes do not carry the mark: it comes as an argument.
    content=$(tr '\0' '\n' 2>/dev/null <"$environ") || continue
    grep -qxF "$mark" <<<"$content" && left+=("$pid")
done
[ ${#left[@]} -eq 0 ] && exit 0
echo "leftovers.sh: these processes that the tests started are still running; they are ended now:" >&2
ps -o pid=,user=,etime=,args= -p "$(IFS=,; echo "${left[*]}")" >&2
kill -KILL "${left[@]}" 2>/dev/null
exit 1
