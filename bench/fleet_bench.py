"""Fleet benchmark: the printer module against several snmpsimd processes serving one recorded
printer at many loopback endpoints, side by side with what a user would script instead (xargs -P
running net-snmp's snmpget for the scalars and snmpbulkwalk for each table, per target), and the
simulators' own capacity, which bounds both.

Usage: fleet_bench.py MODULE [ENDPOINTS] [SIMULATORS]   (defaults 200 and 4)
Needs Debian's snmpsim, snmp and strace (strace counts the requests, in a run of its own)."""
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from pyasn1.codec.ber import encoder, decoder
from pysnmp.proto import api

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDING = os.path.join(HERE, "..", "tests", "module", "recordings", "office-laser.snmprec")
MODULE = sys.argv[1]
ENDPOINTS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
SIMULATORS = int(sys.argv[3]) if len(sys.argv) > 3 else 4
PARALLEL = 64
COMMUNITY = "office-laser"
SCALARS = ["1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0",
           "1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.25.3.2.1.3.1",
           "1.3.6.1.2.1.43.5.1.1.17.1", "1.3.6.1.2.1.43.10.2.1.4.1.1", "1.3.6.1.2.1.25.3.2.1.5.1",
           "1.3.6.1.2.1.25.3.5.1.1.1", "1.3.6.1.2.1.25.3.5.1.2.1"]
TABLES = ["1.3.6.1.2.1.43.11.1.1", "1.3.6.1.2.1.43.8.2.1", "1.3.6.1.2.1.43.18.1.1"]


def free_ports(count):
    sockets, ports = [], []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        sockets.append(s)
        ports.append(s.getsockname()[1])
    for s in sockets:
        s.close()
    return ports


def timed(command, **kwargs):
    """Wall time and CPU time (user + system of the children) of one command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, **kwargs)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return done, wall, cpu


def requests_sent(command, **kwargs):
    """The SNMP requests a command sends, counted as its sending system calls under strace."""
    trace = tempfile.mktemp()
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=sendto,sendmsg", "-o", trace] + command,
                   capture_output=True, **kwargs)
    with open(trace) as f:
        count = sum(1 for line in f if ("sendto(" in line or "sendmsg(" in line) and "= -1" not in line)
    os.unlink(trace)
    return count


COLUMNS = ["1.3.6.1.2.1.43.11.1.1.%d" % c for c in (6, 5, 7, 8, 9)] + \
          ["1.3.6.1.2.1.43.8.2.1.%d" % c for c in (13, 9, 10)] + \
          ["1.3.6.1.2.1.43.18.1.1.%d" % c for c in (2, 8)]


def capacity(ports, seconds=3.0, outstanding=PARALLEL):
    """Answers per second the simulators give to the module's two shapes of request, alternating:
    a GET of the twelve scalars and a GETBULK of the ten columns, eight repetitions each, with
    `outstanding` in flight."""
    v2c = api.protoModules[api.protoVersion2c]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(1.0)
    request_id, answered = 1, 0

    def oid(text):
        return tuple(int(x) for x in text.split("."))

    def encoded(request_id):
        if request_id % 2:
            pdu = v2c.GetRequestPDU()
            v2c.apiPDU.setDefaults(pdu)
            names = SCALARS
        else:
            pdu = v2c.GetBulkRequestPDU()
            v2c.apiBulkPDU.setDefaults(pdu)
            v2c.apiBulkPDU.setNonRepeaters(pdu, 0)
            v2c.apiBulkPDU.setMaxRepetitions(pdu, 8)
            names = COLUMNS
        v2c.apiPDU.setRequestID(pdu, request_id)
        v2c.apiPDU.setVarBinds(pdu, [(oid(n), v2c.Null("")) for n in names])
        message = v2c.Message()
        v2c.apiMessage.setDefaults(message)
        v2c.apiMessage.setCommunity(message, COMMUNITY)
        v2c.apiMessage.setPDU(message, pdu)
        return encoder.encode(message)

    # Encoded beforehand, so that the load is the simulators' work and not this script's.
    pool = [encoded(i) for i in range(1, 2 * len(ports) + 1)]

    def send():
        nonlocal request_id
        s.sendto(pool[request_id % len(pool)], ("127.0.0.1", ports[(request_id // 2) % len(ports)]))
        request_id += 1

    for _ in range(outstanding):
        send()
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        try:
            s.recvfrom(65535)
        except socket.timeout:
            for _ in range(outstanding):
                send()
            continue
        answered += 1
        send()
    elapsed = time.perf_counter() - start
    s.close()
    return answered / elapsed


def main():
    work = tempfile.mkdtemp(prefix="oxd-fleet-bench-")
    os.chmod(work, 0o755)
    data = os.path.join(work, "data")
    os.mkdir(data)
    shutil.copy(RECORDING, os.path.join(data, COMMUNITY + ".snmprec"))
    os.chmod(os.path.join(data, COMMUNITY + ".snmprec"), 0o644)
    ports = free_ports(ENDPOINTS)
    simulators = []
    try:
        per = (ENDPOINTS + SIMULATORS - 1) // SIMULATORS
        for i in range(SIMULATORS):
            cache = os.path.join(work, "cache%d" % i)
            os.mkdir(cache)
            command = ["snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache, "--logging-method=null"]
            command += ["--agent-udpv4-endpoint=127.0.0.1:%d" % p for p in ports[i * per:(i + 1) * per]]
            if os.geteuid() == 0:
                shutil.chown(cache, "nobody")
                command += ["--process-user=nobody", "--process-group=nogroup"]
            simulators.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        targets = ["127.0.0.1:%d" % p for p in ports]
        target_file = os.path.join(work, "targets")
        with open(target_file, "w") as f:
            f.write("\n".join(targets) + "\n")
        env = dict(os.environ, OXD_COMMUNITY=COMMUNITY)
        module = [MODULE, "--json", "--parallel", str(PARALLEL), "--targets", target_file]
        for _ in range(100):  # until every simulator answers
            done, _, _ = timed([MODULE, "--json"] + targets[::per], env=env)
            if done.returncode == 0:
                break
            time.sleep(0.3)
        script = os.path.join(work, "per_target.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nsnmpget -v2c -c %s -Oqv -t 1 -r 1 \"$1\" %s >/dev/null\n" % (COMMUNITY, " ".join(SCALARS)))
            for table in TABLES:
                f.write("snmpbulkwalk -v2c -c %s -Cr8 -t 1 -r 1 \"$1\" %s >/dev/null\n" % (COMMUNITY, table))
        os.chmod(script, 0o755)
        peer = ["sh", "-c", "xargs -P %d -n 1 %s < %s" % (PARALLEL, script, target_file)]
        peer_env = dict(os.environ, MIBS="", MIBDIRS="/nonexistent")

        timed(module, env=env)  # warm up the simulators' caches
        rows = []
        for name, command, command_env in (("module", module, env), ("xargs + net-snmp tools", peer, peer_env)):
            runs = [timed(command, env=command_env) for _ in range(3)]
            ok = all(r[0].returncode == 0 for r in runs)
            if name == "module":
                lines = runs[0][0].stdout.decode().splitlines()
                ok = ok and len(lines) == ENDPOINTS and all('"result": "ok"' in l for l in lines)
            wall = sorted(r[1] for r in runs)[1]
            cpu = sorted(r[2] for r in runs)[1]
            requests = requests_sent(command, env=command_env)
            rows.append((name, ok, wall, cpu, requests))
        rate = capacity(ports)
        print("Fleet of %d endpoints on %d snmpsimd processes, %d in flight; median of 3 runs" %
              (ENDPOINTS, SIMULATORS, PARALLEL))
        print("simulators' capacity: %.0f requests/s (the module's GET and GETBULK alternating, %d outstanding)" % (rate, PARALLEL))
        print("%-24s %6s %9s %12s %13s %14s %16s" % ("", "ok", "wall s", "targets/s", "requests/tgt",
                                                      "CPU ms/target", "bound s (reqs)"))
        for name, ok, wall, cpu, requests in rows:
            bound = requests / rate
            print("%-24s %6s %9.2f %12.1f %13.2f %14.2f %16.2f" % (
                name, "yes" if ok else "NO", wall, ENDPOINTS / wall, requests / ENDPOINTS,
                1000 * cpu / ENDPOINTS, bound))
        (m, _, mw, mc, mr), (p, _, pw, pc, pr) = rows
        print("module wall / peer wall: %.2f (target <= 1)" % (mw / pw))
        print("module wall / simulators' bound for its requests: %.2f (target <= 1.25)" % (mw / (mr / rate)))
        print("module CPU / peer CPU per target: %.3f (target <= 0.1)" % (mc / pc))
    finally:
        for s in simulators:
            s.terminate()
        for s in simulators:
            try:
                s.wait(10)
            except subprocess.TimeoutExpired:
                s.kill()
        shutil.rmtree(work, ignore_errors=True)


main()
