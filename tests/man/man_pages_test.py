#!/usr/bin/env python3
"""Checks the manual pages against what the programs say of themselves, so that neither drifts.

kiv.1: every command `kiv --help` lists has a part of its own under COMMANDS (".SS "kiv NAME""),
and no other command has one. The options a command's part documents are the option tags
(".TP" items) in that part and in each "... OPTIONS" section whose title the part names (such as
"the ENGINE OPTIONS"); they must be exactly the options `kiv COMMAND --help` lists. Every --name
in any kiv help text must appear in the page, and every --name in the page in some help text.

kemba-updater.1: the option tags of OPTIONS (--profile, packageVersion=...) are exactly the
options of `kemba-updater --help`, the tags of PROFILE FILE exactly its profile keys, and the
--names agree both ways as for kiv.

Both built pages: no @VARIABLE@ left, and the .TH line names the program's --version.

Usage: man_pages_test.py --kiv KIV --updater KEMBA_UPDATER --kiv-page KIV.1
                         --updater-page KEMBA_UPDATER.1
Exit status 0 when the pages agree; 1 naming each difference; 2 for a bad argument or a program
that does not run.
"""

import argparse
import re
import subprocess
import sys

LONG_OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


class Failure(Exception):
    pass


def run(program, *arguments):
    try:
        done = subprocess.run([program, *arguments], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Failure(f"{program} {' '.join(arguments)} did not run: {e}")
    if done.returncode != 0:
        raise Failure(f"{program} {' '.join(arguments)} exited {done.returncode}: {done.stderr}")
    return done.stdout


def block(text, heading):
    """The lines after the line that starts with heading, up to the next blank line."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(heading):
            found = []
            for following in lines[i + 1:]:
                if not following.strip():
                    break
                found.append(following)
            return found
    raise Failure(f"no \"{heading}\" in:\n{text}")


def help_options(text):
    """The options a help text lists in its Options: block: --names and name= arguments."""
    names = set()
    for line in block(text, "Options:"):
        match = re.match(r"  (--[a-z][a-z0-9-]*|[A-Za-z]+=)", line)
        if match:
            names.add(match.group(1))
    return names


# --- roff ---------------------------------------------------------------------------------------

def plain(line):
    """A roff line as the reader sees its words: no macro name, quotes or font changes."""
    if line.startswith("."):
        parts = line.split(None, 1)
        line = parts[1] if len(parts) > 1 else ""
    for escape, text in ((r"\-", "-"), (r"\(lq", '"'), (r"\(rq", '"'), (r"\(dq", '"'),
                         (r"\e", "\\"), (r"\&", "")):
        line = line.replace(escape, text)
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace('"', "")


class Page:
    """A manual page cut into sections (.SH) and, within them, parts (.SS)."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.text = f.read()
        self.path = path
        self.sections = {}  # title -> lines
        self.parts = {}  # section title -> [(part title, lines)]
        section = None
        for line in self.text.splitlines():
            if line.startswith(".\\\""):
                continue
            if line.startswith(".SH"):
                section = plain(line).strip()
                self.sections[section] = []
                self.parts[section] = []
                continue
            if section is None:
                continue
            if line.startswith(".SS"):
                self.parts[section].append((plain(line).strip(), []))
                continue
            self.sections[section].append(line)
            if self.parts[section]:
                self.parts[section][-1][1].append(line)

    def section(self, title):
        if title not in self.sections:
            raise Failure(f"{self.path} has no section {title}")
        return self.sections[title]

    def words(self, lines=None):
        """The text of the lines (the whole page without), one space between words."""
        lines = self.text.splitlines() if lines is None else lines
        return " ".join(" ".join(plain(line) for line in lines).split())


def tags(lines):
    """The first word of each .TP item's tag: its --name, or a name= or plain word."""
    found = set()
    for i, line in enumerate(lines):
        if not re.match(r"\.TP\b", line) or i + 1 >= len(lines):
            continue
        tag = plain(lines[i + 1]).strip()
        option = LONG_OPTION.search(tag)
        if option:
            found.add(option.group(0))
            continue
        word = re.match(r"[A-Za-z]+=?", tag)
        if word:
            found.add(word.group(0))
    return found


def check_version(page, program, problems):
    left = sorted(set(re.findall(r"@[A-Za-z_]+@", page.text)))
    if left:
        problems.append(f"{page.path} still holds {', '.join(left)}: the page was not configured")
    version = run(program, "--version").split()[-1]
    title = next((line for line in page.text.splitlines() if line.startswith(".TH")), "")
    if f"kemba {version}" not in title:
        problems.append(f"{page.path}: the .TH line does not name kemba {version}: {title}")


def compare(problems, page_path, have, want, missing, extra):
    for name in sorted(want - have):
        problems.append(f"{page_path} lacks {missing(name)}")
    for name in sorted(have - want):
        problems.append(f"{page_path} {extra(name)}")


# --- kiv ----------------------------------------------------------------------------------------

def check_kiv(kiv, path, problems):
    page = Page(path)
    overview = run(kiv, "--help")
    commands = []
    for line in block(overview, "Commands:"):
        match = re.match(r"  ([a-z][a-z0-9-]*)\s", line)
        if match:
            commands.append(match.group(1))
    if not commands:
        raise Failure(f"kiv --help lists no command:\n{overview}")
    helps = {command: run(kiv, command, "--help") for command in commands}

    parts = {}
    for title, lines in page.parts.get("COMMANDS", []):
        words = title.split()
        name = words[1] if len(words) > 1 and words[0] == "kiv" else words[0]
        parts[name] = lines
    compare(problems, path, set(parts), set(commands),
            lambda c: f"a part for the command {c} (listed by kiv --help)",
            lambda c: f"has a part for the command {c}, which kiv --help does not list")

    option_sections = [title for title in page.sections if title.endswith("OPTIONS")]
    for command in commands:
        if command not in parts:
            continue
        text = page.words(parts[command])
        documented = set(tags(parts[command]))
        for title in option_sections:
            if title in text:
                documented |= tags(page.section(title))
        compare(problems, path, documented, help_options(helps[command]),
                lambda o, c=command: f"kiv {c} {o} (listed by kiv {c} --help)",
                lambda o, c=command: f"gives kiv {c} the option {o}, which kiv {c} --help "
                                     "does not list")

    said = set(LONG_OPTION.findall(overview))
    for text in helps.values():
        said |= set(LONG_OPTION.findall(text))
    compare(problems, path, set(LONG_OPTION.findall(page.words())), said,
            lambda o: f"{o}, which a kiv --help text names",
            lambda o: f"names {o}, which no kiv --help text has")
    check_version(page, kiv, problems)


# --- kemba-updater ------------------------------------------------------------------------------

def check_updater(updater, path, problems):
    page = Page(path)
    text = run(updater, "--help")
    compare(problems, path, tags(page.section("OPTIONS")), help_options(text),
            lambda o: f"the option {o} in OPTIONS (listed by kemba-updater --help)",
            lambda o: f"documents the option {o}, which kemba-updater --help does not list")
    keys = set()
    for line in block(text, "Profile file:"):
        match = re.match(r"  ([A-Za-z]+)\*?[ (]", line)
        if match:
            keys.add(match.group(1))
    if not keys:
        raise Failure(f"kemba-updater --help lists no profile key:\n{text}")
    compare(problems, path, tags(page.section("PROFILE FILE")), keys,
            lambda k: f"the profile key {k} in PROFILE FILE (listed by kemba-updater --help)",
            lambda k: f"documents the profile key {k}, which kemba-updater --help does not list")
    compare(problems, path, set(LONG_OPTION.findall(page.words())), set(LONG_OPTION.findall(text)),
            lambda o: f"{o}, which kemba-updater --help names",
            lambda o: f"names {o}, which kemba-updater --help does not have")
    check_version(page, updater, problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kiv", required=True)
    parser.add_argument("--updater", required=True)
    parser.add_argument("--kiv-page", required=True)
    parser.add_argument("--updater-page", required=True)
    options = parser.parse_args()
    problems = []
    try:
        check_kiv(options.kiv, options.kiv_page, problems)
        check_updater(options.updater, options.updater_page, problems)
    except (Failure, OSError) as e:
        print(f"man_pages_test: {e}", file=sys.stderr)
        return 2
    for problem in problems:
        print(f"FAIL: {problem}", file=sys.stderr)
    if problems:
        return 1
    print("the manual pages agree with the --help texts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
