#!/usr/bin/env python3
"""The JVM benchmark's tables in docs/benchmarks.md, between the markers.

    doc_tables.py update DOC TABLES   put TABLES (jvm_bench --markdown FILE) between DOC's markers
    doc_tables.py check DOC SHAPE     DOC's tables against SHAPE (jvm_bench --shape --markdown FILE)
    doc_tables.py self-test SHAPE     the check passes a doc made from SHAPE and refuses each of its faults

The check compares the shape only, since the figures differ run to run: the
same tables in the same order, each with the same rows, and in every row the
same cells wherever SHAPE has a cell other than "-" (the names, units and
targets; "-" stands for a measured figure or a verdict). Lines outside the
tables (the run's machine and load average) are not compared.
"""
import sys

BEGIN = "<!-- jvm_bench tables: begin (bench/jvm/doc_tables.py update; the benchmark writes them) -->"
END = "<!-- jvm_bench tables: end -->"


def split(doc):
    try:
        a = doc.index(BEGIN) + len(BEGIN)
        b = doc.index(END, a)
    except ValueError:
        sys.exit(f"doc_tables: the markers are missing:\n  {BEGIN}\n  {END}")
    return doc[:a], doc[a:b], doc[b:]


def tables(text):
    """Lists of rows (lists of cells), one list per table."""
    out, current = [], None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("|"):
            if current is None:
                current = []
                out.append(current)
            current.append([c.strip() for c in line.strip("|").split("|")])
        else:
            current = None
    return out


def problems_of(section, shape):
    want = tables(shape)
    got = tables(section)
    problems = []
    if len(got) != len(want):
        problems.append(f"{len(got)} tables between the markers, the benchmark prints {len(want)}")
    for t, (g, w) in enumerate(zip(got, want), 1):
        if len(g) != len(w):
            problems.append(f"table {t}: {len(g) - 2} rows, the benchmark prints {len(w) - 2}")
        for gr, wr in zip(g, w):
            name = wr[0]
            if len(gr) != len(wr):
                problems.append(f"table {t}, row '{name}': {len(gr)} cells, the benchmark prints {len(wr)}")
                continue
            for i, (gc, wc) in enumerate(zip(gr, wr)):
                if wc != "-" and gc != wc:
                    problems.append(f"table {t}, row '{name}', cell {i + 1}: '{gc}', the benchmark prints '{wc}'")
    return problems, len(want)


def check(doc_path, shape_path):
    with open(doc_path, encoding="utf-8") as f:
        _, section, _ = split(f.read())
    with open(shape_path, encoding="utf-8") as f:
        problems, count = problems_of(section, f.read())
    for p in problems:
        print(f"{doc_path}: {p}")
    if problems:
        print("regenerate the tables: cmake --build <tree> --target jvm_bench, then --target jvm_bench_doc")
        return 1
    print(f"{doc_path}: the JVM benchmark's tables have the benchmark's shape ({count} tables)")
    return 0


def self_test(shape_path):
    """A run's tables (every "-" of the shape a figure) pass; each fault below is refused."""
    with open(shape_path, encoding="utf-8") as f:
        shape = f.read()
    lines = shape.splitlines()
    # Indexes into the run's lines, which have one line more at the top.
    rows = [i + 1 for i, l in enumerate(lines) if l.startswith("| ") and " - " in l]
    guard = next(i + 1 for i, l in enumerate(lines) if "(guard)" in l)
    run = "Run: load average 9.1.\n" + "\n".join(l.replace("| - ", "| 1.234 ") for l in lines)

    def edit(index, old, new):
        out = run.splitlines()
        out[index] = out[index].replace(old, new, 1)
        return "\n".join(out)

    def insert(index, line):
        out = run.splitlines()
        out.insert(index, line)
        return "\n".join(out)

    faults = {
        "a row renamed": edit(rows[0], "| ", "| x"),
        "a target changed": edit(guard, "(guard)", "(goal)"),
        "a limit changed": edit(guard, "≤ 1.", "≤ 2."),
        "a row missing": "\n".join(l for i, l in enumerate(run.splitlines()) if i != rows[-1]),
        "a row added": insert(rows[0], run.splitlines()[rows[0]]),
        "a cell missing": edit(rows[1], " |", ""),
        "a table missing": run[: run.rstrip("\n").rindex("\n\n|")],
        "a header changed": run.replace("| median", "| mean", 1),
    }
    failed = 0
    if problems_of(run, shape)[0]:
        print("self-test: a run's tables are refused:", problems_of(run, shape)[0][:3])
        failed = 1
    for what, doc in faults.items():
        if doc == run or not problems_of(doc, shape)[0]:
            print(f"self-test: {what}: not refused")
            failed = 1
    if not failed:
        print(f"self-test: a run's tables pass; {len(faults)} faults refused")
    return failed


def update(doc_path, tables_path):
    with open(doc_path, encoding="utf-8") as f:
        head, _, tail = split(f.read())
    with open(tables_path, encoding="utf-8") as f:
        body = f.read().strip("\n")
    with open(doc_path, "w", encoding="utf-8") as f:
        f.write(head + "\n" + body + "\n" + tail)
    print(f"{doc_path}: tables replaced from {tables_path}")
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "self-test":
        return self_test(sys.argv[2])
    if len(sys.argv) != 4 or sys.argv[1] not in ("update", "check"):
        sys.exit(__doc__)
    return (update if sys.argv[1] == "update" else check)(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
