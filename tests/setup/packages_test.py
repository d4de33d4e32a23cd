"""Every system file that the build, the tests, the benchmarks and scripts/run read comes from a
Debian package that scripts/setup installs.

The files are gathered from what the project itself records or names, not from a list kept
beside it:
  - ninja's record of every build tree: the headers each compilation read, the inputs of the
    links, the programs its commands run; the commands of the tests registered with CTest;
  - each compiler's own parts and libraries (as its driver names them) and clang's run-time
    libraries;
  - the archives the probe's filler reads (tests/system/filler.py);
  - the programs that the project's Python, shell and CMake files run, and the absolute paths
    they name (firmware, boot-loader images);
  - the Python interpreter and every module the project's Python files import.
dpkg names the package that owns each file. A file passes when that package is listed in
scripts/packages.txt, is pulled in by a listed one (Depends and Pre-Depends, followed through,
the first installed alternative of a choice), or is part of every Debian system (Essential or
Priority required, with what those pull in).

    packages_test.py --source DIR --build DIR [--packages FILE]
"""

import argparse
import ast
import glob
import importlib.util
import os
import re
import shlex
import shutil
import subprocess
import sys

# The way setup itself gains root on a machine where the user is not root; no package list
# can install it.
SETUP_OWN_PROGRAMS = {"sudo"}

COMPILER_PROGRAMS = ("cc1", "cc1plus", "as", "ld", "collect2", "lto-wrapper")
COMPILER_FILES = ("libc.a", "libc.so", "libm.a", "libstdc++.a", "libstdc++.so", "libsupc++.a",
                  "libgcc.a", "libgcc_s.so", "libgcc_eh.a", "libpthread.a", "crt1.o", "crti.o",
                  "crtn.o", "crtbegin.o", "crtend.o", "crtbeginT.o", "libasan.so", "libubsan.so")


# The packages ------------------------------------------------------------------------------

def read_package_list(path):
    names = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line)
    return names


class Installed:
    """The installed packages as dpkg knows them, keyed 'name:arch'."""

    def __init__(self):
        self.native = subprocess.run(["dpkg", "--print-architecture"], check=True, text=True,
                                     stdout=subprocess.PIPE).stdout.strip()
        fmt = ("${binary:Package}\\t${Architecture}\\t${db:Status-Abbrev}\\t${Essential}\\t"
               "${Priority}\\t${Depends}\\t${Pre-Depends}\\t${Provides}\\n")
        out = subprocess.run(["dpkg-query", "-W", "-f", fmt], check=True, text=True,
                             stdout=subprocess.PIPE).stdout
        self.packages = {}
        self.providers = {}
        for line in out.splitlines():
            name, arch, status, essential, priority, depends, pre, provides = line.split("\t")
            if not status.startswith("ii"):
                continue
            key = f"{name.split(':')[0]}:{arch}"
            self.packages[key] = dict(arch=arch, base=essential == "yes" or priority == "required",
                                      depends=", ".join(d for d in (depends, pre) if d))
            for item in provides.split(","):
                virtual = item.split("(")[0].strip()
                if virtual:
                    self.providers.setdefault(virtual, []).append(key)

    def find(self, name, arch=None):
        """Key of the installed package that the name means, seen from a package of `arch`."""
        name, _, qualifier = name.partition(":")
        if qualifier and qualifier != "any":
            arch = qualifier
        for a in (arch, "all", self.native):
            if a and f"{name}:{a}" in self.packages:
                return f"{name}:{a}"
        for key in self.packages:
            if key.split(":")[0] == name:
                return key
        providers = self.providers.get(name, [])
        return providers[0] if providers else None

    def closure(self, keys):
        seen = set()
        todo = [k for k in keys if k]
        while todo:
            key = todo.pop()
            if key in seen:
                continue
            seen.add(key)
            package = self.packages[key]
            for group in package["depends"].split(","):
                for alternative in group.split("|"):
                    name = alternative.split("(")[0].strip()
                    if not name:
                        continue
                    found = self.find(name, package["arch"])
                    if found:
                        todo.append(found)
                        break
        return seen


def owners(paths):
    """{path: [package, ...]} from dpkg for every path that some package owns."""
    result = {}
    if not paths:
        return result
    escaped = [re.sub(r"([*?\[\\])", r"\\\1", p) for p in paths]
    out = subprocess.run(["dpkg-query", "-S", *escaped], text=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    for line in out.splitlines():
        if line.startswith("diversion "):
            continue
        names, _, path = line.partition(": ")
        result.setdefault(path, []).extend(n.strip() for n in names.split(","))
    return result


def aliases(path):
    """The names under which dpkg may have recorded a file: as given, with /usr merged or split,
    and the file that symbolic links lead to."""
    names = [path]
    for a, b in (("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/"), ("/usr/lib/", "/lib/")):
        if path.startswith(a):
            names.append(b + path[len(a):])
        elif path.startswith(b):
            names.append(a + path[len(b):])
    real = os.path.realpath(path)
    if real != path:
        names += aliases(real)
    return names


# What the project reads -------------------------------------------------------------------------

class Files:
    """System files, each with what made it count."""

    def __init__(self, source, build):
        self.source = os.path.realpath(source)
        self.build = os.path.realpath(build)
        self.why = {}

    def add(self, path, why):
        if not path or not os.path.isabs(path):
            return
        real = os.path.realpath(path)
        for inside in (self.source, self.build):
            if real == inside or real.startswith(inside + os.sep):
                return
        if os.path.isfile(real):
            self.why.setdefault(os.path.normpath(path), why)

    def add_program(self, name, why):
        if name in SETUP_OWN_PROGRAMS:
            return
        found = shutil.which(name)
        if found:
            self.add(found, why)


def build_trees(build):
    return [os.path.dirname(p) for p in sorted(glob.glob(os.path.join(build, "**", "CMakeCache.txt"),
                                                         recursive=True))]


def cache_entries(tree):
    entries = {}
    with open(os.path.join(tree, "CMakeCache.txt"), errors="replace") as f:
        for line in f:
            m = re.match(r"^([^#/][^:=]*):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                entries[m.group(1)] = m.group(2)
    return entries


def compilers_of(trees):
    """The C, C++ and assembler compilers of every tree, as CMake found them."""
    compilers = set()
    for tree in trees:
        for name, value in cache_entries(tree).items():
            if re.fullmatch(r"CMAKE_(C|CXX|ASM)_COMPILER", name) and os.path.isfile(value):
                compilers.add(value)
    return compilers


def from_tests(files, trees):
    """Programs and files that the registered tests run."""
    for tree in trees:
        for path in glob.glob(os.path.join(tree, "**", "CTestTestfile.cmake"), recursive=True):
            with open(path) as f:
                for item in re.findall(r'"(/[^"]+)"', f.read()):
                    files.add(item, f"a test in {os.path.relpath(path, files.build)}")


def from_ninja(files, trees):
    """What ninja knows each tree to read: headers, link inputs, and the programs its commands
    run."""
    for tree in trees:
        if not os.path.exists(os.path.join(tree, "build.ninja")):
            continue
        for tool in ("deps", "inputs", "commands"):
            out = subprocess.run(["ninja", "-C", tree, "-t", tool], text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            for path in re.findall(r"(?:^|[\s=])(/[^\s;:'\"]+)", out, re.M):
                files.add(path, f"{os.path.relpath(tree, files.build)}: ninja -t {tool}")


def from_compilers(files, compilers):
    def ask(compiler, option):
        out = subprocess.run([compiler, option], text=True, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout.strip()
        return out if os.path.isabs(out) else None

    for compiler in sorted(compilers):
        why = f"part of {compiler}"
        for program in COMPILER_PROGRAMS:
            files.add(ask(compiler, f"-print-prog-name={program}"), why)
        for name in COMPILER_FILES:
            files.add(ask(compiler, f"-print-file-name={name}"), why)
        runtime = ask(compiler, "-print-runtime-dir") if "clang" in compiler else None
        if runtime:
            for path in glob.glob(os.path.join(runtime, "*")):
                files.add(path, why)


def from_filler(files, source):
    sys.path.insert(0, os.path.join(source, "tests", "system"))
    import filler
    for path in filler.library_paths():
        files.add(path, "read by tests/system/filler.py")


def tracked(source, *patterns):
    out = subprocess.run(["git", "-C", source, "ls-files", "--", *patterns], text=True,
                         stdout=subprocess.PIPE, check=True).stdout
    return [os.path.join(source, p) for p in out.splitlines()]


def shell_files(source):
    result = []
    for path in tracked(source, "scripts", ".ci", "*.sh"):
        with open(path, errors="replace") as f:
            if f.readline().startswith("#!") and path.endswith((".sh", "")) and \
                    not path.endswith((".py", ".txt")):
                result.append(path)
    return result


def from_shell(files, source):
    """Commands in command position of the project's shell scripts."""
    for path in shell_files(source):
        with open(path) as f:
            text = f.read()
        rel = os.path.relpath(path, source)
        for line in text.splitlines():
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
                lexer.commenters = "#"
                tokens = list(lexer)
            except ValueError:
                continue
            expect = True
            for token in tokens:
                if token in (";", "|", "||", "&&", "&", "(", ")", "$(", "then", "do", "else",
                             "exec", "time", "!", "if", "while"):
                    expect = True
                    continue
                if expect and not token.startswith(("$", "-")) and "=" not in token:
                    files.add_program(token, f"run by {rel}")
                expect = token.endswith("$(")


def from_cmake(files, source):
    """Programs that CMake files run by name (those found by find_program are in the caches)."""
    for path in tracked(source, "CMakeLists.txt", "*/CMakeLists.txt", "*.cmake"):
        with open(path) as f:
            text = f.read()
        rel = os.path.relpath(path, source)
        for name in re.findall(r"\bCOMMAND\s+([A-Za-z][\w.+-]*)", text):
            files.add_program(name, f"run by {rel}")
        for name in re.findall(r"(/usr/[\w./+-]+)", text):
            files.add(name, f"named in {rel}")


def python_sources(source):
    return tracked(source, "*.py")


def from_python(files, source):
    """Programs run and paths named by the project's Python files; the modules they import."""
    local = set()
    for path in python_sources(source):
        local.add(os.path.splitext(os.path.basename(path))[0])
    imports = set()
    for path in python_sources(source):
        rel = os.path.relpath(path, source)
        with open(path) as f:
            tree = ast.parse(f.read(), path)
        # Command lists: the first argument of a subprocess call, or a list kept as cmd or
        # command.
        commands = []
        for node in ast.walk(tree):
            if isinstance(node, ast.Assign) and any(
                    isinstance(t, ast.Name) and t.id in ("cmd", "command") for t in node.targets):
                commands.append(node.value)
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                imports.update(a.name.split(".")[0] for a in node.names)
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                imports.add(node.module.split(".")[0])
            elif isinstance(node, ast.Call) and node.args:
                func = ast.unparse(node.func)
                if func.split(".")[-1] in ("run", "Popen", "check_output", "check_call", "call"):
                    commands.append(node.args[0])
                arg = node.args[-1] if func.endswith(".get") else node.args[0]
                if func in ("shutil.which", "os.environ.get") and \
                        isinstance(arg, ast.Constant) and isinstance(arg.value, str) and \
                        re.fullmatch(r"[A-Za-z][\w.+-]*", arg.value):
                    files.add_program(arg.value, f"run by {rel}")
            if isinstance(node, ast.Constant) and isinstance(node.value, str) and \
                    re.fullmatch(r"/(usr|lib|bin|sbin|etc|opt)/[\w./+-]+", node.value):
                files.add(node.value, f"named in {rel}")
        for command in commands:
            if isinstance(command, ast.List) and command.elts:
                first = command.elts[0]
                if isinstance(first, ast.Constant) and isinstance(first.value, str) and \
                        re.fullmatch(r"[A-Za-z][\w.+-]*", first.value):
                    files.add_program(first.value, f"run by {rel}")
    files.add(sys.executable, "the Python interpreter")
    missing = []
    for name in sorted(imports - local):
        if name in sys.builtin_module_names:
            continue
        spec = importlib.util.find_spec(name)
        if spec is None:
            missing.append(name)
        elif spec.origin and os.path.isabs(spec.origin):
            files.add(spec.origin, f"Python module {name}")
    return missing


# The check -------------------------------------------------------------------------------------

def check(source, build, package_file):
    installed = Installed()
    listed = read_package_list(package_file)
    problems = []
    keys = []
    for name in listed:
        key = installed.find(name)
        if key is None or (":" in name and key != name):
            problems.append(f"{name}: listed in {package_file} but not installed (scripts/setup)")
        else:
            keys.append(key)
    covered = installed.closure(keys)
    covered |= installed.closure([k for k, p in installed.packages.items() if p["base"]])

    files = Files(source, build)
    trees = build_trees(build)
    from_ninja(files, trees)
    from_tests(files, trees)
    from_compilers(files, compilers_of(trees))
    from_filler(files, source)
    from_shell(files, source)
    from_cmake(files, source)
    for name in from_python(files, source):
        problems.append(f"Python module {name}: imported by the project, not installed")

    candidates = {path: aliases(path) for path in files.why}
    known = owners(sorted({a for names in candidates.values() for a in names}))
    packages_seen = set()
    uncovered = {}
    for path, names in sorted(candidates.items()):
        owning = next((known[a] for a in names if a in known), None)
        if owning is None:
            problems.append(f"{path}: owned by no Debian package ({files.why[path]})")
            continue
        keys = [installed.find(o) for o in owning]
        packages_seen.update(k for k in keys if k)
        if not any(k in covered for k in keys):
            uncovered.setdefault(", ".join(owning), []).append(path)
    for package, paths in sorted(uncovered.items()):
        shown = "; ".join(f"{p} ({files.why[p]})" for p in paths[:3])
        more = f"; and {len(paths) - 3} more" if len(paths) > 3 else ""
        problems.append(f"{package}: neither listed in {package_file} nor pulled in by a listed "
                        f"package, owns {len(paths)} files read: {shown}{more}")
    return problems, len(files.why), len(packages_seen), trees


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--packages")
    args = parser.parse_args()
    package_file = args.packages or os.path.join(args.source, "scripts", "packages.txt")
    problems, count, packages, trees = check(args.source, args.build, package_file)
    print(f"{count} system files from {packages} packages, read by {len(trees)} build trees, "
          f"the scripts and the tests")
    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        sys.exit(1)


if __name__ == "__main__":
    main()
