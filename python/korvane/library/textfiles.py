"""The small text files a build writes: FASTA files and lists of lines."""


def fasta_text(records):
    return "".join(">%s\n" % name + "".join(seq[i:i + 60] + "\n" for i in range(0, len(seq), 60))
                   for name, seq in records)


def write_fasta(path, records):
    with open(path, "w") as f:
        f.write(fasta_text(records))


def write_lines(path, lines):
    with open(path, "w") as f:
        f.write("".join(l + "\n" for l in lines))
