"""The tables of the two-step merge.

    two_step.py join TABLE STEP_TWO_TABLE STEP_ONE_TABLE...   one partition's table
    two_step.py gather TABLE PARTITION_TABLE...                 one table of all partitions

Step one (vemo --partitions) keeps the first record of each key within one input, so its
tables hold the records it dropped; step two's tables hold the fate of the rest. Joined, each
partition's table is exactly what one whole run with --shard I/N would write.
"""
import bz2
import gzip
import lzma
import shutil
import subprocess
import sys

GZIP = (".gz", ".GZ")
BZIP2 = (".bz2", ".bzip2", ".BZ2", ".BZIP2")
XZ = (".xz", ".XZ")
ZSTD = (".zst", ".ZST")


class Failure(Exception):
    """A step that failed, with the message to show."""


def compression_suffix(path):
    """The extension that makes vemo compress a file, or "" for a plain one."""
    dot = path.rfind(".")
    if dot <= path.rfind("/"):
        return ""
    suffix = path[dot:]
    return suffix if suffix in GZIP + BZIP2 + XZ + ZSTD else ""


class Writer:
    """A file written compressed by its extension, as vemo would."""

    def __init__(self, path):
        self.child = None
        suffix = compression_suffix(path)
        if suffix in GZIP:
            self.file = gzip.open(path, "wb", compresslevel=6)
        elif suffix in BZIP2:
            self.file = bz2.open(path, "wb")
        elif suffix in XZ:
            self.file = lzma.open(path, "wb")
        elif suffix in ZSTD:
            self.target = open(path, "wb")
            self.child = subprocess.Popen(["zstd", "-q", "-c"], stdin=subprocess.PIPE, stdout=self.target)
            self.file = self.child.stdin
        else:
            self.file = open(path, "wb")
        self.path = path

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.file.close()
        if self.child:
            status = self.child.wait()
            self.target.close()
            if status != 0 and failure[0] is None:
                raise Failure(f"zstd failed writing {self.path}")


def fields_after_file(header):
    """How many columns follow the file name's: the file name may hold tabs, the rest not."""
    columns = header.rstrip(b"\n").split(b"\t")
    if columns[:5] != [b"file", b"id", b"length", b"key", b"status"]:
        raise Failure(f"unexpected table header {header!r}")
    return len(columns) - 1


def join_tables(step_one, step_two, path):
    """Writes the table of one partition: the lines of step one's tables (the inputs' parts, in
    input order), each record that step one kept taking its status from step two's table."""
    with open(step_two, "rb") as two, Writer(path) as out:
        header = two.readline()
        after = fields_after_file(header)
        out.file.write(header)
        known = set()  # keys dropped because of a known file: their repeats are dropped so too
        for table in step_one:
            with open(table, "rb") as one:
                if one.readline() != header:
                    raise Failure(f"{table} and {step_two} have different columns")
                for line in one:
                    file, *rest = line.rstrip(b"\n").rsplit(b"\t", after)
                    status = rest[3]
                    if status == b"kept":
                        _, *fate = two.readline().rstrip(b"\n").rsplit(b"\t", after)
                        if len(fate) != after or fate[:3] + fate[4:] != rest[:3] + rest[4:]:
                            raise Failure(f"{step_two} does not follow {table} at record {rest[0]!r}")
                        status = fate[3]
                        if status == b"known":
                            known.add(rest[2])
                    elif rest[2] in known:
                        status = b"known"
                    rest[3] = status
                    out.file.write(b"\t".join([file] + rest) + b"\n")
        if two.readline():
            raise Failure(f"{step_two} has records that no part of an input has")


def gather_tables(tables, path):
    """One table of the partitions' tables, the header once."""
    with Writer(path) as out:
        for number, table in enumerate(tables):
            with open(table, "rb") as source:
                header = source.readline()
                if number == 0:
                    out.file.write(header)
                shutil.copyfileobj(source, out.file, 1 << 20)


def main(argv):
    try:
        if len(argv) >= 3 and argv[0] == "join":
            join_tables(argv[3:], argv[2], argv[1])
        elif len(argv) >= 2 and argv[0] == "gather":
            gather_tables(argv[2:], argv[1])
        else:
            raise Failure("usage: two_step.py join TABLE STEP_TWO STEP_ONE... | gather TABLE PART...")
    except (Failure, OSError) as error:
        print(f"two_step.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
