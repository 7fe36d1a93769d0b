#!/usr/bin/env python3
"""Mutation testing of the project's own test suite.

mutate.py [--n N] [--jobs J] [--seed S] [--files src/a.cpp,src/b.cpp] [--src CHECKOUT] [--out report.json]

It mutates the checkout that holds it (or the one --src names). Every result is also appended, one
JSON object a line, to the report's name with an 'l' added, as it comes in.

Each mutant changes one token on one line of a source file under src/ (comparison, logic,
arithmetic, constants, boolean literals, dropped statements). It is built in a worker's own copy of
the checkout (optimised build with tests, without link-time optimisation, so that a rebuild takes seconds; no sanitizer) and the unit and end-to-end tests run through ctest.
A mutant is killed when the build succeeds and a test fails; 'build' when it does not compile;
'survived' otherwise. A survivor is a place where a fault goes unnoticed by every test, unless the
mutant is equivalent: it changes nothing that a caller or a user can observe (a buffer's size, a
fast path whose fallback gives the same bytes).
"""
import argparse, json, os, random, re, shutil, subprocess, sys, tempfile, concurrent.futures as cf

OPS = [
    (r"<=", "<"), (r"(?<![<-])<(?![<=])", "<="), (r">=", ">"), (r"(?<![->])>(?![>=])", ">="),
    (r"==", "!="), (r"!=", "=="), (r"&&", "||"), (r"\|\|", "&&"),
    (r"(?<![+])\+ 1\b", "- 1"), (r"(?<![-])- 1\b", "+ 1"), (r"\+\+", "--"),
    (r"\btrue\b", "false"), (r"\bfalse\b", "true"),
    (r"(?<![\w.'\"x])([2-9]|[1-9]\d+)(?![\w.'\"])", None),  # integer constant +1
    (r"\b0\b(?![x.])", "1"),
]


def candidates(root, files):
    out = []
    for rel in files:
        lines = open(os.path.join(root, rel), encoding="latin-1").read().split("\n")
        in_comment = False
        for i, line in enumerate(lines):
            s = line.strip()
            if s.startswith("/*"):
                in_comment = True
            if in_comment:
                in_comment = "*/" not in s
                continue
            if not s or s.startswith("//") or s.startswith("#") or s.startswith("static_assert"):
                continue
            code = line.split("//")[0] if '"' not in line else line
            for k, (pat, rep) in enumerate(OPS):
                for m in re.finditer(pat, code):
                    out.append((rel, i, k, m.start(), m.end()))
            # drop a plain statement (assignment, call, increment)
            if s.endswith(";") and not re.match(r"^(return|break|continue|case|default|using|namespace|struct|class|enum|constexpr|const |static|auto |std::|int |bool |char|unsigned|alignas|typedef|template)", s) \
                    and ("=" in s or "(" in s or "++" in s or "--" in s) and not s.startswith("}"):
                out.append((rel, i, -1, 0, 0))
    return out


def apply(root, mutant):
    rel, i, k, a, b = mutant
    path = os.path.join(root, rel)
    lines = open(path, encoding="latin-1").read().split("\n")
    line = lines[i]
    if k == -1:
        new = re.match(r"^\s*", line).group(0) + ";  // dropped"
    else:
        pat, rep = OPS[k]
        tok = line[a:b]
        if rep is None:
            rep = str(int(tok) + 1)
        new = line[:a] + rep + line[b:]
    lines[i] = new
    open(path, "w", encoding="latin-1").write("\n".join(lines))
    return line.strip(), new.strip()


def run(cmd, cwd, timeout):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return p.returncode, p.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return 124, "timeout"


def worker_setup(src, wdir):
    if os.path.exists(wdir):
        shutil.rmtree(wdir)
    shutil.copytree(src, os.path.join(wdir, "src_tree"), ignore=shutil.ignore_patterns("build", ".git"))
    tree = os.path.join(wdir, "src_tree")
    bdir = os.path.join(wdir, "b")
    rc, out = run(["cmake", "-S", tree, "-B", bdir, "-DCMAKE_BUILD_TYPE=None", "-DBUILD_TESTING=ON",
                   "-DMAPSHUFFLE_WERROR=OFF", "-DCMAKE_CXX_FLAGS=-O1 -DNDEBUG -w"], wdir, 300)
    if rc:
        raise SystemExit("configure failed: " + out[-2000:])
    rc, out = run(["cmake", "--build", bdir, "-j2"], wdir, 900)
    if rc:
        raise SystemExit("baseline build failed: " + out[-2000:])
    rc, out = run(["ctest", "--test-dir", bdir, "-j4", "--timeout", "60", "-E", "fault"], wdir, 900)
    if rc:
        raise SystemExit("baseline tests fail: " + out[-3000:])
    return tree, bdir


def test_mutant(tree, bdir, mutant):
    rel = mutant[0]
    path = os.path.join(tree, rel)
    orig = open(path, encoding="latin-1").read()
    try:
        before, after = apply(tree, mutant)
        rc, out = run(["cmake", "--build", bdir, "-j2"], tree, 600)
        if rc:
            return dict(m=mutant, before=before, after=after, verdict="build")
        rc, out = run(["ctest", "--test-dir", bdir, "-j4", "--timeout", "15", "--stop-on-failure", "-E", "fault"], tree, 600)
        verdict = "killed" if rc else "survived"
        res = dict(m=mutant, before=before, after=after, verdict=verdict)
        if verdict == "killed":
            res["failed"] = re.findall(r"\d+ - (\S+) \(", out)[:5]
        return res
    finally:
        open(path, "w", encoding="latin-1").write(orig)
        os.utime(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--files", default="")
    ap.add_argument("--src", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--work", default="/tmp/mutants")
    ap.add_argument("--out", default="/tmp/mutants/report.json")
    a = ap.parse_args()
    files = a.files.split(",") if a.files else [
        os.path.relpath(os.path.join(d, f), a.src) for d, _, fs in os.walk(os.path.join(a.src, "src"))
        for f in fs if f.endswith(".cpp") and "win32" not in f]
    cands = candidates(a.src, sorted(files))
    random.Random(a.seed).shuffle(cands)
    cands = cands[:a.n]
    os.makedirs(a.work, exist_ok=True)
    with cf.ThreadPoolExecutor(a.jobs) as ex:
        setups = list(ex.map(lambda w: worker_setup(a.src, os.path.join(a.work, f"w{w}")), range(a.jobs)))
    queue = list(enumerate(cands))
    results = []
    done = [0]
    log = open(a.out + "l", "w")

    def loop(w):
        tree, bdir = setups[w]
        mine = []
        while True:
            try:
                idx, m = queue.pop()
            except IndexError:
                return mine
            r = test_mutant(tree, bdir, m)
            mine.append(r)
            done[0] += 1
            log.write(json.dumps(r) + "\n")
            log.flush()
            print(f"[{done[0]}/{len(cands)}] {r['verdict']:8} {m[0]}:{m[1] + 1}: {r['before']}  =>  {r['after']}", flush=True)

    with cf.ThreadPoolExecutor(a.jobs) as ex:
        for part in ex.map(loop, range(a.jobs)):
            results.extend(part)
    counts = {}
    for r in results:
        counts[r["verdict"]] = counts.get(r["verdict"], 0) + 1
    live = counts.get("killed", 0) + counts.get("survived", 0)
    score = counts.get("killed", 0) / live if live else 0
    json.dump(dict(counts=counts, score=score, results=results), open(a.out, "w"), indent=1)
    print(f"mutants {len(results)}: {counts}; killed / compiled {score:.3f}")


if __name__ == "__main__":
    main()
