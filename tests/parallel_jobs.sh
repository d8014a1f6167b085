#!/usr/bin/env bash
# quillon-repair under an outside scheduler gives the same report as one run:
#  - GNU parallel, two jobs at a time on this machine;
#  - GNU parallel over "hosts" (an ssh stand-in that runs the command here),
#    with the files sent and the repaired images returned, and over hosts
#    that share the photos' folder, as the README says;
#  - the Slurm job array example, its tasks run one after the other.
# The JSON lines of the pieces, merged and sorted, equal one run's, sorted.
#   parallel_jobs.sh QUILLON_REPAIR SBATCH_EXAMPLE CORPUS_DIR
set -u
tool=$(realpath "$1") sbatch_example=$(realpath "$2") corpus=$3

command -v parallel >/dev/null || { echo "GNU parallel is not installed: skipping"; exit 77; }
command -v rsync >/dev/null || { echo "rsync is not installed: skipping"; exit 77; }
photos=("$corpus"/jpeg/*.jpg)
[ -f "${photos[0]}" ] || { echo "corpus $corpus absent: skipping"; exit 77; }

tmp=$(mktemp -d)
trap '[ -n "${KEEP_TMP-}" ] || rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/home"
ln -s "$tool" "$tmp/bin/quillon-repair"
# A login always has SHELL, and GNU parallel builds its remote command for
# it; a bare CI runner may have none.
export PATH="$tmp/bin:$PATH" HOME="$tmp/home" SHELL="${SHELL:-/bin/sh}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Compares two reports line by line after sorting; prints the differences.
same_report() {
    if ! diff <(sort "$1") <(sort "$2") > "$tmp/diff"; then
        cat "$tmp/diff"
        return 1
    fi
    [ -s "$1" ]
}

# One run over everything is the reference.
quillon-repair --json "${photos[@]}" > "$tmp/one-run.jsonl"
[ "$(wc -l < "$tmp/one-run.jsonl")" -eq ${#photos[@]} ] || fail "one run gave $(wc -l < "$tmp/one-run.jsonl") lines"

# 1. Two jobs at a time on this machine.
parallel --jobs 2 quillon-repair --json ::: "${photos[@]}" > "$tmp/parallel.jsonl"
same_report "$tmp/one-run.jsonl" "$tmp/parallel.jsonl" || fail "parallel --jobs 2 report differs from one run's"

# 2. Across "hosts": the README's command, run in a copy of the photos'
#    folder, with ssh replaced by a stand-in that runs here, in $HOME.
cat > "$tmp/bin/ssh-here" <<'EOF_SSH'
#!/bin/sh
while [ $# -gt 0 ]; do
    case $1 in
        -l|-p|-o|-i|-F) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
shift
[ "${1-}" = "--" ] && shift
cd "$HOME" || exit 255
exec "$SHELL" -c "$*"
EOF_SSH
chmod +x "$tmp/bin/ssh-here"
mkdir -p "$tmp/lab/photos/card"
cp "${photos[@]}" "$tmp/lab/photos/card/"
printf '2/host-a\n1/host-b\n' > "$tmp/lab/hosts.txt"
(
    cd "$tmp/lab" || exit 1
    quillon-repair --json --output repaired/photos/card photos/card/*.jpg > one-run.jsonl
    mv repaired one-run-repaired
    find photos -type f -iname '*.jpg' | sort > photos.list
    parallel --ssh ssh-here --sshloginfile hosts.txt --workdir ... \
        --transferfile {} --return repaired/{//} --cleanup --keep-order --joblog jobs.log \
        quillon-repair --json --output repaired/{//} {} < photos.list > report.jsonl
    # Started again after an interruption, it does only what is left: nothing.
    parallel --ssh ssh-here --sshloginfile hosts.txt --workdir ... \
        --transferfile {} --return repaired/{//} --cleanup --keep-order --joblog jobs.log --resume \
        quillon-repair --json --output repaired/{//} {} < photos.list >> report.jsonl
)
same_report "$tmp/lab/one-run.jsonl" "$tmp/lab/report.jsonl" || fail "the report across hosts differs from one run's"
for output in $(sed -n 's/.*"output":"\([^"]*\)".*/\1/p' "$tmp/lab/report.jsonl"); do
    cmp -s "$tmp/lab/$output" "$tmp/lab/one-run-repaired/${output#repaired/}" ||
        fail "$output did not come back, or differs from one run's"
done
leftovers=$(find "$tmp/home/.parallel/tmp" -path '*sshlogin*' -prune -o -type f -print 2>/dev/null)
[ -z "$leftovers" ] || fail "files left on the hosts: $leftovers"

# 2b. Hosts that all see the photos at the same path: no transfer, four
#     photos a job, each job writing into a folder of its own.
printf '%s\n' "${photos[@]}" |
    parallel --ssh ssh-here --sshloginfile "$tmp/lab/hosts.txt" -N 4 --keep-order \
        quillon-repair --json --output "$tmp/shared/repaired/{#}" {} > "$tmp/shared-report.jsonl"
sed 's/"output":"[^"]*"/"output":"-"/' "$tmp/shared-report.jsonl" > "$tmp/shared-report-without-outputs.jsonl"

# 3. The Slurm job array example, three photos a task, in a shared folder of
#    its own; the outputs land in repaired/<task>/, so the reports are
#    compared without their output paths.
mkdir -p "$tmp/cluster"
(
    cd "$tmp/cluster" || exit 1
    printf '%s\n' "${photos[@]}" > photos.list
    tasks=$(( (${#photos[@]} + 2) / 3 ))
    for task in $(seq 0 $((tasks - 1))); do
        SLURM_ARRAY_TASK_ID=$task PHOTOS_PER_TASK=3 SLURM_CPUS_PER_TASK=2 bash "$sbatch_example" ||
            echo "task $task failed"
    done
    cat reports/*.jsonl > report.jsonl
) | grep . && fail "a Slurm task failed"
quillon-repair --json --output "$tmp/any" "${photos[@]}" |
    sed 's/"output":"[^"]*"/"output":"-"/' > "$tmp/one-run-written.jsonl"
sed 's/"output":"[^"]*"/"output":"-"/' "$tmp/cluster/report.jsonl" > "$tmp/cluster/report-without-outputs.jsonl"
same_report "$tmp/one-run-written.jsonl" "$tmp/shared-report-without-outputs.jsonl" ||
    fail "the report of hosts on a shared folder differs from one run's"
same_report "$tmp/one-run-written.jsonl" "$tmp/cluster/report-without-outputs.jsonl" ||
    fail "the job array's report differs from one run's"
[ "$(find "$tmp/cluster/repaired" -mindepth 2 -name '*_repaired.jpg' | wc -l)" -eq ${#photos[@]} ] ||
    fail "the job array did not write every repaired photo"

[ $failures -eq 0 ] && echo "scheduler checks passed"
[ $failures -eq 0 ]
