#!/usr/bin/env bash
# The README's batch recipes, run as written with an installed tonekit2 on folders of generated
# WAVE files, one of which is no WAVE file and fails: the job log records it, the other runs
# finish, --resume-failed reruns only it, --halt stops, --retries tries again, and the recipe for
# several machines moves the files there and back (machines stood in for by stand-in-ssh, which
# runs the commands here, each "machine" in a folder of its own).
#   batch_test.sh BUILD_DIR SOURCE_DIR
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/test_lib.sh" "$@"

prefix=$work/prefix
install_to "$prefix" || exit 1
export PATH=$prefix/bin:$PATH
export HOME=$work/home PARALLEL=--will-cite
mkdir -p "$HOME"

# The sh blocks of the README's Batches section, by what they do.
declare -A recipe
block=
in_section=0
while IFS= read -r line; do
    if [[ $line == '## '* ]]; then
        [[ $line == '## Batches' ]] && in_section=1 || in_section=0
    elif ((in_section)) && [[ $line == '```sh' ]]; then
        block=$'\n'
    elif ((in_section)) && [[ $line == '```' && -n $block ]]; then
        case $block in
            *--halt*) recipe[halt]=$block ;;
            *--retries*) recipe[retries]=$block ;;
            *--resume-failed*) recipe[resume]=$block ;;
            *--slf*) recipe[machines]=$block ;;
            *) recipe[cores]=$block ;;
        esac
        block=
    elif [[ -n $block ]]; then
        block+=$line$'\n'
    fi
done <"$source_dir/README.md"
for r in cores halt retries resume machines; do
    [[ -n ${recipe[$r]-} ]] || { echo "FAIL: the README has no '$r' recipe"; exit 1; }
done

# run RECIPE FOLDER: runs the recipe in FOLDER; its status in $status, its output in FOLDER/run.out
run() {
    (cd "$2" && bash -c "${recipe[$1]}") >"$2/run.out" 2>&1
    status=$?
}

tonekit2 -silent -format 1 44100 2 16 1 -addsin 1 440 -6 0 nosignal "$work/good.wav" 2>/dev/null || exit 1
# inputs FOLDER BROKEN GOOD...: FOLDER/in/BROKEN.wav is no WAVE file, the others are
inputs() {
    local dir=$1 broken=$2
    shift 2
    mkdir -p "$dir/in"
    printf 'no WAVE file\n' >"$dir/in/$broken.wav"
    for name; do cp "$work/good.wav" "$dir/in/$name.wav"; done
}

# Exitval of the job log's line for in/NAME.wav (the last one), or "none"
exitval() { awk -F'\t' -v f="in/$2.wav" 'NR > 1 && index($NF, f) { v = $7 } END { print v == "" ? "none" : v }' "$1/batch.log"; }
jobs_logged() { echo $(($(wc -l <"$1/batch.log") - 1)); }
# the output of a run of the recipes' option set: a WAVE file whose peak is -1 dB
normalised() {
    local info
    info=$(tonekit2 -info "$1" 2>&1) && [[ $info == *'peak: L = -1.000 dB'* ]]
}
all_normalised() {
    local dir=$1 name
    shift
    for name; do normalised "$dir/out/$name.wav" || return 1; done
}
is() { [[ $1 == "$2" ]]; }

# ---- every core, a job log, the failed run recorded, the others done
dir=$work/cores
inputs "$dir" b a c d e
run cores "$dir"
check "one failed run: parallel ends with 1" is "$status" 1
check "the job log has every run" is "$(jobs_logged "$dir")" 5
check "the job log records the failed run with exit status 1" is "$(exitval "$dir" b)" 1
check "the job log records the others with 0" is "$(exitval "$dir" a)$(exitval "$dir" c)$(exitval "$dir" d)$(exitval "$dir" e)" 0000
check "the other runs wrote their outputs, named after the inputs" all_normalised "$dir" a c d e
check "the failed run's message is in parallel's output" grep -q 'Fatal error.' "$dir/run.out"

# ---- resume: only the failed run again, once its input is mended
cp "$work/good.wav" "$dir/in/b.wav"
touch -d '2001-01-01 00:00' "$dir"/out/*.wav
run resume "$dir"
check "the resumed batch ends with 0" is "$status" 0
check "one more line in the job log" is "$(jobs_logged "$dir")" 6
check "the rerun of the failed file succeeded" is "$(exitval "$dir" b)" 0
check "its output is there" normalised "$dir/out/b.wav"
untouched() { [[ -z $(find "$dir/out" -name '*.wav' ! -name b.wav -newermt '2001-01-02') ]]; }
check "the runs that had finished were not run again" untouched

# ---- halt at the first failure: the failing input comes first, no new run starts after it
dir=$work/halt
many=()
for ((i = 1; i <= 2 * $(nproc) + 4; i++)); do many+=("g$i"); done
inputs "$dir" 0-broken "${many[@]}"
run halt "$dir"
check "--halt: parallel ends with the failed run's status" is "$status" 1
check "--halt: the failed run is in the job log" is "$(exitval "$dir" 0-broken)" 1
check "--halt: not every run was started" test "$(jobs_logged "$dir")" -lt $((${#many[@]} + 1))

# ---- retries: a failing run is tried 3 times
# (parallel shows and logs only the last try: a tonekit2 in front of the installed one counts them)
dir=$work/retries
inputs "$dir" b a
mkdir -p "$work/counting"
printf '#!/bin/sh\necho "$*" >>"%s/tries"\nexec "%s/bin/tonekit2" "$@"\n' "$dir" "$prefix" >"$work/counting/tonekit2"
chmod +x "$work/counting/tonekit2"
PATH=$work/counting:$PATH run retries "$dir"
check "--retries: parallel ends with 1" is "$status" 1
check "--retries: the failing run was tried 3 times" is "$(grep -c 'in/b.wav' "$dir/tries")" 3
check "--retries: the good run once" is "$(grep -c 'in/a.wav' "$dir/tries")" 1
check "--retries: the good run's output" normalised "$dir/out/a.wav"

# ---- several machines, given as this machine: -S : (no transfers for it)
dir=$work/here
inputs "$dir" b a c
echo : >"$dir/machines.txt"
run machines "$dir"
check "machines ':': parallel ends with 1 for the failed run" is "$status" 1
check "machines ':': the failed run in the job log" is "$(exitval "$dir" b)" 1
check "machines ':': the outputs" all_normalised "$dir" a c

# ---- several machines reached through ssh: the files go there, the outputs come back, the
# machines are left clean
dir=$work/remote
inputs "$dir" b a c d
printf '1/alpha\n1/beta\n' >"$dir/machines.txt"
export PARALLEL_SSH=$here/stand-in-ssh STAND_IN_NODES=$work/nodes
run machines "$dir"
unset PARALLEL_SSH
check "machines: parallel ends with 1 for the failed run" is "$status" 1
check "machines: the failed run in the job log" is "$(exitval "$dir" b)" 1
check "machines: every output came back" all_normalised "$dir" a c d
remote_hosts() { [[ -z $(awk -F'\t' 'NR > 1 && $2 != "alpha" && $2 != "beta"' "$dir/batch.log") ]]; }
check "machines: every run ran on a machine of the list" remote_hosts
moved() {
    local log
    log=$(cat "$work"/nodes/*.log) && [[ $log == *'rsync --server --sender'* && $log == *'rsync --server -'* ]]
}
check "machines: the inputs were sent and the outputs fetched" moved
clean() { [[ -z $(find "$work/nodes" -name '*.wav') ]]; }
check "machines: --cleanup left no file there" clean
((failures)) && for f in "$work"/*/run.out; do echo "== $f"; cat "$f"; done
finish
