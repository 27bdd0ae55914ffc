#!/usr/bin/env python3
"""The records and the table of bench/nodes.

    results.py add RECORDS --scenario S1 --title T --row kiv --run 1 --status ok --exit 0
                   --wall S --limit S --package-bytes B --rates 20,20,20 [--healthy MB/s]
                   --stats STATS.json --server-cpu S --tool-cpu S
    results.py table RECORDS --out FILE [--note TEXT]...

"add" appends one run as a JSON line (the node server's counters with the bench's own
measurements); "table" prints a Markdown table per scenario and writes it to FILE as well.
A row's numbers are the medians over its runs that ended byte-identical; the per-node columns are
those of its median run (by wall time; of its first run when none ended well, to show where the
bytes went). The ratio column divides a kiv row's wall time by the best aria2c row's of the same
run, and gives the median of those ratios.
"""

import argparse
import json
import statistics
import sys

MB = 1_000_000
ARIA2 = ("aria2c", "aria2c-adaptive")


def add(args):
    with open(args.stats) as f:
        stats = json.load(f)
    record = {
        "scenario": args.scenario, "title": args.title, "row": args.row, "run": args.run,
        "status": args.status, "exit": args.exit, "wall": args.wall, "limit": args.limit,
        "package_bytes": args.package_bytes,
        "rates": [float(r) for r in args.rates.split(",")],
        "healthy": args.healthy, "server_cpu": args.server_cpu, "tool_cpu": args.tool_cpu,
        "sent": stats["sent"], "unique": stats["unique"], "duplicate": stats["duplicate"],
        "nodes": [{k: n[k] for k in ("bytes", "requests", "busy", "stalls", "stopped")}
                  for n in stats["nodes"]],
    }
    with open(args.records, "a") as f:
        f.write(json.dumps(record) + "\n")


def outcome(record):
    status = record["status"]
    if status == "ok":
        return "ok"
    if status == "timeout":
        return f"did not finish in {record['limit']:g} s"
    if status == "wrong":
        return "wrong bytes"
    return f"failed (exit {record['exit']})"


def per_node(values, digits):
    return " / ".join(f"{v:.{digits}f}" for v in values)


def median_run(runs):
    """The run of median wall time (the lower middle one for an even count)."""
    ordered = sorted(runs, key=lambda r: r["wall"])
    return ordered[(len(ordered) - 1) // 2]


def ratio_text(scenario_records, row):
    """Median over runs of this row's wall time ÷ the best aria2c row's in the same run; '<'
    when every aria2c row of some run was cut at the limit (its time is then a lower bound)."""
    ratios, bound = [], False
    for record in scenario_records:
        if record["row"] != row or record["status"] != "ok":
            continue
        peers = [r for r in scenario_records if r["run"] == record["run"] and r["row"] in ARIA2]
        good = [r["wall"] for r in peers if r["status"] == "ok"]
        if good:
            ratios.append(record["wall"] / min(good))
        elif any(r["status"] == "timeout" for r in peers):
            ratios.append(record["wall"] / max(r["wall"] for r in peers))
            bound = True
    if not ratios:
        return ""
    return f"{'<' if bound else ''}{statistics.median(ratios):.2f}"


def table(args):
    records = []
    with open(args.records) as f:
        for line in f:
            if line.strip():
                records.append(json.loads(line))
    scenarios = list(dict.fromkeys(r["scenario"] for r in records))
    out = []
    for note in args.note:
        out.append(note)
    if args.note:
        out.append("")
    for scenario in scenarios:
        mine = [r for r in records if r["scenario"] == scenario]
        first = mine[0]
        capacity = sum(first["rates"])
        healthy = first["healthy"]
        out.append(f"### {first['title']}")
        out.append("")
        ideal = first["package_bytes"] / (capacity * MB)
        line = (f"{first['package_bytes'] / MB:.1f} MB; all nodes together {capacity:g} MB/s, "
                f"so at best {ideal:.2f} s")
        if healthy:
            line += (f"; the healthy nodes alone {healthy:g} MB/s, "
                     f"{first['package_bytes'] / (healthy * MB):.2f} s")
        out.append(line + ".")
        out.append("")
        heads = ["row", "result", "wall s", "efficiency"]
        if healthy:
            heads.append("vs healthy")
        heads += ["MB per node", "requests per node", "idle % per node", "duplicate MB",
                  "÷ aria2c best", "server CPU %", "tool CPU s"]
        out.append("| " + " | ".join(heads) + " |")
        out.append("|" + "|".join("---" for _ in heads) + "|")
        for row in dict.fromkeys(r["row"] for r in mine):
            runs = [r for r in mine if r["row"] == row]
            good = [r for r in runs if r["status"] == "ok"]
            shown = median_run(good) if good else runs[0]
            if len(good) == len(runs):
                result = "ok"
            else:
                failures = [outcome(r) for r in runs if r["status"] != "ok"]
                kinds = "; ".join(f"{k}" + (f" ({failures.count(k)}×)" if failures.count(k) > 1
                                            else "") for k in dict.fromkeys(failures))
                result = kinds if not good else f"{len(good)} of {len(runs)} ok; {kinds}"
            if good:
                wall = statistics.median(r["wall"] for r in good)
                cells = [f"{wall:.2f}", f"{ideal / wall:.2f}"]
                if healthy:
                    cells.append(f"{first['package_bytes'] / (healthy * MB) / wall:.2f}")
            else:
                cells = [f"{shown['wall']:.2f}", "—"] + (["—"] if healthy else [])
            nodes = shown["nodes"]
            idle = [100 * max(0.0, 1 - n["busy"] / shown["wall"]) if shown["wall"] > 0 else 0
                    for n in nodes]
            cells += [
                per_node([n["bytes"] / MB for n in nodes], 1),
                " / ".join(str(n["requests"]) for n in nodes),
                per_node(idle, 0),
                f"{shown['duplicate'] / MB:.1f}",
                ratio_text(mine, row) if row.startswith("kiv") else "",
                f"{100 * shown['server_cpu'] / shown['wall']:.0f}" if shown["wall"] > 0 else "",
                f"{shown['tool_cpu']:.2f}",
            ]
            out.append("| " + " | ".join([row, result] + cells) + " |")
        out.append("")
    text = "\n".join(out)
    print(text)
    with open(args.out, "w") as f:
        f.write(text + "\n")


def main():
    parser = argparse.ArgumentParser(description="bench/nodes records and table")
    commands = parser.add_subparsers(dest="command", required=True)
    a = commands.add_parser("add")
    a.add_argument("records")
    a.add_argument("--scenario", required=True)
    a.add_argument("--title", required=True)
    a.add_argument("--row", required=True)
    a.add_argument("--run", type=int, required=True)
    a.add_argument("--status", choices=("ok", "timeout", "wrong", "failed"), required=True)
    a.add_argument("--exit", type=int, required=True)
    a.add_argument("--wall", type=float, required=True)
    a.add_argument("--limit", type=float, required=True)
    a.add_argument("--package-bytes", type=int, required=True)
    a.add_argument("--rates", required=True)
    a.add_argument("--healthy", type=float)
    a.add_argument("--stats", required=True)
    a.add_argument("--server-cpu", type=float, required=True)
    a.add_argument("--tool-cpu", type=float, required=True)
    t = commands.add_parser("table")
    t.add_argument("records")
    t.add_argument("--out", required=True)
    t.add_argument("--note", action="append", default=[])
    args = parser.parse_args()
    if args.command == "add":
        add(args)
    else:
        table(args)


if __name__ == "__main__":
    sys.exit(main())
