#!/usr/bin/env bash
# Runs the two-step merge of workflow/ and checks what it writes against
# whole runs of vemo over the same inputs in the same order: each partition's
# result (and table) byte for byte what `--shard I/N` of the whole run writes,
# the gathered output the shards one after the other, the gathered table the
# whole run's table grouped by partition, and with unique names every name
# as the rule for them says. Then, on a one-node Slurm started here, the
# Snakemake profile (a job that Slurm kills fails the workflow with its id)
# and workflow/slurm/submit.sh.
#
#   tests/workflow_check.sh [VEMO]     (default: build/release/vemo; KEEP=1 keeps the scratch folder)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
vemo=$(realpath "${1:-$source/build/release/vemo}")
if ! command -v snakemake >/dev/null; then
  echo "workflow check: snakemake is not installed (scripts/setup installs it)" >&2
  exit 1
fi
# The Slurm part runs on a one-node Slurm started here, when it is installed
# and this runs as root (the daemons run as root).
slurm=""
if ! command -v slurmctld >/dev/null || ! command -v slurmd >/dev/null || ! command -v munged >/dev/null; then
  slurm="the Slurm part skipped: slurmctld, slurmd or munged is not installed (packages slurm-wlm, munge)"
elif [ "$(id -u)" -ne 0 ]; then
  slurm="the Slurm part skipped: starting slurmctld and slurmd here needs root"
fi
echo "workflow check: snakemake --cores 4 on the examples and on generated files (paths with spaces)," \
  "${slurm:-then the Snakemake profile and submit.sh on a one-node Slurm started here,} against whole vemo runs"

scratch=$(mktemp -d)
daemons=()
stop_daemons() {
  # The jobs first, so that no task outlives its slurmd.
  if [ ${#daemons[@]} -gt 0 ]; then
    squeue -h -o %i 2>/dev/null | xargs -r scancel 2>/dev/null || true
    sleep 1
  fi
  if [ -f "$scratch/waiting pids" ]; then
    while read -r pid; do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != sleep ] || kill "$pid" 2>/dev/null || true
    done <"$scratch/waiting pids"
  fi
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  daemons=()
}
trap 'stop_daemons; [ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT

fail() {
  echo "workflow check: $1" >&2
  exit 1
}

cat >"$scratch/check.py" <<'EOF'
"""The comparisons of the workflow check; each prints its faults and exits 1 on any.

  parts WHOLE SHARD N RESULT TABLE            each partition's result (and table, unless TABLE
                                              is -) is the whole run's shard I/N, in its order
  gathered WHOLE_TABLE SHARD N OUTPUT TABLE   OUTPUT is the shards one after the other; TABLE
                                              (unless -) the whole run's table grouped by partition
  renamed WHOLE_TABLE SHARD N OUTPUT TABLE KNOWN...   the same with unique names, made here
  profile8 PROFILE SNAKEFILE                  the Snakemake 8 profile holds only documented keys
"""
import gzip, re, subprocess, sys

def text(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".gz"):
        return gzip.decompress(data)
    if path.endswith(".zst"):
        return subprocess.run(["zstd", "-q", "-d", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
    return data

def records(data):
    lines = data.splitlines(keepends=True)
    return list(zip(lines[0::2], lines[1::2]))

def subsequence(part, whole):
    at = 0
    for r in whole:
        if at < len(part) and part[at] == r:
            at += 1
    return at == len(part)

def partition(row, n):
    # A record's partition: its key's first eight bytes, little-endian, modulo N, plus one.
    key = row.rstrip(b"\n").split(b"\t")[3]
    return int.from_bytes(bytes.fromhex(key[:16].decode()), "little") % n + 1

def grouped(table, n):
    lines = text(table).splitlines(keepends=True)
    return lines[0], sorted(lines[1:], key=lambda row: partition(row, n))  # sorted is stable

def shards(prefix, n, suffix):
    return b"".join(text(f"{prefix}.{i}{suffix}") for i in range(1, n + 1))

def parts(whole, shard, n, result, table):
    faults = []
    whole_records = records(text(whole))
    together = []
    for i in range(1, n + 1):
        path = result.replace("%", str(i))
        part = records(text(path))
        if not subsequence(part, whole_records):
            faults.append(f"{path} is not in the whole run's order")
        if text(path) != text(f"{shard}.{i}.fa"):
            faults.append(f"{path} differs from the whole run's shard {i}/{n}")
        if table != "-" and text(table.replace("%", str(i))) != text(f"{shard}.{i}.tsv"):
            faults.append(f"{table.replace('%', str(i))} differs from the whole run's shard {i}/{n} table")
        together += part
    if sorted(together) != sorted(whole_records):
        faults.append(f"the partitions hold {len(together)} records, not each of the whole run's {len(whole_records)} once")
    return faults

def gathered(whole_table, shard, n, output, table):
    faults = []
    if text(output) != shards(shard, n, ".fa"):
        faults.append(f"{output} is not the whole run's shards 1 to {n} one after the other")
    if table != "-":
        header, rows = grouped(whole_table, n)
        if text(table).splitlines(keepends=True) != [header] + rows:
            faults.append(f"{table} is not the whole run's table grouped by partition, lines in input order")
    return faults

def unescape(field):
    return re.sub(rb"\\([tnr\\])", lambda m: {b"t": b"\t", b"n": b"\n", b"r": b"\r", b"\\": b"\\"}[m.group(1)], field)

def unique(names, known):
    # Each name in order, or the first of NAME_2, NAME_3, ... not yet written, without ASCII case.
    written = {name.lower() for name in known}
    out = []
    for name in names:
        candidate, suffix = name, 2
        while candidate.lower() in written:
            candidate, suffix = name + b"_%d" % suffix, suffix + 1
        written.add(candidate.lower())
        out.append(candidate)
    return out

def known_names(paths):
    return [line[1:].split()[0] if line[1:].split() else b""
            for path in paths for line in text(path).splitlines() if line.startswith(b">")]

def renamed(whole_table, shard, n, output, table, known):
    faults = []
    expected = records(shards(shard, n, ".fa"))
    names = unique([header[1:].rstrip(b"\n") for header, _ in expected], known_names(known))
    if records(text(output)) != [(b">" + name + b"\n", sequence) for name, (_, sequence) in zip(names, expected)]:
        faults.append(f"{output} is not the whole run's shards one after the other with unique names")
    written = [name.lower() for name in names]
    if len(set(written)) != len(written) or set(written) & {name.lower() for name in known_names(known)}:
        faults.append(f"{output} has names that are not unique")
    if table != "-":
        header, rows = grouped(whole_table, n)
        kept = iter(names)
        expected_rows = []
        for row in rows:
            fields = row.rstrip(b"\n").split(b"\t")
            if fields[4] == b"kept":
                fields[1] = next(kept).replace(b"\\", b"\\\\")
            expected_rows.append(b"\t".join(fields) + b"\n")
        if text(table).splitlines(keepends=True) != [header] + expected_rows:
            faults.append(f"{table} is not the whole run's table grouped by partition with the names as written")
    return faults

def profile8(profile, snakefile):
    import yaml
    with open(profile) as f:
        body = f.read()
    # The commented examples too, uncommented.
    examples = re.sub(r"(?m)^(\s*)# (\s*[a-z_-]+:( .*)?)$", r"\1\2", body)
    faults = []
    options = {"executor", "jobs", "latency-wait", "default-resources", "set-resources", "retries"}
    resources = {"slurm_partition", "slurm_account", "runtime", "mem_mb", "mem_mb_per_cpu", "cpus_per_task",
                 "nodes", "tasks", "constraint", "slurm_extra", "clusters"}
    with open(snakefile) as f:
        rules = set(re.findall(r"(?m)^\s*rule (\w+):", f.read()))
    for settings in (yaml.safe_load(body), yaml.safe_load(examples)):
        if settings.get("executor") != "slurm":
            faults.append(f"{profile}: executor is not slurm")
        faults += [f"{profile}: {key} is no Snakemake option" for key in settings if key not in options]
        faults += [f"{profile}: default-resources: {key} is no resource of the slurm plugin"
                   for key in settings.get("default-resources", {}) if key not in resources]
        for rule, values in settings.get("set-resources", {}).items():
            faults += [f"{profile}: set-resources: {rule} is no rule of the Snakefile"] if rule not in rules else []
            faults += [f"{profile}: set-resources: {key} is no resource" for key in values if key not in resources]
    if "set-resources" not in yaml.safe_load(examples):
        faults.append(f"{profile}: no set-resources example")
    return faults

command, args = sys.argv[1], sys.argv[2:]
if command == "parts":
    faults = parts(args[0], args[1], int(args[2]), args[3], args[4])
elif command == "gathered":
    faults = gathered(args[0], args[1], int(args[2]), args[3], args[4])
elif command == "renamed":
    faults = renamed(args[0], args[1], int(args[2]), args[3], args[4], args[5:])
else:
    faults = profile8(args[0], args[1])
for fault in faults:
    print("workflow check:", fault, file=sys.stderr)
sys.exit(1 if faults else 0)
EOF
check() {
  python3 "$scratch/check.py" "$@"
}

# Runs the workflow in DIR with the config given as YAML (and more snakemake
# options); the log is shown when it fails.
run_workflow() {
  local dir=$1 config=$2
  shift 2
  printf '%s\n' "$config" >"$dir/config.yaml"
  if ! snakemake -s "$source/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" \
    --cores 4 --notemp --quiet "$@" >"$dir/log" 2>&1; then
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
(cd "$dir" && check parts whole.fa shard 3 'work/merged/%.fa.gz' 'work/tables/%.tsv' &&
  check gathered whole.tsv shard 3 out/nr.fa.gz out/nr.tsv)

# The defaults: the configuration as shipped, after `make run` wrote
# out/nr.fa.gz; vemo found on PATH, then given as a path relative to the
# folder snakemake runs in.
dir=$scratch/defaults
mkdir -p "$dir/examples" "$dir/out" "$dir/bin" "$dir/wrong" "$dir/build/release"
cp "$source"/examples/* "$dir/examples/"
ln -s "$vemo" "$dir/bin/vemo"
printf '#!/bin/sh\necho "the vemo on PATH ran" >&2\nexit 1\n' >"$dir/wrong/vemo"
chmod +x "$dir/wrong/vemo"
ln -s "$vemo" "$dir/build/release/vemo"
defaults=(examples/proteins_a.fa examples/proteins_b.fa.gz examples/proteins_c.fa.bz2 examples/reads.fa.xz)
(cd "$dir" && "$vemo" -o out/nr.fa.gz "${defaults[@]}" && cp out/nr.fa.gz made-by-make-run.fa.gz)
whole_runs "$dir" 4 "${defaults[@]}"
for way in "on PATH" "build/release/vemo"; do
  rm -rf "$dir/out/workflow"
  if [ "$way" = "on PATH" ]; then
    PATH=$dir/bin:$PATH snakemake -s "$source/workflow/Snakefile" --directory "$dir" --cores 4 >"$dir/log" 2>&1 ||
      { tail -n 30 "$dir/log" >&2; fail "the workflow's defaults failed with vemo on PATH"; }
  else
    # A vemo on PATH that fails, so that only the path given can succeed.
    PATH=$dir/wrong:$PATH snakemake -s "$source/workflow/Snakefile" --directory "$dir" --cores 4 \
      --config vemo=build/release/vemo >"$dir/log" 2>&1 ||
      { tail -n 30 "$dir/log" >&2; fail "the workflow's defaults failed with vemo: build/release/vemo"; }
  fi
  (cd "$dir" && check gathered whole.tsv shard 4 out/workflow/nr.fa.gz -) ||
    fail "the defaults with vemo $way did not write out/workflow/nr.fa.gz as expected"
  cmp -s "$dir/out/nr.fa.gz" "$dir/made-by-make-run.fa.gz" || fail "the workflow's defaults changed out/nr.fa.gz"
done

# Generated nucleotide files with repeats within and across files, in both
# strands and cases, names that clash without case across files and with a
# known file; spaces in every path.
dir="$scratch/generated set"
mkdir -p "$dir/in put"
python3 - "$dir/in put" <<'EOF'
import gzip, random, sys
random.seed(7)
pool = ["".join(random.choice("ACGTacgt") for _ in range(random.randint(2, 12))) for _ in range(800)]
flip = str.maketrans("ACGTacgt", "TGCAtgca")
def name(f, i):
    # Unique names in the first file; few, in any case and with suffixes, in the others.
    if f == 0:
        return f"f{f}r{i}"
    base = random.choice(["cel-miR-%d", "CEL-mir-%d", "x%d", "x%d_2", "X%d_3"]) % random.randint(0, 12)
    return "".join(c.upper() if random.random() < 0.2 else c for c in base)
def fasta(f):
    return "".join(f">{name(f, i)} some words\n{(s if random.random() < 0.7 else s.translate(flip)[::-1])}\n"
                   for i, s in enumerate(random.choice(pool) for _ in range(300)))
folder = sys.argv[1]
for f, file in enumerate(["a b.fa", "c.fa", "d e.fa", "f.fa", "g h.fa.gz"]):
    data = fasta(f).encode()
    with open(f"{folder}/{file}", "wb") as out:
        out.write(gzip.compress(data) if file.endswith(".gz") else data)
with open(f"{folder}/known one.fa", "w") as out:
    out.write("".join(f">{'x3' if i == 0 else 'cel-MIR-4' if i == 1 else f'k{i}'}\n{s}\n" for i, s in enumerate(pool[:30])))
EOF
inputs=("in put/a b.fa" "in put/c.fa" "$dir/in put/d e.fa" "in put/f.fa" "in put/g h.fa.gz")
listed=$(printf '"%s", ' "${inputs[@]}")
whole_runs "$dir" 4 -revcomp --known "in put/known one.fa" "${inputs[@]}"
# Not gathered.
run_workflow "$dir" "{inputs: [${listed%, }],
  partitions: 4, output: \"out put/nr %.fa\", gather: false, clusters: \"out put/t %.tsv\", threads: 2,
  revcomp: true, known: [\"in put/known one.fa\"], vemo: \"$vemo\", work: \"work dir\", part_extension: .fa.gz}"
(cd "$dir" && check parts whole.fa shard 4 'out put/nr %.fa' 'out put/t %.tsv')
# Gathered with unique names, compressed: the partitions' results are read and written again.
run_workflow "$dir" "{inputs: [${listed%, }],
  partitions: 4, output: \"out put/unique.fa.gz\", gather: true, clusters: \"out put/unique.tsv\", threads: 2,
  revcomp: true, known: [\"in put/known one.fa\"], unique_names: true, vemo: \"$vemo\", work: \"work dir\"}"
(cd "$dir" && check renamed whole.tsv shard 4 "out put/unique.fa.gz" "out put/unique.tsv" "in put/known one.fa")

# Unique names, one by one: case, the known file, a suffix taken by a name
# already written, a backslash in the table.
dir=$scratch/names
mkdir "$dir"
printf '>cel-miR-62 first\nAAAA\n>cel-mir-62\nCCCC\n>X\nGGGG\n>cel-mir-62_2\nTTTT\n>CEL-MIR-62\nACAC\n>dup\nAAAA\n>x_2\nCACA\n>a\\b\nGTGT\n>A\\B\nTGTG\n' \
  >"$dir/a.fa"
printf '>x\nCGCG\n' >"$dir/known.fa"
run_workflow "$dir" "{inputs: [a.fa], partitions: 1, output: nr.fa, clusters: nr.tsv, unique_names: true,
  known: [known.fa], vemo: \"$vemo\", work: work}"
expected='>cel-miR-62
AAAA
>cel-mir-62_2
CCCC
>X_2
GGGG
>cel-mir-62_2_2
TTTT
>CEL-MIR-62_3
ACAC
>x_2_2
CACA
>a\b
GTGT
>A\B_2
TGTG'
[ "$(cat "$dir/nr.fa")" = "$expected" ] || fail "unique names: nr.fa is
$(cat "$dir/nr.fa")
expected
$expected"
table_line() {
  printf 'a.fa\t%s\t4\t%s\t%s\n' "$1" "$(printf %s "$2" | md5sum | cut -c1-32)" "$3"
}
expected=$(printf 'file\tid\tlength\tkey\tstatus\n'
  table_line cel-miR-62 AAAA kept
  table_line cel-mir-62_2 CCCC kept
  table_line X_2 GGGG kept
  table_line cel-mir-62_2_2 TTTT kept
  table_line CEL-MIR-62_3 ACAC kept
  table_line dup AAAA duplicate
  table_line x_2_2 CACA kept
  table_line 'a\\b' GTGT kept
  table_line 'A\\B_2' TGTG kept)
[ "$(cat "$dir/nr.tsv")" = "$expected" ] || fail "unique names: nr.tsv is
$(cat "$dir/nr.tsv")
expected
$expected"

# Refusals: each must fail with its own message.
dir=$scratch/refused
mkdir "$dir"
printf '>\nACGT\n>a\nTT\n' >"$dir/headless.fa"
for case in "file >headless.fa< has no name of its own|{inputs: [headless.fa], vemo: \"$vemo\"}" \
  "needs a '%'|{inputs: [headless.fa], gather: false, output: nr.fa}" \
  "unique_names needs gather: true|{inputs: [headless.fa], gather: false, output: nr.%.fa, unique_names: true}" \
  "partitions must be a whole number from 1 to 1024, not 2000|{inputs: [headless.fa], partitions: 2000}"; do
  expected=${case%%|*}
  printf '%s\n' "${case#*|}" >"$dir/config.yaml"
  if snakemake -s "$source/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" \
    --cores 1 >"$dir/log" 2>&1 || ! grep -qF -- "$expected" "$dir/log"; then
    echo "workflow check: expected a failure saying \"$expected\"; the log:" >&2
    tail -n 20 "$dir/log" >&2
    exit 1
  fi
done

# The profiles: Snakemake 7's keys are options of the snakemake installed;
# Snakemake 8's (which cannot be installed here) those the slurm plugin documents.
snakemake --help >"$scratch/help"
for key in $(sed -n 's/^\([a-z-]*\):.*/\1/p' "$source/workflow/slurm/profile/config.yaml"); do
  grep -qE -- "--$key([ ,=]|\$)" "$scratch/help" || fail "workflow/slurm/profile/config.yaml: $key is no option of snakemake $(snakemake --version)"
done
[ -x "$source/workflow/slurm/profile/status.sh" ] || fail "workflow/slurm/profile/status.sh is not executable"
check profile8 "$source/workflow/slurm/profile-8/config.yaml" "$source/workflow/Snakefile"
[ -z "$slurm" ] || { echo "workflow check: passed ($slurm)"; exit 0; }

# The one-node Slurm: memory limits enforced (jobacct_gather kills a job
# over its --mem), no accounting database, so sacct fails as it does where
# there is none.
cluster=$scratch/cluster
mkdir -p "$cluster"/{munge,state,spool,log}
# Fails after showing the daemons' logs and the given files.
slurm_failed() {
  echo "workflow check: $1; the logs:" >&2
  shift
  tail -n 15 "$@" "$cluster"/log/* >&2 2>/dev/null || true
  exit 1
}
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
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=1
JobAcctGatherParams=OverMemoryKill
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
DefMemPerCPU=200
MpiDefault=none
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=4 RealMemory=2000 State=UNKNOWN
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

# Waits until none of the jobs (ids, comma-separated) is pending or running;
# SECONDS_AT_MOST guards against a hang, it is no measure of speed.
wait_for_jobs() {
  local jobs=$1 at_most=$2
  for _ in $(seq $((at_most * 2))); do
    [ -z "$(squeue -h -j "$jobs" 2>/dev/null)" ] && return
    sleep 0.5
  done
  slurm_failed "the jobs $jobs did not end within $at_most s"
}

# The status command, job by job: the state words and what it says.
status=$source/workflow/slurm/profile/status.sh
done_job=$(sbatch --parsable -o /dev/null --wrap true)
failed_job=$(sbatch --parsable -o /dev/null --wrap 'exit 3')
held_job=$(sbatch --parsable -o /dev/null --hold --wrap true)
cancelled_job=$(sbatch --parsable -o /dev/null --wrap 'sleep 300')
oom_job=$(sbatch --parsable -o "$cluster/log/oom-job" --mem=20 --wrap 'python3 -c "b = b\"x\" * (200 << 20); import time; time.sleep(60)"')
scancel "$cancelled_job"
wait_for_jobs "$done_job,$failed_job,$cancelled_job,$oom_job" 60
grep -q 'exceeded memory limit' "$cluster/log/oom-job" || slurm_failed "job $oom_job was not killed for its memory" "$cluster/log/oom-job"
# JOB|PRINTED|SAID, and a sacct on PATH printing FAKE_SACCT where one is given
# (nothing: the job not yet in the database). SAID ends where a '*' stands
# for what scontrol tells of the ending. A job id with a cluster asks the
# accounting database, which this Slurm has not: Slurm does not answer.
mkdir "$scratch/fake"
printf '#!/bin/sh\nprintf "%%s\\n" "$FAKE_SACCT"\n' >"$scratch/fake/sacct"
chmod +x "$scratch/fake/sacct"
ended="status.sh: Slurm job"
for case in "$done_job|success|" \
  "$failed_job|failed|$ended $failed_job ended FAILED (ExitCode=3:0 Reason=NonZeroExitCode)" \
  "$held_job|running|" "$cancelled_job|failed|$ended $cancelled_job ended CANCELLED (ExitCode=*" \
  "$oom_job|failed|$ended $oom_job ended FAILED (ExitCode=0:9 Reason=*" \
  "$oom_job;vemocheck|running|status.sh: Slurm does not answer about job $oom_job; asking again later" \
  "99999999|failed|status.sh: Slurm job 99999999 is unknown to slurmctld and to accounting" \
  "$done_job|success||COMPLETED" "$done_job|failed|$ended $done_job ended CANCELLED (ExitCode=0:0 Reason=*|CANCELLED by 0" \
  "$done_job|failed|$ended $done_job ended OUT_OF_MEMORY (*|OUT_OF_MEMORY" \
  "$done_job|failed|$ended $done_job ended TIMEOUT (*|TIMEOUT" \
  "$done_job|running||PENDING" "$held_job|running||" \
  "$failed_job|failed|$ended $failed_job ended FAILED (ExitCode=3:0 Reason=NonZeroExitCode)|"; do
  IFS='|' read -r job printed said sacct <<<"$case"
  path=$PATH
  [[ $case != *"|"*"|"*"|"* ]] || path=$scratch/fake:$PATH
  out=$(FAKE_SACCT=$sacct PATH=$path "$status" "$job" 2>"$scratch/said") || fail "status.sh $job failed"
  # shellcheck disable=SC2053 # SAID is a pattern
  [ "$out" = "$printed" ] && [[ $(cat "$scratch/said") == $said ]] ||
    fail "status.sh $job${sacct:+ (sacct: $sacct)} printed '$out' and said '$(cat "$scratch/said")'; expected '$printed' and '$said'"
done
scancel "$held_job"

# Snakemake with the profile. A whole run; a merge job cancelled; a merge job
# over its memory: each failure must end snakemake with the job's id
# (timeout only guards against the wait that a missing status command gives).
# And snakemake interrupted (Ctrl-C) while a merge job runs: it must cancel it.
profile=(--profile "$source/workflow/slurm/profile" --default-resources mem_mb=200)
start_on_slurm() {
  local dir=$1 config=$2
  shift 2
  printf '%s\n' "$config" >"$dir/config.yaml"
  (cd "$dir" && status=0 && { timeout 240 snakemake -s "$source/workflow/Snakefile" --configfile config.yaml \
    "${profile[@]}" "$@" >log 2>&1 || status=$?; } && echo "$status" >status) &
}
for name in slurm-run slurm-cancel slurm-oom slurm-interrupt; do
  mkdir "$scratch/$name"
  cp "$source/examples/proteins_a.fa" "$source/examples/proteins_b.fa.gz" "$scratch/$name/"
done
start_on_slurm "$scratch/slurm-run" "{inputs: [proteins_a.fa, proteins_b.fa.gz], partitions: 2, output: nr.fa.gz,
  clusters: nr.tsv, unique_names: true, vemo: \"$vemo\", work: work, threads: 1}"
run_pid=$!
# Step two takes 200 MB for 20 s, long enough for Slurm to see it over its 50 MB.
printf '#!/bin/sh\ncase " $* " in *" --partitions "*) ;; *) python3 -c "b = b\\"x\\" * (200 << 20); import time; time.sleep(20)" ;; esac\nexec "%s" "$@"\n' \
  "$vemo" >"$scratch/hungry vemo"
chmod +x "$scratch/hungry vemo"
start_on_slurm "$scratch/slurm-oom" "{inputs: [proteins_a.fa, proteins_b.fa.gz], partitions: 1, output: nr.fa.gz,
  vemo: \"$scratch/hungry vemo\", work: work, threads: 1}" --set-resources merge:mem_mb=50
oom_pid=$!
# Step two waits to be cancelled; its pid is noted, since a process that a
# cancelled job leaves behind (proctrack/linuxproc loses orphans) must end too.
printf '#!/bin/sh\ncase " $* " in *" --partitions "*) ;; *) echo $$ >>"%s"; exec sleep 300 ;; esac\nexec "%s" "$@"\n' \
  "$scratch/waiting pids" "$vemo" >"$scratch/waiting vemo"
chmod +x "$scratch/waiting vemo"
waiting="{inputs: [proteins_a.fa, proteins_b.fa.gz], partitions: 1, output: nr.fa.gz,
  vemo: \"$scratch/waiting vemo\", work: work, threads: 1}"
start_on_slurm "$scratch/slurm-cancel" "$waiting"
cancel_pid=$!
printf '%s\n' "$waiting" >"$scratch/slurm-interrupt/config.yaml"
# A background job of a script starts with SIGINT ignored; snakemake gets it back.
(cd "$scratch/slurm-interrupt" && exec python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' snakemake -s "$source/workflow/Snakefile" --configfile config.yaml \
  "${profile[@]}" >log 2>&1) &
interrupt_pid=$!
# The running merge job of the snakemake run in DIR.
running_merge() {
  local job=""
  for _ in $(seq 240); do
    job=$(squeue -h -t running -o '%i %j %Z' | sed -n "s|^\([0-9]*\) vemo-merge $1\$|\1|p")
    [ -n "$job" ] && break
    sleep 0.5
  done
  [ -n "$job" ] || slurm_failed "the merge job in $1 did not start within 120 s" "$1/log"
  printf '%s' "$job"
}
merge_job=$(running_merge "$scratch/slurm-cancel")
scancel "$merge_job"
interrupted_job=$(running_merge "$scratch/slurm-interrupt")
kill -INT "$interrupt_pid"
for _ in $(seq 240); do
  kill -0 "$interrupt_pid" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$interrupt_pid" 2>/dev/null; then
  kill "$interrupt_pid"
  slurm_failed "snakemake went on for 120 s after SIGINT" "$scratch/slurm-interrupt/log"
fi
status=0
wait "$interrupt_pid" || status=$?
[ "$status" != 0 ] || slurm_failed "snakemake exited 0 after SIGINT" "$scratch/slurm-interrupt/log"
wait_for_jobs "$interrupted_job" 60
[ "$(squeue -h -t all -j "$interrupted_job" -o %T)" = CANCELLED ] ||
  slurm_failed "snakemake left job $interrupted_job $(squeue -h -t all -j "$interrupted_job" -o %T) after SIGINT" \
    "$scratch/slurm-interrupt/log"
wait "$run_pid" "$oom_pid" "$cancel_pid"
[ "$(cat "$scratch/slurm-run/status")" = 0 ] || slurm_failed "snakemake with the profile failed" "$scratch/slurm-run/log"
(cd "$scratch/slurm-run" && whole_runs . 2 proteins_a.fa proteins_b.fa.gz &&
  check renamed whole.tsv shard 2 nr.fa.gz nr.tsv) || fail "snakemake with the profile wrote other records"
for name in slurm-cancel slurm-oom; do
  dir=$scratch/$name
  [ "$(cat "$dir/status")" = 1 ] || slurm_failed "$name: snakemake exited $(cat "$dir/status"), expected 1" "$dir/log"
  job=$(sed -n 's/^Error executing rule merge on cluster (jobid: [0-9]*, external: \([0-9]*\),.*/\1/p' "$dir/log")
  [ -n "$job" ] || slurm_failed "$name: snakemake did not name the merge job that failed" "$dir/log"
  state=CANCELLED
  if [ "$name" = slurm-oom ]; then
    state=FAILED
    grep -q 'exceeded memory limit' "$dir/.snakemake/slurm-merge-$job.log" ||
      slurm_failed "$name: job $job was not killed for its memory" "$dir/.snakemake/slurm-merge-$job.log"
  else
    [ "$job" = "$merge_job" ] || slurm_failed "$name: snakemake named job $job, not the cancelled $merge_job" "$dir/log"
  fi
  grep -qF "status.sh: Slurm job $job ended $state (ExitCode=" "$dir/log" ||
    slurm_failed "$name: no \"status.sh: Slurm job $job ended $state (ExitCode=...)\" in the log" "$dir/log"
done

# submit.sh. Refusals first: each says why, and submits nothing.
dir=$scratch/refused
submit() {
  (cd "$dir" && "$source/workflow/slurm/submit.sh" "$@")
}
printf '\r\n\n' >"$dir/blank list"
printf 'headless.fa\r\n' >"$dir/list"
for case in "2000||submit.sh: N must be a whole number from 1 to 1024 (vemo --partitions), not '2000'" \
  "0||submit.sh: N must be a whole number from 1 to 1024 (vemo --partitions), not '0'" \
  "1024||submit.sh: a job array of 1024 tasks exceeds this Slurm's MaxArraySize of 1001 (indexes 0 to 1000); use fewer inputs or partitions, or ask for a larger MaxArraySize" \
  "2|-u|submit.sh: -u needs one OUTPUT (without '%'): names are made unique as the partitions are gathered" \
  "2|blank|submit.sh: blank list names no input" "2|-k missing.fa|submit.sh: cannot read missing.fa"; do
  IFS='|' read -r n option said <<<"$case"
  list=list output=nr.fa
  [ "$option" != blank ] || { list="blank list"; option=""; }
  [ "$option" != -u ] || output='nr.%.fa'
  status=0
  # shellcheck disable=SC2086 # the option is split on purpose
  submit $option "$list" "$n" "$output" >"$scratch/printed" 2>"$scratch/said" || status=$?
  [ "$status" = 2 ] && [ ! -s "$scratch/printed" ] && [ "$(cat "$scratch/said")" = "$said" ] ||
    fail "submit.sh $option $list $n: exit $status, printed '$(cat "$scratch/printed")', said '$(cat "$scratch/said")'; expected 2 and '$said'"
done
if squeue -h -t all -o '%j %Z' | grep -qF " $dir"; then fail "a refused submit.sh submitted jobs"; fi

# The generated files through submit.sh: a CR LF list with blank lines and
# no line end at its end, spaces in every folder. One run gathered with
# unique names and a table, one into a file per partition.
dir="$scratch/generated set"
printf '%s\r\n\r\n' "${inputs[@]:0:4}" >"$dir/in list.txt"
printf '\n%s' "${inputs[4]}" >>"$dir/in list.txt"
submitted=$(submit -r -u -c "slurm out/nr.tsv" -k "in put/known one.fa" -t 1 -g 400M -w "slurm work" -v "$vemo" \
  "in list.txt" 3 "slurm out/nr.fa.gz")
submitted_too=$(submit -r -c "slurm out/t %.tsv" -k "in put/known one.fa" -t 1 -w "slurm work 2" -m 300M \
  -v "$vemo" "in list.txt" 3 "slurm out/nr %.fa")
pattern='^step one: job array \([0-9]*\) (6 tasks); step two: job array \([0-9]*\) (3 tasks), after step one'
jobs=$(sed -n "s/$pattern; gather: job \([0-9]*\), after step two\$/\1,\2,\3/p" <<<"$submitted")
jobs_too=$(sed -n "s/$pattern\$/\1,\2/p" <<<"$submitted_too")
[ -n "$jobs" ] && [ -n "$jobs_too" ] || slurm_failed "submit.sh said \"$submitted\" and \"$submitted_too\""
wait_for_jobs "$jobs,$jobs_too" 120
for file in "slurm out/nr.fa.gz" "slurm out/nr.tsv" "slurm out/nr 1.fa" "slurm out/t 3.tsv"; do
  [ -f "$dir/$file" ] || slurm_failed "the jobs ended without $file" "$dir/slurm work/logs"/* "$dir/slurm work 2/logs"/*
done
for part in 1 2 3; do
  [ -f "$dir/slurm work/known/1/$part.fa.gz" ] || fail "submit.sh did not cut the known file into partition $part"
done
whole_runs "$dir" 3 -revcomp --known "in put/known one.fa" "${inputs[@]}"
(cd "$dir" && check renamed whole.tsv shard 3 "slurm out/nr.fa.gz" "slurm out/nr.tsv" "in put/known one.fa" &&
  check parts whole.fa shard 3 'slurm out/nr %.fa' 'slurm out/t %.tsv')
stop_daemons
echo "workflow check: passed"
