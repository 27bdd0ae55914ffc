#!/usr/bin/env python3
"""Checks kiv's --json output against its schema (version 1).

    json_lines_check.py FILE COMMAND EXIT_STATUS [FIELD=VALUE | FIELD~TEXT | TYPE:COUNT ...]

Every line of FILE must be one JSON object with "schema": 1, "command": COMMAND and a known
"type", with the fields its type requires and of the right kinds; the last line, and only it, is
the "result", whose "ok" and "exitStatus" agree with EXIT_STATUS. FIELD=VALUE asks the result for
an exact value (JSON, or a plain string), FIELD~TEXT for a string containing TEXT, TYPE:COUNT for
the number of lines of a type. Prints what is wrong and exits 1; exits 0 when all holds.
"""
import json
import sys

INT = int
NUMBER = (int, float)
OPTIONAL_INT = (int, type(None))

REQUIRED = {
    "started": {"id": str},
    "progress": {"id": str, "state": str, "verifiedBytes": INT, "totalBytes": INT,
                 "bytesPerSecond": INT, "secondsRemaining": OPTIONAL_INT},
    "retry": {"id": str, "error": str, "reason": str, "attempt": INT, "retries": INT,
              "inSeconds": INT},
    "file": {"path": str, "problem": str},
    "transfer": {"id": str, "readable": bool},
    "result": {"ok": bool, "exitStatus": INT},
}
# What a result carries for some commands when they succeed.
RESULT_ON_SUCCESS = {
    "get": {"id": str, "state": str, "totalBytes": INT, "downloadedBytes": INT,
            "seconds": NUMBER, "destination": str, "recordKept": bool, "files": INT,
            "nodes": list},
    "resume": {"id": str, "state": str, "totalBytes": INT, "recordKept": bool},
    "verify": {"filesChecked": INT, "filesDamaged": INT, "filesMissing": INT, "bytesChecked": INT},
    "publish": {"package": str, "version": str, "files": INT, "bytes": INT, "manifest": str},
    "publish-nodes": {"partner": str, "nodes": INT, "nodeList": str},
    "keygen": {"keyId": str, "secretKey": str, "publicKey": str},
    "config": {"settings": list, "files": list},
    "transfers": {"transfers": INT},
    "cancel": {"id": str, "removed": bool},
}


def main():
    path, command, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
    wants = sys.argv[4:]
    problems = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = text.splitlines()
    if not lines:
        print(f"{path}: no line at all")
        return 1
    objects = []
    for number, line in enumerate(lines, 1):
        try:
            value = json.loads(line)
        except ValueError as e:
            problems.append(f"line {number} is not JSON ({e}): {line[:200]}")
            continue
        if not isinstance(value, dict):
            problems.append(f"line {number} is not an object: {line[:200]}")
            continue
        objects.append((number, value))
        if value.get("schema") != 1:
            problems.append(f"line {number}: schema is {value.get('schema')!r}, not 1")
        if value.get("command") != command:
            problems.append(f"line {number}: command is {value.get('command')!r}, not {command!r}")
        kind = value.get("type")
        if kind not in REQUIRED:
            problems.append(f"line {number}: unknown type {kind!r}")
            continue
        fields = dict(REQUIRED[kind])
        if kind == "result" and value.get("ok") is True:
            fields.update(RESULT_ON_SUCCESS.get(command, {}))
        if kind == "result" and value.get("ok") is False:
            fields["message"] = str
        for field, kinds in fields.items():
            if field not in value:
                problems.append(f"line {number} ({kind}) lacks {field!r}: {line[:300]}")
            elif not isinstance(value[field], kinds) or (
                    kinds is INT and isinstance(value[field], bool)):
                problems.append(f"line {number} ({kind}): {field!r} is {value[field]!r}")
    results = [v for _, v in objects if v.get("type") == "result"]
    if len(results) != 1:
        problems.append(f"{len(results)} result lines, not one")
    elif objects and objects[-1][1].get("type") != "result":
        problems.append("the result is not the last line")
    if results:
        result = results[0]
        if result.get("exitStatus") != status:
            problems.append(f"exitStatus is {result.get('exitStatus')!r}, the program exited {status}")
        if result.get("ok") is not (status == 0):
            problems.append(f"ok is {result.get('ok')!r} for exit status {status}")
        for want in wants:
            if ":" in want and "=" not in want and "~" not in want:
                kind, count = want.split(":", 1)
                got = sum(1 for _, v in objects if v.get("type") == kind)
                if got != int(count):
                    problems.append(f"{got} {kind} lines, not {count}")
            elif "~" in want:
                field, part = want.split("~", 1)
                if part not in str(result.get(field, "")):
                    problems.append(f"result {field!r} is {result.get(field)!r}, without {part!r}")
            else:
                field, expected = want.split("=", 1)
                try:
                    expected = json.loads(expected)
                except ValueError:
                    pass
                if result.get(field) != expected:
                    problems.append(f"result {field!r} is {result.get(field)!r}, not {expected!r}")
    for problem in problems:
        print(f"{path}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
