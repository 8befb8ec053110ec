#!/usr/bin/env python3
"""A throttling, counting TCP relay on loopback for the bench scripts.

usage: throttle_relay.py <target host> <target port> <bytes per second> [count file]

Listens on a free port of 127.0.0.1 and prints "127.0.0.1:PORT" once it
accepts. Every byte from the target to a client passes one token bucket
shared by all connections (a rate of 0 or less: no limit), so several
downloads at once share the link as they would share a real one. With a
count file, the number of those bytes so far is rewritten into it as they
pass.
"""
import socket
import sys
import threading
import time

target_host, target_port, rate = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
count_file = sys.argv[4] if len(sys.argv) > 4 else None
lock = threading.Lock()
# A burst of at most 50 ms worth of bytes, so the rate holds on short scales too.
state = {"sent": 0, "tokens": 0.0, "at": time.monotonic()}


def take(n):
    if rate <= 0:
        return
    while True:
        with lock:
            now = time.monotonic()
            state["tokens"] = min(rate * 0.05, state["tokens"] + (now - state["at"]) * rate)
            state["at"] = now
            if state["tokens"] >= n:
                state["tokens"] -= n
                return
            wait = (n - state["tokens"]) / rate
        time.sleep(wait)


def pipe(src, dst, down):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if down:
                take(len(data))
                with lock:
                    state["sent"] += len(data)
                    if count_file:
                        with open(count_file, "w") as f:
                            f.write(str(state["sent"]))
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(64)
    print("127.0.0.1:%d" % ls.getsockname()[1], flush=True)
    while True:
        c, _ = ls.accept()
        try:
            s = socket.create_connection((target_host, target_port))
        except OSError:
            c.close()
            continue
        threading.Thread(target=pipe, args=(c, s, False), daemon=True).start()
        threading.Thread(target=pipe, args=(s, c, True), daemon=True).start()


main()
