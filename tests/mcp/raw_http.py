#!/usr/bin/env python3
"""Raw HTTP against the MCP test host over loopback sockets: statuses, limits, origins,
connection count and the host's peak memory under abuse.

Usage: raw_http.py <mcp_test_host>
"""
import json
import socket
import subprocess
import sys
import threading
import time

HOST = sys.argv[1]
PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
MiB = 1 << 20


def start_host():
    child = subprocess.Popen([HOST, "--seconds", "250"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(child.stdout.readline())
    return child, port


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_answer(s):
    """Reads until the server closes; a reset after the answer still counts as the end."""
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return data


def post(body, headers=b"", target=b"/mcp", length=None):
    if length is None:
        length = len(body)
    return (b"POST " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
            b"Content-Length: " + str(length).encode() + b"\r\n\r\n" + body)


def exchange(port, data):
    s = connect(port)
    try:
        s.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass
    answer = read_answer(s)
    s.close()
    return answer


def status_of(answer):
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0


def body_of(answer):
    return answer.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in answer else b""


def stream(port, head, total, chunk=MiB):
    """Sends head then up to `total` bytes, stopping when the server refuses more.
    Returns (bytes sent, answer)."""
    s = connect(port)
    sent = 0
    answer = b""
    reader_done = threading.Event()

    def reader():
        nonlocal answer
        answer = read_answer(s)
        reader_done.set()

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    block = b"a" * chunk
    deadline = time.monotonic() + 60
    try:
        s.sendall(head)
        while sent < total and time.monotonic() < deadline and not reader_done.is_set():
            s.sendall(block[: min(chunk, total - sent)])
            sent += min(chunk, total - sent)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass
    t.join(20)
    s.close()
    return sent, answer


def peak_kib(child):
    with open(f"/proc/{child.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else "  -- " + detail), flush=True)


def main():
    child, port = start_host()
    try:
        run(child, port)
    finally:
        child.stdin.close()
        child.wait(10)
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


def run(child, port):
    origin = lambda o: b"Origin: " + o + b"\r\n"
    local = f"http://localhost:{port}".encode()
    # (name, request bytes, expected status, expected body or None, text the answer must hold)
    table = [
        ("GET gives 405", b"GET /mcp HTTP/1.1\r\nHost: x\r\n\r\n", 405, b"", b"\r\nAllow: POST\r\n"),
        ("batch [] gives -32600", post(b"[]"), 400,
         b'{"jsonrpc":"2.0","error":{"code":-32600,"message":"Esperava um objeto JSON-RPC (lotes nao sao aceitos)"}}',
         b""),
        ("ping", post(PING), 200, b'{"jsonrpc":"2.0","id":1,"result":{}}', b'"result":{}'),
        ("query string ignored", post(PING, target=b"/mcp?x=1"), 200, None, b'"id":1'),
        ("other path gives 404", post(PING, target=b"/api"), 404, b'{"error":"o endpoint MCP e /mcp"}', b""),
        ("notification gives 202", post(b'{"jsonrpc":"2.0","method":"notifications/initialized"}'), 202, b"",
         b"202 Accepted\r\nContent-Length: 0\r\n"),
        ("head of 65537 bytes gives 413", b"POST /mcp HTTP/1.1\r\nX: " + b"a" * (65537 - 23), 413, b"", b""),
        ("Content-Length 4194305 gives 413", post(b"", length=4194305), 413, b"", b""),
        ("Origin evil.example.com gives 403", post(PING, origin(b"http://evil.example.com")), 403,
         b'{"jsonrpc":"2.0","error":{"code":-32600,"message":"Origin nao permitido"}}', b""),
        ("Origin null gives 403", post(PING, origin(b"null")), 403, None, b"Origin nao permitido"),
        ("Origin localhost with the port passes", post(PING, origin(local)), 200, None, b'"id":1'),
    ]
    for name, request, status, body, holds in table:
        answer = exchange(port, request)
        ok = status_of(answer) == status and (body is None or body_of(answer) == body) and holds in answer
        check(name, ok, repr(answer[:200]))

    # The per-request metadata mode over HTTP: headers repeat the version, method and tool name.
    def meta(version=b"2026-07-28", caps=True):
        m = b'"io.modelcontextprotocol/protocolVersion":"' + version + b'"'
        return b'"_meta":{' + m + (b',"io.modelcontextprotocol/clientCapabilities":{}' if caps else b"") + b"}"

    def call(name_header, version=b"2026-07-28", caps=True, method=b"tools/call"):
        body = (b'{"jsonrpc":"2.0","id":3,"method":"' + method + b'","params":{"name":"eco","arguments":'
                b'{"texto":"x"},' + meta(version, caps) + b"}}")
        h = b"MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: " + method + b"\r\n"
        if name_header is not None:
            h += b"Mcp-Name: " + name_header + b"\r\n"
        return post(body, h)

    per_request = [
        ("Mcp-Name plain", call(b"eco"), 200, None),
        ("Mcp-Name in base64", call(b"=?base64?ZWNv?="), 200, None),
        ("Mcp-Name of another tool", call(b"somar"), 400, -32020),
        ("Mcp-Name absent", call(None), 400, -32020),
        ("Mcp-Method differs", post(b'{"jsonrpc":"2.0","id":3,"method":"tools/list","params":{' + meta() + b"}}",
                                    b"MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: ping\r\n"), 400, -32020),
        ("_meta version 2025-06-18", call(b"eco", version=b"2025-06-18"), 400, -32022),
        ("_meta without client capabilities", call(b"eco", caps=False), 400, -32602),
        ("unknown method with _meta", call(None, method=b"x/y"), 404, -32601),
    ]
    for name, request, status, code in per_request:
        answer = exchange(port, request)
        reply = json.loads(body_of(answer) or b"{}")
        got = reply.get("error", {}).get("code") if code else ("result" in reply)
        check("per-request: " + name, status_of(answer) == status and got == (code or True), repr(answer[-200:]))

    # A body of 4 MiB of "[" is within the limit: an error reply, and the host lives on.
    answer = exchange(port, post(b"[" * 4194304))
    reply = json.loads(body_of(answer) or b"{}")
    check("4 MiB of '[' gets a parse error", status_of(answer) == 400 and reply.get("error", {}).get("code") == -32700,
          repr(answer[:200]))
    check("host still answers after it", status_of(exchange(port, post(PING))) == 200)

    # 200 MB streams: without an end of head, declared in full, and after a 4 MiB request.
    sent, answer = stream(port, b"POST /mcp HTTP/1.1\r\nX: ", 200 * 10**6)
    check("200 MB head stream refused with 413", status_of(answer) == 413, f"sent {sent}, {answer[:80]!r}")
    sent, answer = stream(port, post(b"", length=200 * 10**6), 200 * 10**6)
    check("200 MB declared body refused with 413", status_of(answer) == 413, f"sent {sent}, {answer[:80]!r}")
    sent, answer = stream(port, post(b"", length=4194304), 200 * 10**6)
    check("200 MB after a 4 MiB body: the request is answered", status_of(answer) == 400, f"{answer[:80]!r}")
    peak = peak_kib(child)
    check(f"host peak memory under 64 MiB ({peak} KiB)", 0 < peak < 64 * 1024)
    check("host still answers after the streams", status_of(exchange(port, post(PING))) == 200)

    # Sixteen connections at once are held; the seventeenth is closed at once.
    time.sleep(1.2)  # connections of the streams above finish draining
    socks = [connect(port) for _ in range(17)]
    time.sleep(0.3)
    closed = []
    for i, s in enumerate(socks):
        s.settimeout(0.05)
        try:
            if s.recv(1) == b"":
                closed.append(i)
        except socket.timeout:
            pass
        except ConnectionResetError:
            closed.append(i)
    check("17th simultaneous connection is closed", len(closed) == 1, f"closed {closed}")
    served = 0
    for i, s in enumerate(socks):
        if i in closed:
            continue
        s.settimeout(10)
        s.sendall(post(PING))
        served += status_of(read_answer(s)) == 200
    for s in socks:
        s.close()
    check("the other sixteen are served", served == 16, f"served {served}")


if __name__ == "__main__":
    sys.exit(main())
