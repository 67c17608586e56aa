"""The tables and the gather of the two-step merge.

    two_step.py join TABLE STEP_TWO_TABLE STEP_ONE_TABLE...   one partition's table
    two_step.py gather --output=FILE --result=PART... [--table=TABLE --part-table=PART...]
                       [--unique-names [--known=FILE]... [--vemo=PROGRAM]]

Step one (vemo --partitions) keeps the first record of each key within one input, so its
tables hold the records it dropped; step two's tables hold the fate of the rest. Joined, each
partition's table is exactly what one whole run with --shard I/N would write.

The gather writes the partitions' results one after the other as one file, and their tables
under one header. With --unique-names, a record whose name (compared without ASCII case) was
written before, in an earlier partition or in a known file, gets the first of _2, _3, ... not
yet written, and the table gives the name as written.
"""
import argparse
import array
import bz2
import gzip
import hashlib
import lzma
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import threading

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
    """A file written compressed by its extension, as vemo would (or as compression names).
    It is written under a staging name that takes the file's own once complete, so that a
    failed step leaves nothing that looks like a result. The compressor runs on a thread of
    its own (zlib, bz2 and lzma let go of the interpreter while they work), beside the reading
    and renaming."""

    CHUNK = 1 << 20

    def __init__(self, path, compression=None):
        self.path = path
        self.staging = f"{path}.partial"
        self.child = None
        suffix = compression_suffix(path) if compression is None else compression
        if suffix in GZIP:
            self.sink = gzip.open(self.staging, "wb", compresslevel=6)
        elif suffix in BZIP2:
            self.sink = bz2.open(self.staging, "wb")
        elif suffix in XZ:
            self.sink = lzma.open(self.staging, "wb")
        elif suffix in ZSTD:
            self.target = open(self.staging, "wb")
            self.child = subprocess.Popen(["zstd", "-q", "-c"], stdin=subprocess.PIPE, stdout=self.target)
            self.sink = self.child.stdin
        else:
            self.sink = open(self.staging, "wb")
        self.buffer = bytearray()
        self.chunks = queue.Queue(maxsize=4)
        self.failure = None
        self.thread = threading.Thread(target=self.drain)
        self.thread.start()

    def write(self, data):
        self.buffer += data
        if len(self.buffer) >= self.CHUNK:
            self.hand_over()

    def hand_over(self):
        if self.failure:
            raise self.failure
        self.chunks.put(self.buffer)
        self.buffer = bytearray()

    def drain(self):
        while (chunk := self.chunks.get()) is not None:
            if self.failure is None:
                try:
                    self.sink.write(chunk)
                except BaseException as failure:  # raised again in the writing thread
                    self.failure = failure

    def finish(self):
        if self.buffer:
            self.chunks.put(self.buffer)
        self.chunks.put(None)
        self.thread.join()
        self.sink.close()
        if self.child:
            status = self.child.wait()
            self.target.close()
            if status != 0:
                raise Failure(f"zstd failed writing {self.path}")
        if self.failure:
            raise self.failure

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        try:
            self.finish()
        except BaseException:
            os.unlink(self.staging)
            raise
        if failure[0] is None:
            os.replace(self.staging, self.path)
        else:
            os.unlink(self.staging)


class Reader:
    """A file read through the decompression its extension names."""

    def __init__(self, path):
        self.child = None
        suffix = compression_suffix(path)
        if suffix in GZIP:
            self.file = gzip.open(path, "rb")
        elif suffix in BZIP2:
            self.file = bz2.open(path, "rb")
        elif suffix in XZ:
            self.file = lzma.open(path, "rb")
        elif suffix in ZSTD:
            self.source = open(path, "rb")
            self.child = subprocess.Popen(["zstd", "-q", "-d", "-c"], stdin=self.source, stdout=subprocess.PIPE)
            self.file = self.child.stdout
        else:
            self.file = open(path, "rb")
        self.path = path

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.file.close()
        if self.child:
            status = self.child.wait()
            self.source.close()
            if status != 0 and failure[0] is None:
                raise Failure(f"zstd failed reading {self.path}")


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
        out.write(header)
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
                    out.write(b"\t".join([file] + rest) + b"\n")
        if two.readline():
            raise Failure(f"{step_two} has records that no part of an input has")


class DigestSet:
    """The MD5 digests of names, two 64-bit words a slot in one array, found by linear
    probing: about 22 to 43 bytes a name, where a Python set of them takes about 100."""

    def __init__(self):
        self.slots = array.array("Q", bytes(16 * 1024))
        self.mask = 1023
        self.count = 0

    def insert(self, name):
        """Adds the digest of name; False when it was there already."""
        high, low = struct.unpack("<QQ", hashlib.md5(name).digest())
        high |= 1  # a high word of 0 marks a free slot
        slots, mask = self.slots, self.mask
        at = high & mask
        while slots[2 * at]:
            if slots[2 * at] == high and slots[2 * at + 1] == low:
                return False
            at = (at + 1) & mask
        slots[2 * at] = high
        slots[2 * at + 1] = low
        self.count += 1
        if 4 * self.count > 3 * (mask + 1):
            self.grow()
        return True

    def grow(self):
        old = self.slots
        self.mask = mask = 2 * self.mask + 1
        self.slots = slots = array.array("Q", bytes(16 * (mask + 1)))
        for word in range(0, len(old), 2):
            high = old[word]
            if high:
                at = high & mask
                while slots[2 * at]:
                    at = (at + 1) & mask
                slots[2 * at] = high
                slots[2 * at + 1] = old[word + 1]


class UniqueNames:
    """The names written so far, compared without ASCII case (as BLAST compares them)."""

    def __init__(self):
        self.written = DigestSet()
        # For each name that was taken, the last suffix given to it: every lower one is
        # taken, so the search for the next goes on from there.
        self.last_suffix = {}

    def add(self, name):
        self.written.insert(name.lower())

    def written_name(self, name):
        folded = name.lower()
        if self.written.insert(folded):
            return name
        suffix = self.last_suffix.get(folded, 1) + 1
        while not self.written.insert(folded + b"_%d" % suffix):
            suffix += 1
        self.last_suffix[folded] = suffix
        return name + b"_%d" % suffix


ESCAPES = {b"t": b"\t", b"n": b"\n", b"r": b"\r", b"\\": b"\\"}


def unescape(field):
    return re.sub(rb"\\([tnr\\])", lambda m: ESCAPES[m.group(1)], field)


def escape(name):
    """A name as the table writes it: a name holds no tab or line end, but may hold a backslash."""
    return name.replace(b"\\", b"\\\\")


def add_known_names(names, path, vemo):
    """Adds the name of every record of a known file, read by vemo itself (FASTA or FASTQ,
    compressed or not), from the table it writes."""
    command = [vemo, "--threads", "2", "-o", "/dev/null", "--clusters", "/dev/stdout", "--", path]
    try:
        child = subprocess.Popen(command, stdout=subprocess.PIPE)
    except OSError as error:
        raise Failure(f"cannot run {vemo}: {error.strerror}") from error
    with child:
        header = child.stdout.readline()
        after = fields_after_file(header) if header else 0
        for line in child.stdout:
            names.add(unescape(line.rstrip(b"\n").rsplit(b"\t", after)[1]))
    if child.returncode != 0:
        raise Failure(f"{vemo} failed reading the names of {path}")


NAME = re.compile(rb"[ \t\n\v\f\r]*([^ \t\n\v\f\r]*)")


def renamed_header(line, names):
    """The name of a record (its header's first word), the name written, and the header line
    with it."""
    body = line[1:-1] if line.endswith(b"\n") else line[1:]
    word = NAME.match(body)
    name = word.group(1)
    written = names.written_name(name)
    if written is not name:
        line = b">" + body[: word.start(1)] + written + body[word.end(1) :] + b"\n"
    return name, written, line


def records(result):
    """The (header, sequence) line pairs of a result: vemo writes each record as two lines."""
    lines = iter(result)
    for header in lines:
        sequence = next(lines, None)
        if not header.startswith(b">") or sequence is None:
            raise Failure("a result that vemo did not write: a record is not two lines")
        yield header, sequence


def gather_renamed(results, part_tables, names, out, table_out):
    """Every partition's records in order, renamed; the kept lines of the tables with them."""
    header = None
    for number, path in enumerate(results):
        with Reader(path) as result:
            pairs = records(result.file)
            if part_tables is None:
                for line, sequence in pairs:
                    out.write(renamed_header(line, names)[2])
                    out.write(sequence)
                continue
            with Reader(part_tables[number]) as table:
                first = table.file.readline()
                if header is None:
                    header = first
                    after = fields_after_file(header)
                    table_out.write(header)
                elif first != header:
                    raise Failure(f"{part_tables[number]} and {part_tables[0]} have different columns")
                for row in table.file:
                    file, *rest = row.rstrip(b"\n").rsplit(b"\t", after)
                    if rest[3] == b"kept":
                        line, sequence = next(pairs, (None, None))
                        if line is None:
                            raise Failure(f"{path} has fewer records than {part_tables[number]} lists as kept")
                        name, written, line = renamed_header(line, names)
                        if escape(name) != rest[0]:
                            raise Failure(f"{path} does not follow {part_tables[number]} at record {rest[0]!r}")
                        out.write(line)
                        out.write(sequence)
                        if written is not name:
                            rest[0] = escape(written)
                            row = b"\t".join([file] + rest) + b"\n"
                    table_out.write(row)
                if next(pairs, None) is not None:
                    raise Failure(f"{path} has records that {part_tables[number]} does not list as kept")


def gather_tables(tables, out):
    """The partitions' tables under one header."""
    header = None
    for table in tables:
        with Reader(table) as source:
            first = source.file.readline()
            if header is None:
                header = first
                out.write(header)
            elif first != header:
                raise Failure(f"{table} and {tables[0]} have different columns")
            shutil.copyfileobj(source.file, out, 1 << 20)


def gather(options):
    if options.part_table and len(options.part_table) != len(options.result):
        raise Failure("gather takes one --part-table for each --result")
    if bool(options.table) != bool(options.part_table):
        raise Failure("gather takes --table and --part-table together")
    if options.known and not options.unique_names:
        raise Failure("gather reads --known only for --unique-names")
    if not options.unique_names:
        # Compressed results concatenate into one valid file of their kind.
        with Writer(options.output, compression="") as out:
            for path in options.result:
                with open(path, "rb") as source:
                    shutil.copyfileobj(source, out, 1 << 20)
        if options.table:
            with Writer(options.table) as out:
                gather_tables(options.part_table, out)
        return
    names = UniqueNames()
    for path in options.known:
        add_known_names(names, path, options.vemo)
    with Writer(options.output) as out:
        if not options.table:
            gather_renamed(options.result, None, names, out, None)
            return
        with Writer(options.table) as table:
            gather_renamed(options.result, options.part_table, names, out, table)


def gather_arguments():
    parser = argparse.ArgumentParser(prog="two_step.py gather", allow_abbrev=False)
    parser.add_argument("--output", required=True)
    parser.add_argument("--result", action="append", required=True)
    parser.add_argument("--table")
    parser.add_argument("--part-table", action="append")
    parser.add_argument("--unique-names", action="store_true")
    parser.add_argument("--known", action="append", default=[])
    parser.add_argument("--vemo", default="vemo")
    return parser


USAGE = "usage: two_step.py join TABLE STEP_TWO STEP_ONE... | gather --output=FILE --result=PART... [...]"


def main(argv):
    try:
        if len(argv) >= 3 and argv[0] == "join":
            join_tables(argv[3:], argv[2], argv[1])
        elif argv[:1] == ["gather"]:
            gather(gather_arguments().parse_args(argv[1:]))
        else:
            raise Failure(USAGE)
    except (Failure, OSError) as error:
        print(f"two_step.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
