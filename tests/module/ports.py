"""A free port for an agent the tests start on loopback. It is taken below the range the kernel
hands out to sockets bound to port 0 (every program under test binds its own so), at random, and
only when nothing holds it: between this check and the agent's bind, no socket of a program
running beside the tests can be given it."""
import random
import socket

_LOWEST = 10000


def _ephemeral_start():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port(kind=socket.SOCK_DGRAM, host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    top = _ephemeral_start()
    for _ in range(200):
        port = random.randrange(_LOWEST, top) if top > _LOWEST + 100 else 0
        with socket.socket(family, kind) as s:
            try:
                s.bind((host, port))
            except OSError:
                continue
            return s.getsockname()[1]
    raise OSError("no free port below %d" % top)
