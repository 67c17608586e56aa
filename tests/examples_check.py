#!/usr/bin/env python3
"""Runs every example of the README and the manual page as it is written.

    tests/examples_check.py VEMO SOURCE_DIR

An example is a ```sh block of README.md, an inline `...` span of it that
calls vemo on files, or an .EX/.EE block of vemo.1.in. The examples of each
document run in order in one fresh folder (a later one may read what an
earlier one wrote), with VEMO's folder first on PATH. Every input file an
example names that is not there yet is made first: a few FASTA or FASTQ
records, some of them repeated, compressed as the name says. Each example
must exit with status 0 and write nothing but what it asks for; the few that
need a cluster, the whole build or a placeholder are listed in SKIPPED with
the reason, and any other failure fails the check.
"""
import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# Words that show a line is a template, not a command: the user fills them in.
PLACEHOLDERS = re.compile(r"\.\.\.|\bFILE\b|\bPATH\b|\bX\.Y\.Z\b|\bI/N\b|\bTABLE\b|\bLIST\b")
# What an example needs that a test cannot have, by a word in it.
SKIPPED = {
    "make ": "builds and tests the whole tree",
    "sbatch": "needs a Slurm cluster",
    "srun": "needs a Slurm cluster",
    "--sshlogin": "needs other hosts",
    "snakemake": "run by make workflow-check",
    "makeblastdb": "needs BLAST+",
}
SEQUENCE_FILE = re.compile(r"^[\w./+-]+\.(fa|fasta|fq|fastq)(\.(gz|bz2|xz|zst))?$")
OUTPUT_OPTIONS = {"-o", "--output", "--clusters", "--stats", ">", ">>"}

FASTA = b">a first\nACGTACGT\n>b\nACGTTT\n>c\nACGTACGT\n>d\nGGGCCC\n"
FASTQ = b"@a first\nACGTACGT\n+\nIIIIIIII\n@b\nACGTTT\n+\nIIIIII\n@c\nACGTACGT\n+\nIIIIIIII\n"


def readme_examples(text):
    """The examples in the order the README gives them."""
    examples = []
    for match in re.finditer(r"^```sh\n(.*?)^```|^```.*?^```|`([^`\n]+)`", text, re.S | re.M):
        block, span = match.group(1), match.group(2)
        if block is not None:
            examples.append(block)
        elif span is not None and (span.startswith("vemo ") or "| vemo " in span) and " -o " in span:
            examples.append(span)
    return examples


def manual_examples(text):
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE", text, re.S | re.M)
    return [block.replace("\\-", "-").replace("\\e", "\\") for block in blocks]


def skip_reason(example):
    if PLACEHOLDERS.search(example):
        return "a template with placeholders"
    for word, reason in SKIPPED.items():
        if word in example:
            return reason
    return None


def make_input(path):
    """A small sequence file of the kind the name says."""
    name = path.name
    stem = re.sub(r"\.(gz|bz2|xz|zst)$", "", name)
    content = FASTQ if stem.endswith((".fq", ".fastq")) else FASTA
    path.parent.mkdir(parents=True, exist_ok=True)
    compressor = {".gz": None, ".bz2": ["bzip2", "-c"], ".xz": ["xz", "-c"], ".zst": ["zstd", "-q", "-c"]}
    suffix = name[len(stem):]
    if suffix == ".gz":
        path.write_bytes(gzip.compress(content))
    elif suffix:
        path.write_bytes(subprocess.run(compressor[suffix], input=content, stdout=subprocess.PIPE, check=True).stdout)
    else:
        path.write_bytes(content)


def inputs_named(example):
    """The sequence files an example reads: words that look like one and are no output."""
    names = []
    for line in example.splitlines():
        line = line.split(" #", 1)[0]
        try:
            words = shlex.split(line)
        except ValueError:
            continue
        for before, word in zip([""] + words, words):
            if before in OUTPUT_OPTIONS or any(c in word for c in "%{}?*"):
                continue
            if SEQUENCE_FILE.match(word) and not word.startswith("/"):
                names.append(word)
    return names


def run_examples(label, examples, vemo_dir):
    """Runs them; returns how many ran and how many failed."""
    ran = failures = 0
    folder = Path(tempfile.mkdtemp(prefix="vemo-examples-"))
    env = dict(os.environ, PATH=f"{vemo_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}")
    env.pop("POSIXLY_CORRECT", None)
    try:
        for example in examples:
            reason = skip_reason(example)
            if reason:
                print(f"{label}: skipped ({reason}): {example.strip().splitlines()[0]}")
                continue
            for name in inputs_named(example):
                if not (folder / name).exists():
                    make_input(folder / name)
            ran += 1
            result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", example], cwd=folder, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            if result.returncode != 0 or result.stderr:
                failures += 1
                print(f"{label}: FAILED with status {result.returncode}:\n{example}\n"
                      f"standard error:\n{result.stderr.decode(errors='replace')}", file=sys.stderr)
    finally:
        shutil.rmtree(folder)
    return ran, failures


def main():
    vemo, source = Path(sys.argv[1]).resolve(), Path(sys.argv[2])
    vemo_dir = Path(tempfile.mkdtemp(prefix="vemo-bin-"))
    try:
        (vemo_dir / "vemo").symlink_to(vemo)
        readme = run_examples("README.md", readme_examples((source / "README.md").read_text()), vemo_dir)
        manual = run_examples("vemo.1", manual_examples((source / "vemo.1.in").read_text()), vemo_dir)
    finally:
        shutil.rmtree(vemo_dir)
    if readme[1] or manual[1]:
        sys.exit(1)
    if readme[0] == 0 or manual[0] == 0:
        sys.exit("examples: no example was found to run: the documents' forms changed?")
    print(f"examples: {readme[0]} of the README and {manual[0]} of the manual page ran as written")


if __name__ == "__main__":
    main()
