#!/usr/bin/env bash
# Runs workflow/Snakefile (the two-step merge) and checks what it writes
# against one whole run of vemo over the same inputs in the same order: the
# same records, each once, each partition's result in the whole run's order
# and byte for byte what `--shard I/N` of the whole run writes, and the same
# for the cluster tables.
#
#   tests/workflow_check.sh [VEMO]     (default: build/release/vemo)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
vemo=$(realpath "${1:-$source/build/release/vemo}")
if ! command -v snakemake >/dev/null; then
  echo "workflow check: snakemake is not installed (scripts/setup installs it)" >&2
  exit 1
fi
# The job arrays of workflow/slurm run on a one-node Slurm started here, when
# it is installed and this runs as root (the daemons run as root).
slurm=""
if ! command -v slurmctld >/dev/null || ! command -v slurmd >/dev/null || ! command -v munged >/dev/null; then
  slurm="the Slurm job arrays skipped: slurmctld, slurmd or munged is not installed (packages slurm-wlm, munge)"
elif [ "$(id -u)" -ne 0 ]; then
  slurm="the Slurm job arrays skipped: starting slurmctld and slurmd here needs root"
fi
echo "workflow check: snakemake --cores 4 on the examples and on generated files (paths with spaces)," \
  "${slurm:-then the Slurm job arrays on a one-node Slurm started here,} against whole vemo runs"

scratch=$(mktemp -d)
daemons=()
stop_daemons() {
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  daemons=()
}
trap 'stop_daemons; rm -rf "$scratch"' EXIT

# compare.py WHOLE WHOLE_TABLE SHARD_PREFIX N RESULT_PATTERN TABLE_PATTERN [GATHERED GATHERED_TABLE]
# Patterns have a '%' for the partition's number; shards are SHARD_PREFIX.I.fa and .I.tsv.
# A TABLE_PATTERN of - leaves the tables out.
cat >"$scratch/compare.py" <<'EOF'
import gzip, sys

def text(path):
    with open(path, "rb") as f:
        data = f.read()
    return gzip.decompress(data) if path.endswith(".gz") else data

def records(data):
    parts = data.split(b"\n>")
    return [(p if i == 0 else b">" + p).rstrip(b"\n") + b"\n" for i, p in enumerate(parts) if p]

def subsequence(part, whole):
    at = 0
    for r in whole:
        if at < len(part) and part[at] == r:
            at += 1
    return at == len(part)

whole_path, whole_table, shard, n, result, table = sys.argv[1:7]
gathered = sys.argv[7:]
whole = records(text(whole_path))
table_lines = text(whole_table).splitlines(keepends=True)
faults = []
together, together_table, together_bytes = [], [table_lines[0]], b""
for i in range(1, int(n) + 1):
    part_path, table_path = result.replace("%", str(i)), table.replace("%", str(i))
    part = records(text(part_path))
    if not subsequence(part, whole):
        faults.append(f"{part_path} is not in the whole run's order")
    if text(part_path) != text(f"{shard}.{i}.fa"):
        faults.append(f"{part_path} differs from the whole run's shard {i}/{n}")
    if table != "-":
        if text(table_path) != text(f"{shard}.{i}.tsv"):
            faults.append(f"{table_path} differs from the whole run's shard {i}/{n} table")
        together_table += text(table_path).splitlines(keepends=True)[1:]
    together += part
    with open(part_path, "rb") as f:
        together_bytes += f.read()
if sorted(together) != sorted(whole):
    faults.append(f"the partitions hold {len(together)} records, not each of the whole run's {len(whole)} once")
if table != "-" and sorted(together_table[1:]) != sorted(table_lines[1:]):
    faults.append("the partitions' tables are not the whole run's table")
if gathered:
    with open(gathered[0], "rb") as f:
        if f.read() != together_bytes:
            faults.append(f"{gathered[0]} is not the partitions' results one after the other")
    if text(gathered[1]).splitlines(keepends=True) != together_table:
        faults.append(f"{gathered[1]} is not the partitions' tables under one header")
for fault in faults:
    print("workflow check:", fault, file=sys.stderr)
sys.exit(1 if faults else 0)
EOF

# Runs the workflow in DIR with the config of JSON (given as YAML); the log is
# shown when it fails.
run_workflow() {
  local dir=$1 config=$2
  printf '%s\n' "$config" >"$dir/config.yaml"
  if ! snakemake -s "$source/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" \
    --cores 4 --notemp --quiet >"$dir/log" 2>&1; then
    echo "workflow check: snakemake failed in $dir:" >&2
    tail -n 30 "$dir/log" >&2
    exit 1
  fi
}

# Runs vemo as a whole and as each shard in DIR: whole.fa, whole.tsv, shard.I.fa, shard.I.tsv.
whole_runs() {
  local dir=$1 n=$2
  shift 2
  (cd "$dir" && "$vemo" -o whole.fa --clusters whole.tsv "$@")
  for i in $(seq "$n"); do
    (cd "$dir" && "$vemo" --shard "$i/$n" -o "shard.$i.fa" --clusters "shard.$i.tsv" "$@")
  done
}

# The examples, gathered, with parts compressed by zstd.
dir=$scratch/examples
mkdir "$dir"
cp "$source"/examples/* "$dir/"
run_workflow "$dir" "{inputs: [proteins_a.fa, proteins_b.fa.gz, proteins_c.fa.bz2, reads.fa.xz],
  partitions: 3, output: out/nr.fa.gz, gather: true, clusters: out/nr.tsv, threads: 1,
  vemo: \"$vemo\", work: work, part_extension: .fa.zst}"
whole_runs "$dir" 3 proteins_a.fa proteins_b.fa.gz proteins_c.fa.bz2 reads.fa.xz
gzip -t "$dir/out/nr.fa.gz"
(cd "$dir" && python3 ../compare.py whole.fa whole.tsv shard 3 'work/merged/%.fa.gz' 'work/tables/%.tsv' \
  out/nr.fa.gz out/nr.tsv)

# Generated nucleotide files with repeats within and across files, in both
# strands and cases, and a known file; spaces in every path; not gathered.
dir="$scratch/generated set"
mkdir -p "$dir/in put"
python3 - "$dir/in put" <<'EOF'
import gzip, random, sys
random.seed(7)
pool = ["".join(random.choice("ACGTacgt") for _ in range(random.randint(2, 9))) for _ in range(400)]
flip = str.maketrans("ACGTacgt", "TGCAtgca")
def fasta(f):
    return "".join(f">f{f}r{i} some words\n{(s if random.random() < 0.7 else s.translate(flip)[::-1])}\n"
                   for i, s in enumerate(random.choice(pool) for _ in range(300)))
folder = sys.argv[1]
for f, name in enumerate(["a b.fa", "c.fa", "d e.fa", "f.fa", "g h.fa.gz"]):
    data = fasta(f).encode()
    with open(f"{folder}/{name}", "wb") as out:
        out.write(gzip.compress(data) if name.endswith(".gz") else data)
with open(f"{folder}/known one.fa", "w") as out:
    out.write("".join(f">k{i}\n{s}\n" for i, s in enumerate(pool[:30])))
EOF
inputs=("in put/a b.fa" "in put/c.fa" "$dir/in put/d e.fa" "in put/f.fa" "in put/g h.fa.gz")
run_workflow "$dir" "{inputs: [\"${inputs[0]}\", \"${inputs[1]}\", \"${inputs[2]}\", \"${inputs[3]}\", \"${inputs[4]}\"],
  partitions: 4, output: \"out put/nr %.fa\", gather: false, clusters: \"out put/t %.tsv\", threads: 2,
  revcomp: true, known: [\"in put/known one.fa\"], vemo: \"$vemo\", work: \"work dir\", part_extension: .fa.gz}"
whole_runs "$dir" 4 -revcomp --known "in put/known one.fa" "${inputs[@]}"
(cd "$dir" && python3 ../compare.py whole.fa whole.tsv shard 4 'out put/nr %.fa' 'out put/t %.tsv')

# Refusals: each must fail with its own message.
dir=$scratch/refused
mkdir "$dir"
printf '>\nACGT\n>a\nTT\n' >"$dir/headless.fa"
for case in "file >headless.fa< has no name of its own|{inputs: [headless.fa], vemo: \"$vemo\"}" \
  "needs a '%'|{inputs: [headless.fa], gather: false, output: nr.fa}"; do
  expected=${case%%|*}
  printf '%s\n' "${case#*|}" >"$dir/config.yaml"
  if snakemake -s "$source/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" \
    --cores 1 >"$dir/log" 2>&1 || ! grep -qF -- "$expected" "$dir/log"; then
    echo "workflow check: expected a failure saying \"$expected\"; the log:" >&2
    tail -n 20 "$dir/log" >&2
    exit 1
  fi
done
[ -z "$slurm" ] || { echo "workflow check: passed ($slurm)"; exit 0; }

# Fails after showing the tasks' and the daemons' logs.
slurm_failed() {
  echo "workflow check: $1; the logs:" >&2
  tail -n 15 "$dir/slurm work/logs"/* "$cluster"/log/* >&2 2>/dev/null || true
  exit 1
}

cluster=$scratch/cluster
dir="$scratch/generated set"
mkdir -p "$cluster"/{munge,state,spool,log}
chmod 700 "$cluster/munge"
mungekey -c -k "$cluster/munge/key"
munged -F --force --socket="$cluster/munge/socket" --key-file="$cluster/munge/key" \
  --pid-file="$cluster/munge/pid" --seed-file="$cluster/munge/seed" --log-file="$cluster/log/munged" \
  >>"$cluster/log/munged.out" 2>&1 &
daemons+=($!)
# Two ports free now, so that a Slurm already running here is left alone.
read -r ctld_port slurmd_port < <(python3 -c 'import socket
ports = [socket.socket() for _ in range(2)]
for s in ports: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in ports))')
cat >"$cluster/slurm.conf" <<CONF
ClusterName=vemocheck
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster/munge/socket
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld
SlurmdLogFile=$cluster/log/slurmd
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=4 RealMemory=1000 State=UNKNOWN
PartitionName=check Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$cluster/slurm.conf
for _ in $(seq 50); do [ -S "$cluster/munge/socket" ] && break; sleep 0.1; done
slurmctld -D -f "$SLURM_CONF" >>"$cluster/log/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" -N localhost >>"$cluster/log/slurmd.out" 2>&1 &
daemons+=($!)
for _ in $(seq 60); do
  [ "$(sinfo -h -o %T 2>/dev/null)" = idle ] && break
  sleep 0.5
done
[ "$(sinfo -h -o %T 2>/dev/null)" = idle ] || slurm_failed "the one-node Slurm did not come up in 30 s"

# The generated files again, through submit.sh, with a list and folders that have spaces.
printf '%s\n' "${inputs[@]}" >"$dir/in list.txt"
submitted=$(cd "$dir" && "$source/workflow/slurm/submit.sh" -r -k "in put/known one.fa" -t 1 -w "slurm work" \
  -v "$vemo" "in list.txt" 3 "slurm out/nr %.fa")
jobs=$(sed -n 's/^step one: job array \([0-9]*\) .*step two: job array \([0-9]*\) .*/\1,\2/p' <<<"$submitted")
[ -n "$jobs" ] || slurm_failed "submit.sh said \"$submitted\""
for _ in $(seq 120); do
  [ -z "$(squeue -h -j "$jobs" 2>/dev/null)" ] && break
  sleep 0.5
done
[ -z "$(squeue -h -j "$jobs" 2>/dev/null)" ] || slurm_failed "the job arrays $jobs did not end in 60 s"
for i in 1 2 3; do
  [ -f "$dir/slurm out/nr $i.fa" ] || slurm_failed "the job arrays ended without slurm out/nr $i.fa"
done
stop_daemons
whole_runs "$dir" 3 -revcomp --known "in put/known one.fa" "${inputs[@]}"
(cd "$dir" && python3 ../compare.py whole.fa whole.tsv shard 3 'slurm out/nr %.fa' -)
echo "workflow check: passed"
