#!/usr/bin/python3
"""Validates torva run reports against the JSON Schema of their layout.

    validate_report.py SCHEMA REPORT...

One line per fault, "REPORT: where: what"; exit status 0 when every report
is valid, 1 when one is not, 77 when the jsonschema module is missing
(Debian: python3-jsonschema, which scripts/setup installs).
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("no jsonschema module for " + sys.executable + ": scripts/setup installs python3-jsonschema")
    sys.exit(77)


def refuse_constant(name):
    # JSON has no NaN or Infinity; Python's reader would take them.
    raise ValueError("not JSON: " + name)


with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
validator = jsonschema.validators.validator_for(schema)
validator.check_schema(schema)
check = validator(schema)
faults = 0
for path in sys.argv[2:]:
    try:
        with open(path, encoding="utf-8") as f:
            report = json.load(f, parse_constant=refuse_constant)
    except ValueError as e:
        print(f"{path}: (file): {e}")
        faults += 1
        continue
    for error in sorted(check.iter_errors(report), key=lambda e: list(map(str, e.path))):
        where = "/".join(map(str, error.path)) or "(root)"
        print(f"{path}: {where}: {error.message}")
        faults += 1
sys.exit(1 if faults else 0)
