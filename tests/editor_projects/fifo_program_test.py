"""The program started on files that are not files: a FIFO as the project, a FIFO named as a
library file and a folder on the command line, and, for a copy of the program that finds its
built-in libraries only through QUOVIX_LIBS, a FIFO and a folder named as two of them.
Start-up goes on to the window (no display: the null backend), says on standard error which
file was refused and why, and the MCP server answers: opening the FIFO as a project is
refused at once, saving the project onto a FIFO whose reader never reads fails with the
reason instead of holding the program, and the next call is served. Every wait is bounded,
generously, as a loaded machine starts the program slowly while an open that waits on the
FIFO would never end; the program is stopped by its id.

usage: fifo_program_test.py PROGRAM WIDGET_MODULE_DIR
"""
import fcntl
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

program, modules = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="qv-fifo-")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def call(url, ident, method, params):
    body = json.dumps({"jsonrpc": "2.0", "id": ident, "method": method, "params": params})
    request = urllib.request.Request(
        url, data=body.encode(), method="POST",
        headers={"Content-Type": "application/json",
                 "Accept": "application/json, text/event-stream"})
    started = time.monotonic()
    with urllib.request.urlopen(request, timeout=60) as reply:
        text = reply.read().decode()
    return json.loads(text[text.index("{"):]), time.monotonic() - started


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(name, args, env_extra, stalled_save=False):
    log = []
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    env.update({"QUOVIX_ED_MODULES": modules, "QUOVIX_MCP_PORT": str(free_port()),
                "QUOVIX_SETTINGS": os.path.join(work, "settings.csv"), "HOME": work})
    env.update(env_extra)
    child = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True)
    url, window = [None], threading.Event()
    found = threading.Event()

    def read():
        for line in child.stdout:
            log.append(line.rstrip("\n"))
            m = re.match(r"^\[quovix\] servidor MCP em (\S+)$", line.strip())
            if m:
                url[0] = m.group(1)
                found.set()
            if line.startswith("Backend gráfico:"):
                window.set()
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        check(found.wait(120), f"{name}: the MCP server never said where it listens")
        check(window.wait(120), f"{name}: start-up never reached the window (Backend gráfico)")
        if url[0]:
            serve(name, url[0], stalled_save)
    finally:
        child.terminate()
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        reader.join(5)
    return "\n".join(log)


def serve(name, url, stalled_save):
    """open_project on the FIFO is refused at once, and the next call is served."""
    try:
        answer, seconds = call(url, 1, "tools/call",
                               {"name": "open_project", "arguments": {"path": fifo}})
        text = json.dumps(answer, ensure_ascii=False)
        check(seconds < 30, f"{name}: open_project on a FIFO took {seconds:.1f} s")
        check(answer.get("result", {}).get("isError") is True,
              f"{name}: open_project on a FIFO is not an error: {text}")
        check("não é um arquivo comum" in text, f"{name}: no reason in {text}")
        answer, seconds = call(url, 2, "tools/call", {"name": "get_editor", "arguments": {}})
        check("result" in answer and seconds < 30,
              f"{name}: the next call was not served: {answer}")
        if stalled_save:
            save_onto_stalled_reader(name, url)
    except OSError as e:  # a timeout included
        check(False, f"{name}: the MCP server did not answer: {e}")


def save_onto_stalled_reader(name, url):
    """save_project onto a FIFO held open by a reader that reads nothing: the project (made
    larger than the pipe holds) cannot all go in, and the save fails after a second without
    progress, with the reason, instead of holding the editor; the next call is served. The
    bounds leave a loaded machine room: a save that waits for the reader never answers."""
    code = "quando a bandeira for clicado\n" + "diga [um texto para encher o cano]\n" * 150
    answer, _ = call(url, 3, "tools/call",
                     {"name": "add_scratchblocks", "arguments": {"code": code}})
    check(answer.get("result", {}).get("isError") is not True,
          f"{name}: add_scratchblocks failed: {answer}")
    target = os.path.join(work, "salvo.json")
    os.mkfifo(target)
    reader = os.open(target, os.O_RDONLY | os.O_NONBLOCK)
    try:
        fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)  # the smallest pipe: surely too small
        answer, seconds = call(url, 4, "tools/call",
                               {"name": "save_project", "arguments": {"path": target}})
    finally:
        os.close(reader)  # a save still waiting then fails at once
    text = json.dumps(answer, ensure_ascii=False)
    check(seconds < 30, f"{name}: save_project onto a stalled FIFO took {seconds:.1f} s")
    check(answer.get("result", {}).get("isError") is True,
          f"{name}: save_project onto a stalled FIFO is not an error: {text}")
    check("o leitor parou de ler" in text, f"{name}: no reason in {text}")
    answer, seconds = call(url, 5, "tools/call", {"name": "get_editor", "arguments": {}})
    check("result" in answer and seconds < 30,
          f"{name}: the call after the save was not served: {answer}")
    os.unlink(target)


try:
    fifo = os.path.join(work, "p.json")
    os.mkfifo(fifo)
    library_fifo = os.path.join(work, "libquovix-solta.so")
    os.mkfifo(library_fifo)
    folder = os.path.join(work, "pasta")
    os.mkdir(folder)
    log = run("the program", [program, library_fifo, folder, fifo], {}, stalled_save=True)
    check(f"quovix-editor: Falha ao abrir: nao abriu {fifo}: não é um arquivo comum" in log,
          "the failed open from the command line is not on standard error with its reason")
    # every path of the command line that is refused is said before the first frame
    check(re.search(rf"^quovix-editor: .*{re.escape(library_fifo)}.*não é um arquivo comum",
                    log, re.M),
          "the library file refused on the command line is not on standard error")
    check(f"quovix-editor: Ignorado: {folder} é uma pasta, não um projeto nem uma library" in log,
          "the folder given on the command line is not on standard error")

    # A copy of the program finds its built-in libraries only beside itself or in QUOVIX_LIBS.
    alone = os.path.join(work, "bin")
    libs = os.path.join(work, "libs")
    os.mkdir(alone)
    os.mkdir(libs)
    shutil.copy(program, os.path.join(alone, "quovix"))
    os.mkfifo(os.path.join(libs, "libquovix-control.so"))
    os.mkdir(os.path.join(libs, "libquovix-events.so"))
    log = run("QUOVIX_LIBS", [os.path.join(alone, "quovix"), fifo], {"QUOVIX_LIBS": libs})
    for lib, reason in (("control", "não é um arquivo comum"), ("events", "é uma pasta")):
        path = os.path.join(libs, f"libquovix-{lib}.so")
        check(f"quovix: a biblioteca {path} não carregou (dlopen: {path}: {reason})" in log,
              f"start-up does not name {path} and why it was refused")
    if failures:
        print("program log of the last run:\n" + log)
finally:
    shutil.rmtree(work, ignore_errors=True)

for f in failures:
    print("FAIL:", f)
if not failures:
    print("the program started on FIFOs shows its window, names what it refused and serves MCP")
sys.exit(1 if failures else 0)
