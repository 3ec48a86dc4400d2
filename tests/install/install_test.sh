#!/usr/bin/env bash
# cmake --install puts the program, the manual page and the bash completion under a prefix, and
# each is found and works from there as a user would reach it.
#   install_test.sh BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh" "$@"

prefix=$work/prefix
check "cmake --install to a prefix" install_to "$prefix"
check "the program in bin" test -x "$prefix/bin/tonekit2"
check "the manual page in share/man/man1" test -f "$prefix/share/man/man1/tonekit2.1"
check "the completion in share/bash-completion/completions" \
    test -f "$prefix/share/bash-completion/completions/tonekit2"

silence() { "$prefix/bin/tonekit2" -silent -format 1 8000 1 16 1 nosignal "$work/s.wav" 2>/dev/null && test -s "$work/s.wav"; }
check "the installed program runs" silence

warnings=$(groff -man -ww -z "$prefix/share/man/man1/tonekit2.1" 2>&1)
check "groff -man -ww -z prints no warning" test -z "$warnings"
[[ -z $warnings ]] && true || printf '%s\n' "$warnings"

# man looks for pages beside each bin folder of PATH
man_finds() {
    local found
    found=$(PATH="$prefix/bin:$PATH" env -u MANPATH man -w tonekit2) &&
        [[ $(realpath "$found") == $(realpath "$prefix/share/man/man1/tonekit2.1") ]]
}
man_renders() {
    local page
    page=$(PATH="$prefix/bin:$PATH" MANWIDTH=80 env -u MANPATH man tonekit2 2>/dev/null) && [[ $page == *'EXIT STATUS'* ]]
}
if command -v man >/dev/null; then
    check "man finds the page through PATH" man_finds
    check "man renders it" man_renders
fi

# bash-completion loads the completion when tonekit2 is first completed
loads() {
    local registered
    registered=$(XDG_DATA_DIRS=$prefix/share bash -c 'source /usr/share/bash-completion/bash_completion &&
        __load_completion tonekit2 && complete -p tonekit2') && [[ $registered == *'-F _tonekit2 tonekit2'* ]]
}
check "bash-completion loads the completion from a share folder of XDG_DATA_DIRS" loads
finish
