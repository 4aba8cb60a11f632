#!/usr/bin/python3
"""Starts the program by its full path inside a folder it does not know, under its own X
server and strace: the window opens with every built-in library, the editor's modules and
its fonts found beside the program, the library manager lists the project's libraries, and
nothing under that folder is touched. The folder holds planted library files, editor
modules and a manifest in every place the program once looked; loading any of them would
leave a marker file.

Usage: foreign_folder_test.py PROGRAM PLANTED_LIBRARY SOURCE_DIR
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

PROGRAM = os.path.realpath(sys.argv[1])
PLANTED = sys.argv[2]
SOURCE = sys.argv[3]
BUILTIN = ["events", "control", "errors", "input", "operators", "number", "string",
           "variables", "vector", "appearance", "ppm", "bmp", "png", "image", "pen", "fs", "os",
           "socket", "ssl", "http", "archive", "tensor", "ai", "plot", "3d", "shader", "gl", "vk"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def plant(folder):
    """Library files, editor modules and a manifest wherever a cwd-relative search looked."""
    places = ["libraries/quovix-events/build/libquovix-events.so",
              "build/libquovix-events.so",
              "libquovix-events.so",
              "libraries/quovix-editor/libraries/quovix-editor-widgets/build/"
              "libquovix-editor-widgets.so",
              "libquovix-editor-widgets.so",
              "libquovix-editor-files.so"]
    for place in places:
        path = os.path.join(folder, place)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(PLANTED, path)
    manifest = os.path.join(folder, "libraries/planted/library.toml")
    os.makedirs(os.path.dirname(manifest), exist_ok=True)
    with open(manifest, "w") as f:
        f.write('[library]\nname = "quovix-planted"\n[build]\nshared = "../../build/'
                'libquovix-events.so"\n')


def project_libraries():
    """The names in the source tree's manifests."""
    names = set()
    for dirpath, dirnames, files in os.walk(os.path.join(SOURCE, "libraries")):
        dirnames[:] = [d for d in dirnames if d != "build" and not d.startswith(".")]
        if "library.toml" in files:
            with open(os.path.join(dirpath, "library.toml")) as f:
                m = re.search(r'^name\s*=\s*"([^"]+)"', f.read(), re.M)
            if m:
                names.add(m.group(1))
    return names


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mcp(port, tool, arguments):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": tool, "arguments": arguments}}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/mcp", body,
                                     {"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=20) as answer:
        return json.load(answer)["result"]["content"][0]["text"]


# A path argument of a file call, as strace prints it: the first quoted argument of a call
# that takes a path, unless it is relative to a directory descriptor other than the cwd.
CALL = re.compile(r'^\d+\s+(\w+)\((?:AT_FDCWD, )?"((?:[^"\\]|\\.)*)"')


def touched_paths(trace):
    paths = []
    with open(trace, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if m and m.group(2):
                paths.append((m.group(1), m.group(2), line.rstrip()))
    return paths


def main():
    folder = tempfile.mkdtemp(prefix="qv-foreign-")
    home = tempfile.mkdtemp(prefix="qv-foreign-home-")
    try:
        plant(folder)
        port = free_port()
        trace, log = os.path.join(home, "trace"), os.path.join(home, "log")
        marker = os.path.join(home, "marker")
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_CONFIG_HOME": home, "TMPDIR": home,
               "QUOVIX_SETTINGS": os.path.join(home, "settings.csv"),
               "QUOVIX_MCP_PORT": str(port), "QUOVIX_OPEN": "bibliotecas",
               "QUOVIX_REDUCE_MOTION": "1", "QUOVIX_WIN_SIZE": "1280x800",
               "SDL_RENDER_DRIVER": "software", "QV_PLANTED_MARKER": marker}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        with open(log, "w") as out:
            child = subprocess.Popen(
                ["/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                 "/usr/bin/strace", "-f", "-qq", "-s", "512", "-e", "trace=%file",
                 "-o", trace, PROGRAM],
                cwd=folder, env=env, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True)
        listed = ""
        try:
            deadline = time.time() + 120
            while time.time() < deadline and child.poll() is None:
                with open(log, errors="replace") as f:
                    text = f.read()
                if "Backend gráfico" in text and "servidor MCP em" in text:
                    break
                time.sleep(0.3)
            # The dialog publishes its list once it has drawn a frame: asked until it has.
            while time.time() < deadline and child.poll() is None:
                try:
                    listed = mcp(port, "ui_tree", {"within": "Escolha uma Extensão"})
                except OSError:
                    listed = ""
                if ", item" in listed or "Nenhuma library" in listed:
                    break
                time.sleep(0.5)
        finally:
            if child.poll() is None:
                os.killpg(child.pid, signal.SIGTERM)
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
        with open(log, errors="replace") as f:
            text = f.read()

        check(re.search(r"Backend gráfico: \w+", text) is not None, "no 'Backend gráfico' line")
        check("não encontrados" not in text, "a window type is missing")
        check("modulo nao encontrado" not in text, "the editor's modules were not found")
        cards = re.findall(r"^\s+(\S+), item", listed, re.M)
        check(len(cards) >= 4 and set(cards) <= project_libraries(),
              f"the library manager does not list the project's libraries: {cards}")
        check("Nenhuma library encontrada" not in listed, "the library manager lists nothing")
        check("quovix-planted" not in listed, "the planted manifest is listed")
        check(not os.path.exists(marker), "a planted library file was loaded")

        paths = touched_paths(trace)
        opened = [p for call, p, line in paths if call in ("openat", "open")
                  and not re.search(r"= -1 E", line)]
        here = os.path.realpath(folder)
        for call, path, line in paths:
            try:
                real = os.path.realpath(path)
            except OSError:  # a /proc link of a process gone meanwhile
                real = path
            if not path.startswith("/") or real == here or real.startswith(here + "/"):
                failures.append("under the working folder: " + line)
        root = os.path.dirname(os.path.dirname(PROGRAM))
        for word in BUILTIN:
            file = f"/libquovix-{word}.so"
            check(any(p.endswith(file) and p.startswith(root) for p in opened),
                  f"libquovix-{word}.so was not loaded from beside the program")
        check(any(p.endswith("/libquovix-editor-widgets.so") for p in opened),
              "the editor's widget module was not opened")
        check(any(p.endswith(".ttf") and "/assets/fonts/" in p for p in opened),
              "no interface font was opened from the program's assets")
        if failures:
            print(text[-4000:])
        print(f"{len(paths)} file calls traced, {len(opened)} files opened")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)
    for f in failures[:40]:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
