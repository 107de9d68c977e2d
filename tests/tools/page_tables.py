#!/usr/bin/python3
"""The tables of a campaign page as a browser holds them (chromium --dump-dom).

    page_tables.py DOM csv TABLE        the table as CSV: its columns' names
                                        (data-col), then its rows, the parts
                                        of a table split across the page's
                                        width joined again
    page_tables.py DOM same TABLE FILE  exit 0 when the table holds FILE's
                                        rows (CSV), else 1 and the difference
    page_tables.py DOM words TABLE      each column's name and header words
    page_tables.py DOM classes TABLE COLUMN
                                        each cell of the column: value, class
    page_tables.py DOM fact FIELD       a provenance field's text
    page_tables.py DOM attr NAME        an attribute of the body
"""
import csv
import io
import sys
from html.parser import HTMLParser


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = {}  # id -> list of parts, each {"cols": [...], "words": [...], "rows": [...]}
        self.facts = {}
        self.body = {}
        self.part = None
        self.row = None
        self.cell = None
        self.fact = None
        self.text = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "body":
            self.body = a
        elif tag == "table" and "data-table" in a:
            self.part = {"cols": [], "words": [], "rows": []}
            self.tables.setdefault(a["data-table"], []).append(self.part)
        elif tag == "tr":
            self.row = []
            self.fact = a.get("data-field")
        elif tag in ("th", "td"):
            self.cell = {"tag": tag, "col": a.get("data-col"), "class": a.get("class", "")}
            self.text = []

    def handle_data(self, data):
        if self.text is not None:
            self.text.append(data)

    def handle_endtag(self, tag):
        if tag in ("th", "td") and self.cell is not None:
            self.cell["text"] = "".join(self.text)
            self.text = None
            if self.fact and tag == "td":
                self.facts[self.fact] = self.cell["text"]
            elif self.part is not None and tag == "th":
                self.part["cols"].append(self.cell["col"])
                self.part["words"].append(self.cell["text"])
            elif self.part is not None:
                self.row.append(self.cell)
            self.cell = None
        elif tag == "tr":
            if self.part is not None and self.row:
                self.part["rows"].append(self.row)
            self.row = None
            self.fact = None
        elif tag == "table":
            self.part = None


def joined(page, name):
    """Columns and rows of a table, its parts side by side, each column once."""
    parts = page.tables.get(name)
    if not parts:
        sys.exit(f"no table {name} in the page")
    cols, words, rows = [], [], [[] for _ in parts[0]["rows"]]
    for part in parts:
        if len(part["rows"]) != len(rows):
            sys.exit(f"table {name}: its parts hold different numbers of rows")
        for k, c in enumerate(part["cols"]):
            if c in cols:
                continue
            cols.append(c)
            words.append(part["words"][k])
            for r, row in enumerate(part["rows"]):
                cell = [x for x in row if x["col"] == c]
                if len(cell) != 1:
                    sys.exit(f"table {name}: row {r + 1} has {len(cell)} cells of column {c}")
                rows[r].append(cell[0])
    return cols, words, rows


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        page = Page()
        page.feed(f.read())
    what = sys.argv[2]
    if what == "fact":
        print(page.facts.get(sys.argv[3], ""))
        return 0
    if what == "attr":
        print(page.body.get(sys.argv[3], ""))
        return 0
    cols, words, rows = joined(page, sys.argv[3])
    values = [[c["text"] for c in r] for r in rows]
    if what == "csv":
        out = io.StringIO()
        w = csv.writer(out, lineterminator="\n")
        w.writerow(cols)
        w.writerows(values)
        sys.stdout.write(out.getvalue())
    elif what == "same":
        with open(sys.argv[4], encoding="utf-8", newline="") as f:
            want = list(csv.reader(f))
        got = [cols] + values
        if got != want:
            for k in range(max(len(got), len(want))):
                g = got[k] if k < len(got) else None
                e = want[k] if k < len(want) else None
                if g != e:
                    print(f"line {k + 1}: the page has {g}, the file {e}")
            return 1
    elif what == "words":
        for c, w in zip(cols, words):
            print(f"{c}\t{w}")
    elif what == "classes":
        k = cols.index(sys.argv[4])
        for r in rows:
            print(f"{r[k]['text']}\t{' '.join(x for x in r[k]['class'].split() if x not in ('text', 'num'))}")
    else:
        sys.exit(f"unknown request {what}")
    return 0


sys.exit(main())
