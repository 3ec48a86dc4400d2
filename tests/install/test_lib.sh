# Shared by the shell tests of installing, completion and batches: a temporary folder removed at
# the end, named checks, and a copy of the build installed under a prefix.
#   source test_lib.sh BUILD_DIR [SOURCE_DIR]
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=${2:-}
failures=0
passes=0
work=$(mktemp -d "${TMPDIR:-/tmp}/tonekit2-test.XXXXXX")
trap '[[ -n ${KEEP_WORK-} ]] || rm -rf "$work"' EXIT

# check WHAT COMMAND...: runs the command, counts and reports its result.
check() {
    local what=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
        echo "ok: $what"
    else
        failures=$((failures + 1))
        echo "FAIL: $what"
    fi
}

finish() {
    echo "$passes passed, $failures failed"
    ((failures == 0))
    exit
}

# install_to PREFIX: cmake --install of the build tree, its output in $work/install.log.
install_to() {
    cmake --install "$build" --prefix "$1" >"$work/install.log" 2>&1 || {
        cat "$work/install.log"
        return 1
    }
}
