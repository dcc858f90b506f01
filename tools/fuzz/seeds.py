#!/usr/bin/env python3
"""Writes the HTML fuzzer's seed corpus into a folder: the data of every
html5lib tree-construction case, the input of every html5lib tokenizer case
(placed after a start tag that opens the tokenizer state the case starts
in), and hostile shapes known to stress a tree builder. Files are named by
the SHA-1 of their content, as libFuzzer names its own, so running this
again adds nothing twice.

Usage: seeds.py HTML5LIB_DIR OUT_DIR
"""
import glob
import hashlib
import json
import os
import re
import sys

# Repeated shapes are grown to about this size: big enough to reach the
# builder's limits (512 open elements, long formatting lists), small enough
# to mutate quickly.
SHAPE_SIZE = 64 << 10


def tree_construction(root):
    """The #data of each case; a fragment case also placed inside its
    context element, since the fuzzer parses whole documents."""
    for path in sorted(glob.glob(os.path.join(root, "tree-construction", "*.dat"))):
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        i = 0
        while i < len(lines):
            if lines[i] != b"#data":
                i += 1
                continue
            j = i + 1
            while j < len(lines) and lines[j] != b"#errors":
                j += 1
            data = b"\n".join(lines[i + 1 : j])
            yield data
            # A #document-fragment line may follow among the case's sections.
            k = j
            while k + 1 < len(lines) and lines[k] != b"#data":
                if lines[k] == b"#document-fragment":
                    context = lines[k + 1].decode("utf-8", "replace")
                    if context.startswith(("svg ", "math ")):
                        space, name = context.split(" ", 1)
                        yield f"<{space}><{name}>".encode() + data
                    else:
                        yield f"<{context}>".encode() + data
                    break
                k += 1
            i = j


# The start tag that leaves the tokenizer in each state html5lib names.
STATE_OPENERS = {
    "Data state": "",
    "PLAINTEXT state": "<plaintext>",
    "RCDATA state": "<title>",
    "RAWTEXT state": "<style>",
    "Script data state": "<script>",
    "CDATA section state": "<svg><![CDATA[",
}


def unescape_twice(s):
    """html5lib's doubleEscaped strings hold \\uXXXX escapes of their own."""
    return re.sub(r"\\u([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), s)


def tokenizer(root):
    for path in sorted(glob.glob(os.path.join(root, "tokenizer", "*.test"))):
        with open(path, encoding="utf-8") as f:
            cases = json.load(f)
        for group in cases.values():
            for case in group:
                text = case.get("input", "")
                if case.get("doubleEscaped"):
                    text = unescape_twice(text)
                # Lone surrogates become bytes that are not UTF-8: inputs too.
                data = text.encode("utf-8", "surrogatepass")
                for state in case.get("initialStates", ["Data state"]):
                    opener = STATE_OPENERS.get(state, "")
                    last = case.get("lastStartTag")
                    if last and state in ("RCDATA state", "RAWTEXT state", "Script data state"):
                        opener = f"<{last}>"
                    yield opener.encode() + data


def repeat(unit, n):
    return unit * n


def fill(head, unit, size=SHAPE_SIZE):
    n = max(1, (size - len(head) + len(unit) - 1) // len(unit))
    return head + unit * n


def shapes():
    """Shapes that once ended a tree builder, each between two images, and
    hostile shapes whose cost must stay like a flat page's."""
    out = []
    roots = [
        ("<svg>", ["<foreignObject>", "<desc>", "<title>"]),
        ("<math>", ["<mi>", "<mtext>", '<annotation-xml encoding="text/html">']),
    ]
    for table in ["<table>", "<table><caption>", "<table><tr><td>"]:
        for root, points in roots:
            for point in points:
                for last in ["<table>", "<tr>", "<td>", "<caption>", "</table>"]:
                    out.append(f"{table}{root}<select>{point}<select>{last}")
    out += [
        "<table><svg><select><foreignObject><select></select><table>",
        "<table><svg><select><foreignObject><template></template><table>",
        "<table><math><select><mi><template></template><td>",
        "<table><svg><td><foreignObject><select></select></table>",
        "<table><select><table><svg><select><foreignObject><select><tr>",
        "<noscript><table><svg><select><foreignObject><select><table>",
        "<svg><title><table><svg><select><foreignObject><select><table>",
        "<svg><style><table><svg><select><foreignObject><select><table>",
        "<table><math><annotation-xml><select><mn><select><td>",
        "<table><math><annotation-xml><svg><select><foreignObject><select><table>",
        "<div><svg><select><foreignObject><select><table>",
        "<math><thead><mi><template></template><th><thead><t><template></template></body>",
        "<template><th><select><table><math><select><mn><select><th>",
        "<table><svg><desc><![CDATA[x]]>y",
        "<table><tbody><math><mi><![CDATA[d]]>d",
        "<table><svg><select><foreignObject><![CDATA[></foreignObject></svg></table>]]><select><table>",
        "<table><svg><font><select><foreignObject><select><table>",
        "<table><math><font color=red><select><mi><select><table>",
        "<table><math><mi><mglyph><select><mi><select><table>",
        "<table><math><mtext><malignmark><select><table>",
        "<table><svg><desc></desc><select><table>",
        "<table><math><mi></mi><select><mi><select><td>",
        "<table><math><mi><form><![CDATA[A]]>p",
        "<table><svg><desc><isindex><select><table>",
        "<table><math><mtext><menuitem><select><table>",
        "<table><svg><foreignObject><form></form><form><table>",
        "<template><tr><math><mi><template><tr><mi>x</template></template>",
        "<template><tr><td><math><mtext><table><tr><mtext>y",
        "<table><svg><desc></unknown><select><table>",
        "<table><math><mi></mi></x><select><mi></y><td>",
        "<a><p><a><p><a><table><a><td><a></table></a>",
        "<b><i><u><s><p></b></i></u></s>x<p>y",
        "<table><tr><b><div><template><table></b>",
        "<frameset><frame></frameset><noframes><p>",
        "<select><optgroup><option><hr><keygen><select>",
    ]
    out = [f"<img src=first.png>{s}<img src=last.png>" for s in out]

    out += [
        fill("", "<p>Paragraph of ordinary text with a <a href=/x>link</a>.</p>\n"),
        fill("", "<br>"),
        fill(repeat("<div>", 1000), "</p>"),
        fill("", "<div>"),
        fill("", "a<p>"),
        fill("<p>" + "".join(f"<b x={i}>" for i in range(200)) + "</p>", "<p>x</p>"),
        fill("", "<a><p><a><div>"),
        fill("<table>", "x<tr>y<td>z</td></tr>"),
        fill("<table><tr>", "<td><b><i><u>x</td>"),
        fill(repeat("<x>", 400) + "<div>" + repeat("<y>", 400), "</z>"),
        fill("<svg>" + repeat("<g>", 500), "</q>"),
        fill("<p ", "a=1 ") + ">",
        fill("<b>" + repeat("<span>", 400) + "<div>", "</b><b>"),
        fill("<li><button>" + repeat("<div>", 400), "<li>"),
        # Deep nesting past the 512 open elements, with an image below it.
        "<p id=top>" + repeat("<span>", 2000) + "<img src=deep.png>x",
        # The context deadline's shape, and a cancelled parse's.
        repeat("<b x=1><b x=2><b x=3><p></p>", 2000),
        repeat("<div><p>text</p></div>", 3000),
    ]
    return [s.encode() for s in out]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    html5lib, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    seeds = list(shapes())
    if os.path.isdir(html5lib):
        seeds += tree_construction(html5lib)
        seeds += tokenizer(html5lib)
    else:
        print(f"seeds.py: no html5lib cases in {html5lib}; hostile shapes only", file=sys.stderr)
    written = 0
    for data in seeds:
        if not data:
            continue
        name = os.path.join(out, hashlib.sha1(data).hexdigest())
        if not os.path.exists(name):
            with open(name, "wb") as f:
                f.write(data)
            written += 1
    print(f"seeds.py: {len(seeds)} seeds, {written} new in {out}")


if __name__ == "__main__":
    main()
