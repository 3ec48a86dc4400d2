#!/usr/bin/env bash
# The bash completion as the build writes it, driven the way bash drives it: the words of a
# command line before the cursor, then the completion function, then the offered words.
#   completion_test.sh BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh" "$@"

source /usr/share/bash-completion/bash_completion
source "$build/doc/tonekit2.bash"

cd "$work" || exit 1
mkdir -p sub
touch a.wav b.cfg names.txt sub/c.wav

# offered LINE: the words offered at the end of LINE (its last word is the one completed), one a
# line, sorted. Words are split at blanks and, as bash does, around colons.
offered() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    local split=${line//:/ : }
    read -ra COMP_WORDS <<<"$split"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tonekit2 tonekit2 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | sed '/^$/d'
}

# expect LINE WORD...: exactly these words are offered (none: nothing).
expect() {
    local line=$1
    shift
    local want got
    want=$(printf '%s\n' "$@" | sort -u | sed '/^$/d')
    got=$(offered "$line")
    if [[ $got == "$want" ]]; then
        passes=$((passes + 1))
        echo "ok: '$line'"
    else
        failures=$((failures + 1))
        echo "FAIL: '$line'"
        echo "  offered: $(echo $got)"
        echo "  wanted:  $(echo $want)"
    fi
}

# option words with the tool's own "-" prefix
expect "tonekit2 -fir_e" -fir_eq -fir_eq3 -fir_eq3_detail -fir_eq_detail
expect "tonekit2 -nosound_d" -nosound_detail -nosound_detail2
expect "tonekit2 -inf" -info
expect "tonekit2 -silent -inf" -info
expect "tonekit2 -silent -info a.wav -qu" -quality -quiet
expect "tonekit2 -cf" -cfg
expect "tonekit2 -outf" -outfile -outfile_fm
expect "tonekit2 -ngate_" -ngate_sb
# the input position: its special names and the files
expect "tonekit2 " stdin - nosignal a.wav b.cfg names.txt sub
expect "tonekit2 -vol 0.5 " stdin - nosignal a.wav b.cfg names.txt sub
expect "tonekit2 -vol 0.5 no" nosignal
expect "tonekit2 -info " stdin - nosignal a.wav b.cfg names.txt sub
expect "tonekit2 -info a.wav " stdin - nosignal a.wav b.cfg names.txt sub
expect "tonekit2 -info a.wav -buf "
expect "tonekit2 -info a.wav -buf 3 " stdin - nosignal a.wav b.cfg names.txt sub
# the output position
expect "tonekit2 a.wav " stdout null waveout a.wav b.cfg names.txt sub
expect "tonekit2 -comp 4 -12 20 100 0 nosignal s" stdout sub
expect "tonekit2 -vol 2 - n" null names.txt
expect "tonekit2 a.wav out.wav "
# an option's arguments: a file where a file is expected, nothing for numbers
expect "tonekit2 -cfg " a.wav b.cfg names.txt sub
expect "tonekit2 -cfg b" b.cfg
expect "tonekit2 -outfile n" names.txt
expect "tonekit2 -mixfile 1 0.25 12 30 " a.wav b.cfg names.txt sub
expect "tonekit2 -mixfile 1 0.25 12 "
expect "tonekit2 -spectrogram " a.wav b.cfg names.txt sub
expect "tonekit2 -chrplot s" sub
expect "tonekit2 -spectrogram s.png " stdin - nosignal a.wav b.cfg names.txt sub
expect "tonekit2 -vol "
expect "tonekit2 -balance 1 "
# times with colons are one word
expect "tonekit2 -cut 0:1:0 0:9:0 " stdin - nosignal a.wav b.cfg names.txt sub
expect "tonekit2 -cut 0:1:0 "
# counts decide how many words a list option takes
expect "tonekit2 -cutm 2 300 310 10 20 " stdin - nosignal a.wav b.cfg names.txt sub
expect "tonekit2 -cutm 2 300 310 10 "
expect "tonekit2 -split2 3 10 20 30 a.wav " stdout null waveout a.wav b.cfg names.txt sub
expect "tonekit2 -addsin 1 1000 0 90 " stdin - nosignal a.wav b.cfg names.txt sub
expect "tonekit2 -addsin 2 1000 0 90 "
expect "tonekit2 -fir_eq 1 2 3 4 5 6 7 8 9 10 " stdin - nosignal a.wav b.cfg names.txt sub
expect "tonekit2 -fir_eq3 1 2 3 -fir_eq 1 2 3 -o" -ofs -outfile -outfile_fm
expect "tonekit2 -fir_eq_detail 1023 -60 1.5 1 2 3 4 5 6 7 8 9 "
# "-" on its own is standard input as well as the start of every option
dash() {
    local got
    got=$(offered "tonekit2 -")
    for w in - -cfg -fmap -info -vol -splitbm -outfile_fm -udef3; do
        grep -qx -- "$w" <<<"$got" || return 1
    done
}
check "'-' offers standard input and every option" dash
registered() { [[ $(complete -p tonekit2) == *'-F _tonekit2 tonekit2'* ]]; }
check "the completion is registered for tonekit2" registered
finish
