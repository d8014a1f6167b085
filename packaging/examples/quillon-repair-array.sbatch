#!/bin/bash
# A Slurm job array over photos on a folder every node sees. Task N repairs
# the N-th slice of photos.list into repaired/N/ and writes its JSON lines to
# reports/N.jsonl; the input order within a slice is kept.
#
#   cd /shared/run
#   find /shared/disk -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.heic' \) > photos.list
#   mkdir -p logs
#   sbatch --array=0-$(( ($(wc -l < photos.list) + 99) / 100 - 1 )) quillon-repair-array.sbatch
#   cat reports/*.jsonl > report.jsonl          # once every task has ended
#
# PHOTOS_PER_TASK (default 100) must match the 100 of the --array range.
#SBATCH --job-name=quillon-repair
#SBATCH --cpus-per-task=4
#SBATCH --output=logs/%A_%a.log
set -uo pipefail

list=${PHOTO_LIST:-photos.list}
per_task=${PHOTOS_PER_TASK:-100}
task=${SLURM_ARRAY_TASK_ID:?run this as a task of a job array (sbatch --array=...)}

first=$(( task * per_task + 1 ))
mapfile -t photos < <(tail -n "+$first" "$list" | head -n "$per_task")
[ ${#photos[@]} -eq 0 ] && exit 0

mkdir -p reports "repaired/$task"
quillon-repair --json --jobs "${SLURM_CPUS_PER_TASK:-1}" --output "repaired/$task" "${photos[@]}" \
    > "reports/$task.jsonl.part"
status=$?
mv "reports/$task.jsonl.part" "reports/$task.jsonl"
# 1 only says that some photos gave no picture (their lines say why): the
# task itself went well.
[ $status -le 1 ] && exit 0
exit $status
