#!/usr/bin/env python3
"""Checks that the API reference documents every public name of the public headers.

Doxygen is run with the configured Doxyfile (warnings still errors), into a folder of its own, with
XML output. Every name the headers declare for callers is listed from the headers themselves:
classes, structs and namespaces; functions, operations, constructors and destructors that are not
private; enums and each enumerator; typedefs and aliases; constants and record fields; macros
(include guards aside). Each must have an entry in the XML, found by its name in the same header at
the line of its declaration, whose brief or detailed description is not empty.

Usage: check_api_reference.py --doxygen DOXYGEN --doxyfile DOXYFILE [--set KEY=VALUE]...
                              [--expect-missing NAME...] --headers HEADER...
With --expect-missing the check passes only if exactly the names given lack an entry: the script's
own test, over a header with known gaps. Exit status: 0 pass, 1 fail, 77 doxygen missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIP = 77

# --- Listing the names a header declares ----------------------------------------------------------

TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|\S")


class Name:
    def __init__(self, kind, qualified, name, header, first, last, parent=None):
        self.kind = kind            # class, namespace, function, variable, typedef, enum, enumerator, macro
        self.qualified = qualified  # for messages
        self.name = name            # as Doxygen spells it
        self.header = header        # base name
        self.first = first          # first and last line of the declaration
        self.last = last
        self.parent = parent        # an enumerator's enum


def strip_comments_and_literals(text):
    """Blanks comments and the contents of string and character literals, keeping every newline."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * max(0, min(j, n) - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_preprocessor(text):
    """Returns the macros defined (name, line), the include guard, and the text without directives."""
    lines = text.split("\n")
    defines, directives = [], []
    kept = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.lstrip().startswith("#"):
            start = i
            directive = line
            while directive.endswith("\\") and i + 1 < len(lines):
                i += 1
                directive = directive[:-1] + " " + lines[i]
            words = directive.lstrip()[1:].split()
            if words:
                directives.append((words[0], words[1] if len(words) > 1 else "", start + 1))
            if len(words) > 1 and words[0] == "define":
                defines.append((re.match(r"\w+", words[1]).group(0), start + 1))
            kept.extend([""] * (i - start + 1))
        else:
            kept.append(line)
        i += 1
    guard = None
    if len(directives) >= 2 and directives[0][0] == "ifndef" and directives[1][0] == "define" \
            and directives[0][1] == directives[1][1]:
        guard = directives[0][1]
    return defines, guard, "\n".join(kept)


def tokenize(text):
    tokens = []
    for number, line in enumerate(text.split("\n"), 1):
        tokens.extend((m.group(0), number) for m in TOKEN.finditer(line))
    return tokens


def is_identifier(token):
    return re.match(r"[A-Za-z_]\w*$", token) is not None


KEYWORDS = {"const", "constexpr", "override", "final", "noexcept", "volatile", "virtual", "static",
            "inline", "explicit", "extern", "typename", "class", "struct", "union", "enum",
            "template", "operator", "public", "protected", "private", "default", "delete"}


class HeaderParser:
    """A small parser for the declarations of C++ headers in this project's style."""

    def __init__(self, header, tokens):
        self.header = header
        self.tokens = tokens
        self.names = []

    def add(self, kind, scope, name, first, last, parent=None):
        qualified = "::".join(scope + [name])
        self.names.append(Name(kind, qualified, name, self.header, first, last, parent))

    @staticmethod
    def strip_template(stmt):
        if stmt and stmt[0][0] == "template" and len(stmt) > 1 and stmt[1][0] == "<":
            depth, i = 0, 1
            while i < len(stmt):
                if stmt[i][0] == "<":
                    depth += 1
                elif stmt[i][0] == ">":
                    depth -= 1
                    if depth == 0:
                        return stmt[i + 1:]
                i += 1
        return stmt

    def skip_block(self, i):
        """From just after a '{', returns the index just after its matching '}'."""
        depth = 1
        while i < len(self.tokens) and depth:
            depth += {"{": 1, "}": -1}.get(self.tokens[i][0], 0)
            i += 1
        return i

    def parse_scope(self, i, scope, access, listed):
        """Parses declarations up to the '}' closing this scope (or the end); returns the index after.

        `listed` says whether names of this scope are listed (false inside private sections)."""
        stmt = []
        depth = 0
        while i < len(self.tokens):
            token, line = self.tokens[i]
            if depth == 0 and token == "}":
                return i + 1
            if depth == 0 and token in ("public", "protected", "private") and not stmt \
                    and i + 1 < len(self.tokens) and self.tokens[i + 1][0] == ":":
                access = token
                i += 2
                continue
            if token in "([":
                depth += 1
            elif token in ")]":
                depth -= 1
            if depth == 0 and token == ";":
                self.declaration(self.strip_template(stmt), scope, listed and access != "private")
                stmt = []
                i += 1
                continue
            if depth == 0 and token == "{":
                i, stmt = self.brace(self.strip_template(stmt), i + 1, scope,
                                     listed and access != "private", stmt)
                continue
            stmt.append((token, line))
            i += 1
        return i

    def brace(self, stmt, i, scope, listed, whole):
        """A '{' after `stmt`: opens a namespace, a linkage block, a class, an enum, a function body
        or an initializer. Returns the index to go on from and the statement still being read."""
        words = [t for t, _ in stmt]
        first = stmt[0][1] if stmt else self.tokens[i - 1][1]
        if words[:1] == ["namespace"]:
            name = words[1] if len(words) > 1 else ""
            if name and listed:
                self.add("namespace", scope, name, first, first)
            return self.parse_scope(i, scope + [name] if name else scope, "public", listed), []
        if words[:1] == ["extern"]:
            return self.parse_scope(i, scope, "public", listed), []
        if words[:1] == ["enum"]:
            head = [s for s in stmt[1:] if s[0] not in ("class", "struct")]
            name = head[0][0] if head and is_identifier(head[0][0]) else ""
            if listed:
                self.add("enum", scope, name, first, self.tokens[i - 1][1])
            return self.enumerators(i, scope, name, listed), []
        if words[:1] and words[0] in ("class", "struct", "union"):
            head = []
            for token, line in stmt[1:]:
                if token in ("<", ":", "final"):
                    break
                head.append((token, line))
            named = [s for s in head if is_identifier(s[0])]
            name = named[-1][0] if named else ""
            if listed and name:
                self.add("class", scope, name, first, self.tokens[i - 1][1])
            inner = "private" if words[0] == "class" else "public"
            return self.parse_scope(i, scope + [name], inner, listed), []
        if "operator" in words or ("(" in words and "=" not in words[:words.index("(")]):
            self.function(stmt, scope, listed)
            return self.skip_block(i), []
        # A braced initializer: the declaration goes on to its ';'.
        end = self.skip_block(i)
        return end, whole + [("{", first), ("}", first)]

    def enumerators(self, i, scope, enum, listed):
        expect_name = True
        depth = 0
        while i < len(self.tokens):
            token, line = self.tokens[i]
            i += 1
            if token == "}" and depth == 0:
                break
            if token in "({[":
                depth += 1
            elif token in ")}]":
                depth -= 1
            elif token == "," and depth == 0:
                expect_name = True
            elif expect_name and is_identifier(token):
                if listed:
                    self.add("enumerator", scope + [enum], token, line, line, parent=enum)
                expect_name = False
        return i

    def function(self, stmt, scope, listed):
        words = [t for t, _ in stmt]
        if "operator" in words:
            k = words.index("operator")
            j = k + 1
            if words[j:j + 2] == ["(", ")"]:
                j += 2
            while j < len(words) and words[j] != "(":
                j += 1
            name = "operator" + "".join(words[k + 1:j])
        else:
            j = words.index("(")
            name = words[j - 1]
            if j >= 2 and words[j - 2] == "~":
                name = "~" + name
        if listed:
            self.add("function", scope, name, stmt[0][1], stmt[-1][1])

    def declaration(self, stmt, scope, listed):
        if not stmt or not listed:
            return
        words = [t for t, _ in stmt]
        first, last = stmt[0][1], stmt[-1][1]
        if words[0] in ("static_assert", "friend"):
            return
        if words[0] == "typedef":
            named = [w for w in words if is_identifier(w) and w not in KEYWORDS]
            self.add("typedef", scope, named[-1], first, last)
            return
        if words[0] == "using":
            if "=" in words and len(words) > 1:
                self.add("typedef", scope, words[1], first, last)
            return
        if words[0] in ("class", "struct", "union", "enum") and "(" not in words:
            return  # a forward declaration; the definition is the entry
        top = words
        if "=" in words:
            top = words[:words.index("=")]
        if "(" in top or "operator" in words:
            self.function(stmt, scope, listed)
            return
        cut = len(top)
        if "[" in top:
            cut = top.index("[")
        named = [w for w in top[:cut] if is_identifier(w) and w not in KEYWORDS]
        if named:
            self.add("variable", scope, named[-1], first, last)


def list_names(path):
    with open(path, encoding="utf-8") as f:
        text = strip_comments_and_literals(f.read())
    defines, guard, code = split_preprocessor(text)
    header = os.path.basename(path)
    parser = HeaderParser(header, tokenize(code))
    parser.parse_scope(0, [], "public", True)
    names = parser.names
    seen = set()
    for macro, line in defines:
        # Alternative definitions of one macro under #if are one name.
        if macro != guard and macro not in seen:
            seen.add(macro)
            names.append(Name("macro", macro, macro, header, line, line))
    return names


# --- What the XML documents -----------------------------------------------------------------------

def described(element):
    text = ""
    for tag in ("briefdescription", "detaileddescription"):
        node = element.find(tag)
        if node is not None:
            text += "".join(node.itertext())
    return text.strip() != ""


def bare(compoundname):
    """`NOxsSnmpPacket::X`, `COxcSNMPParameter< I >`: the name as declared, `X`, `COxcSNMPParameter`."""
    name = re.sub(r"<.*>$", "", compoundname).strip()
    return name.split("::")[-1]


class Reference:
    def __init__(self, xml_dir):
        self.entries = []      # (kind, name, header, line, documented)
        self.enumvalues = {}   # (enum name, header, line) -> {enumerator: documented}
        index = ET.parse(os.path.join(xml_dir, "index.xml")).getroot()
        seen = set()
        for compound in index.findall("compound"):
            path = os.path.join(xml_dir, compound.get("refid") + ".xml")
            for cdef in ET.parse(path).getroot().iter("compounddef"):
                self.compound(cdef)
                for mdef in cdef.iter("memberdef"):
                    if mdef.get("id") not in seen:
                        seen.add(mdef.get("id"))
                        self.member(mdef)

    @staticmethod
    def location(element):
        loc = element.find("location")
        if loc is None:
            return None, 0
        return os.path.basename(loc.get("file", "")), int(loc.get("line", "0") or 0)

    def compound(self, cdef):
        kind = cdef.get("kind")
        if kind not in ("class", "struct", "union", "namespace"):
            return
        header, line = self.location(cdef)
        name = bare(cdef.findtext("compoundname", ""))
        self.entries.append(("namespace" if kind == "namespace" else "class", name, header, line,
                             described(cdef)))

    def member(self, mdef):
        kind = {"function": "function", "variable": "variable", "typedef": "typedef",
                "enum": "enum", "define": "macro"}.get(mdef.get("kind"))
        if kind is None:
            return
        header, line = self.location(mdef)
        name = mdef.findtext("name", "")
        self.entries.append((kind, name, header, line, described(mdef)))
        if kind == "enum":
            self.enumvalues.setdefault((name, header, line), {}).update(
                {v.findtext("name", ""): described(v) for v in mdef.findall("enumvalue")})

    def documents(self, n):
        for kind, name, header, line, documented in self.entries:
            if kind != n.kind or name != n.name or not documented:
                continue
            if n.kind == "namespace":
                return True
            if header == n.header and (n.kind == "macro" or n.first <= line <= n.last):
                return True
        return False

    def documents_enumerator(self, n, enum):
        for (name, header, line), values in self.enumvalues.items():
            if name == n.parent and header == n.header and enum.first <= line <= enum.last:
                return values.get(n.name, False)
        return False


# --- The check ------------------------------------------------------------------------------------

def run_doxygen(doxygen, doxyfile, settings, out_dir):
    with open(doxyfile, encoding="utf-8") as f:
        config = f.read()
    config += "\nOUTPUT_DIRECTORY = %s\nGENERATE_HTML = NO\nGENERATE_XML = YES\n" \
              "XML_OUTPUT = xml\nXML_PROGRAMLISTING = NO\n" % out_dir
    config += "".join("%s\n" % s for s in settings)
    result = subprocess.run([doxygen, "-"], input=config, text=True, cwd=out_dir,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--doxygen", default="")
    parser.add_argument("--doxyfile", required=True)
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--expect-missing", nargs="*")
    parser.add_argument("--headers", nargs="+", required=True)
    args = parser.parse_args()

    doxygen = shutil.which(args.doxygen) if args.doxygen else None
    if not doxygen:
        print("SKIPPED: doxygen not found (Debian: doxygen); the API reference was not checked")
        return SKIP

    bases = [os.path.basename(h) for h in args.headers]
    if len(set(bases)) != len(bases):
        print("FAIL: two public headers share a name; entries are matched by header name")
        return 1

    names = []
    for header in args.headers:
        names.extend(list_names(header))
    if not names:
        print("FAIL: no public name found in the headers given")
        return 1

    work = tempfile.mkdtemp(prefix="oxd-reference-")
    try:
        rc, output = run_doxygen(doxygen, args.doxyfile, args.set, work)
        if rc != 0:
            print(output, end="")
            print("FAIL: doxygen reported errors (warnings count as errors)")
            return 1
        reference = Reference(os.path.join(work, "xml"))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    enums = {(n.header, n.qualified): n for n in names if n.kind == "enum"}
    missing = []
    for n in names:
        if n.kind == "enumerator":
            enum = enums[(n.header, n.qualified.rsplit("::", 1)[0])]
            ok = reference.documents_enumerator(n, enum)
        else:
            ok = reference.documents(n)
        if not ok:
            missing.append(n)

    if args.expect_missing is not None:
        found = sorted(n.qualified for n in missing)
        expected = sorted(args.expect_missing)
        if found != expected:
            print("FAIL: names without an entry:\n  %s\nexpected:\n  %s"
                  % ("\n  ".join(found) or "(none)", "\n  ".join(expected) or "(none)"))
            return 1
        print("%d names listed; exactly the %d expected ones have no entry"
              % (len(names), len(expected)))
        return 0

    for n in missing:
        print("%s:%d: %s %s has no documented entry in the API reference"
              % (n.header, n.first, n.kind, n.qualified))
    if missing:
        print("FAIL: %d of %d public names are not documented" % (len(missing), len(names)))
        return 1
    print("API reference: all %d public names of %d headers documented"
          % (len(names), len(args.headers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
