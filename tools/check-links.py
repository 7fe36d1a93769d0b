"""Checks that the relative links of a Markdown file resolve inside a folder.

    python3 tools/check-links.py ROOT FILE

FILE (the README as a package ships it, say) lies under ROOT (the unpacked
package). Every link and image of FILE that names no scheme, inline or by
reference, must lead to a file or folder under ROOT, and a link with a
fragment to a heading of the Markdown file it names (the anchor that GitHub
makes of the heading). Each Markdown file that a link leads to is checked in
turn, so the documents that the README links to must hold together as well.
Text in code is no link. Prints each link that does not resolve and fails,
or prints how many resolved.
"""
import os
import re
import sys
import urllib.parse

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)(?<!`)\1(?!`)", re.DOTALL)
INLINE = re.compile(
    r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*(<[^<>\n]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)"
    r"(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^()]*\)))?\s*\)"
)
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:[ \t]*(<[^<>\n]*>|\S+)", re.MULTILINE)
HTML = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*(\"[^\"]*\"|'[^']*')", re.IGNORECASE)
HTML_ANCHOR = re.compile(r"<[a-z][^>]*?\b(?:id|name)\s*=\s*(\"[^\"]*\"|'[^']*')", re.IGNORECASE)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def without_fences(text):
    """The text with its fenced code blocks blanked out, line breaks kept."""
    lines = text.split("\n")
    fence = None
    for number, line in enumerate(lines):
        match = FENCE.match(line)
        if fence is None and match:
            fence = match.group(1)[0] * len(match.group(1))
            lines[number] = ""
        elif fence is not None:
            if line.strip().startswith(fence) and not line.strip().strip(fence[0]):
                fence = None
            lines[number] = ""
    return "\n".join(lines)


def without_code(text):
    """The text with fenced blocks and code spans blanked out, line breaks
    kept, so that what is left is prose and line numbers still hold."""
    return CODE_SPAN.sub(lambda code: re.sub(r"[^\n]", " ", code.group(0)), without_fences(text))


def slug(heading):
    """GitHub's anchor for a heading: its text as shown, in lower case, with
    anything but letters, digits, blanks, hyphens and underscores dropped
    and each blank made a hyphen."""
    shown = re.sub(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\([^)]*\)", r"\1", heading)
    shown = re.sub(r"<[^>]*>", "", shown)
    return re.sub(r"[^\w\- ]", "", shown.lower()).replace(" ", "-")


def anchors(text):
    """Every anchor of a Markdown text: its headings' and its HTML ids."""
    found = set()
    seen = {}
    for line in without_fences(text).split("\n"):
        match = HEADING.match(line)
        if match:
            base = slug(match.group(2).strip())
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    for match in HTML_ANCHOR.finditer(text):
        found.add(match.group(1)[1:-1])
    return found


def links(text):
    """Each link target of a Markdown text, with its line number."""
    prose = without_code(text)
    targets = []
    for pattern in (INLINE, REFERENCE, HTML):
        for match in pattern.finditer(prose):
            target = match.group(match.lastindex)
            if target.startswith(("<", '"', "'")):
                target = target[1:-1]
            targets.append((prose.count("\n", 0, match.start(match.lastindex)) + 1, target))
    return sorted(targets)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check-links.py ROOT FILE")
    root = os.path.realpath(sys.argv[1])
    start = os.path.realpath(sys.argv[2])
    broken = []
    checked = 0
    queue = [start]
    done = set()
    texts = {}

    def read(path):
        if path not in texts:
            with open(path, encoding="utf-8") as source:
                texts[path] = source.read()
        return texts[path]

    def shown(path):
        return os.path.relpath(path, root)

    while queue:
        page = queue.pop(0)
        if page in done:
            continue
        done.add(page)
        for line, target in links(read(page)):
            if SCHEME.match(target) or target.startswith("//"):
                continue
            checked += 1
            where = f"{shown(page)}:{line}: ({target})"
            address, _, fragment = target.partition("#")
            path = urllib.parse.unquote(address.partition("?")[0])
            if path.startswith("/"):
                broken.append(f"{where} is an absolute path")
                continue
            place = os.path.realpath(os.path.join(os.path.dirname(page), path)) if path else page
            if os.path.commonpath([root, place]) != root:
                broken.append(f"{where} leads out of {root}")
                continue
            if not os.path.exists(place):
                broken.append(f"{where}: no {shown(place)}")
                continue
            if place.endswith(".md") and os.path.isfile(place):
                queue.append(place)
                if fragment and urllib.parse.unquote(fragment) not in anchors(read(place)):
                    broken.append(f"{where}: no heading #{fragment} in {shown(place)}")
            elif fragment:
                broken.append(f"{where}: a fragment of {shown(place)}, which is no Markdown file")
    for line in broken:
        print(line, file=sys.stderr)
    if broken:
        sys.exit(f"{len(broken)} of {checked} links do not resolve in {root}")
    print(f"{shown(start)}: {checked} links in {len(done)} files resolve")


if __name__ == "__main__":
    main()
