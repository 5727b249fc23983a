"""Fleet benchmark: the printer module reading fleets of 200 to 100,000 targets from oxd_responder
(the recorded office printer on many loopback ports, answered from one epoll loop), at several
numbers in flight, beside what a user would script instead (xargs -P running net-snmp's snmpget
for the scalars and snmpbulkwalk for each table, per target) against the same responder.

Usage: fleet_bench.py MODULE [--responder PATH] [--ports N] [--runs N] [--targets LIST]
                      [--parallel LIST] [--peer LIST] [--memory LIST] [--profile]
                      [--against OTHER_MODULE]

For each run: wall time, CPU time of the module's process alone (user + system, from wait4),
its peak RSS (ru_maxrss) and the requests the responder received (its counters, read on
SIGUSR1). Also the responder's own rate (requests per CPU second under a flood), and with
--profile where the module's instructions go (callgrind on 2,000 targets; Debian valgrind).
--against runs another build of the module at every fleet and number in flight, each run of one
followed by one of the other, and gives the ratio of their CPU times. Needs Debian's snmp (the peer), python3-pysnmp4 (the flood's requests). Progress goes to stderr
when it is a terminal."""
import argparse
import multiprocessing
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDING = os.path.join(HERE, "..", "tests", "module", "recordings", "office-laser.snmprec")
COMMUNITY = "public"  # the responder answers any community unless told one
SCALARS = ["1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0",
           "1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.25.3.2.1.3.1",
           "1.3.6.1.2.1.43.5.1.1.17.1", "1.3.6.1.2.1.43.10.2.1.4.1.1", "1.3.6.1.2.1.25.3.2.1.5.1",
           "1.3.6.1.2.1.25.3.5.1.1.1", "1.3.6.1.2.1.25.3.5.1.2.1"]
TABLES = ["1.3.6.1.2.1.43.11.1.1", "1.3.6.1.2.1.43.8.2.1", "1.3.6.1.2.1.43.18.1.1"]
GOAL_CPU_MS = 0.08
GOAL_RSS_MIB = 64
GOAL_RSS_GROWTH_MIB = 16


def progress(text):
    if sys.stderr.isatty():
        sys.stderr.write("\r\033[K" + text)
        sys.stderr.flush()


def numbers(text):
    return [int(x) for x in text.split(",") if x]


class Responder:
    """oxd_responder on `ports` ephemeral ports; its counters read between runs."""

    def __init__(self, path, ports, work):
        self.log = os.path.join(work, "responder.log")
        port_file = os.path.join(work, "ports")
        self.process = subprocess.Popen(
            [path, "--recording", RECORDING, "--address", "127.0.0.1", "--ports", str(ports),
             "--port-file", port_file, "--lifetime", "7200"],
            stdout=subprocess.PIPE, stderr=open(self.log, "w"))
        if not self.process.stdout.readline().startswith(b"ready"):
            raise SystemExit("oxd_responder did not start: " + open(self.log).read())
        with open(port_file) as f:
            self.ports = [int(p) for p in f.read().split()]

    def counters(self):
        """The responder's count of requests so far."""
        before = open(self.log).read().count("\n")
        self.process.send_signal(signal.SIGUSR1)
        for _ in range(200):
            lines = open(self.log).read().splitlines()
            if len(lines) > before:
                return int(re.match(r"oxd_responder: (\d+) requests", lines[-1]).group(1))
            time.sleep(0.01)
        raise SystemExit("oxd_responder gave no counters")

    def cpu(self):
        fields = open("/proc/%d/stat" % self.process.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


GNU_TIME = "/usr/bin/time"


def run_measured(command, env, count_ok, work):
    """Wall time, CPU time (user + system of the process and its waited-for descendants), peak
    RSS and whether it succeeded; with count_ok, its output must be one ok line a target.

    The peak RSS comes from GNU time when it is there (Debian time): a process keeps across exec
    the peak of the image it replaced, so wait4's figure for a child of this script would be this
    script's own size whenever that is larger; GNU time is a small process to fork from. Its own
    CPU time (about a millisecond) is counted with the command's."""
    rss_file = os.path.join(work, "rss")
    wrapped = [GNU_TIME, "-o", rss_file, "-f", "%M"] + command if os.path.exists(GNU_TIME) else command
    start = time.perf_counter()
    process = subprocess.Popen(wrapped, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = ok = 0
    for line in process.stdout:
        lines += 1
        ok += b'"result": "ok"' in line
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    process.stdout.close()
    rss_kib = usage.ru_maxrss
    if wrapped is not command:
        with open(rss_file) as f:
            rss_kib = int(f.read().split()[-1])
    good = process.returncode == 0 and (count_ok is None or ok == lines == count_ok)
    return wall, usage.ru_utime + usage.ru_stime, rss_kib, good


def targets_file(work, ports, count):
    path = os.path.join(work, "targets-%d" % count)
    if not os.path.exists(path):
        with open(path, "w") as f:
            for i in range(count):
                f.write("127.0.0.1:%d\n" % ports[i % len(ports)])
    return path


def measure(responder, command, env, count, runs, label, work, count_ok=True):
    """Median wall, CPU and requests of `runs` runs; the largest peak RSS."""
    return measure_alternating(responder, [command], env, count, runs, label, work, count_ok)[0]


def measure_alternating(responder, commands, env, count, runs, label, work, count_ok=True):
    """measure() of each command, their runs alternating, so that a machine whose speed drifts
    (a shared one) drifts under each alike."""
    results = [[] for _ in commands]
    for run in range(runs):
        for i, command in enumerate(commands):
            progress("%s, run %d of %d" % (label, run + 1, runs))
            before = responder.counters()
            wall, cpu, rss_kib, ok = run_measured(command, env, count if count_ok else None, work)
            requests = responder.counters() - before
            results[i].append((wall, cpu, rss_kib, requests, ok))
    middle = runs // 2
    return [{
        "ok": all(r[4] for r in rs),
        "wall": sorted(r[0] for r in rs)[middle],
        "cpu": sorted(r[1] for r in rs)[middle],
        "rss": max(r[2] for r in rs) / 1024.0,
        "requests": sorted(r[3] for r in rs)[middle],
    } for rs in results]


def flood_client(ports, seconds, queue):
    """Keeps 64 GETs of the module's twelve scalars in flight over `ports`; counts answers."""
    from pyasn1.codec.ber import encoder
    from pysnmp.proto import api
    v2c = api.protoModules[api.protoVersion2c]
    pdu = v2c.GetRequestPDU()
    v2c.apiPDU.setDefaults(pdu)
    v2c.apiPDU.setRequestID(pdu, 1)
    v2c.apiPDU.setVarBinds(pdu, [(tuple(int(x) for x in n.split(".")), v2c.Null("")) for n in SCALARS])
    message = v2c.Message()
    v2c.apiMessage.setDefaults(message)
    v2c.apiMessage.setCommunity(message, COMMUNITY)
    v2c.apiMessage.setPDU(message, pdu)
    data = encoder.encode(message)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.2)
    sent = answered = 0

    def send():
        nonlocal sent
        s.sendto(data, ("127.0.0.1", ports[sent % len(ports)]))
        sent += 1

    for _ in range(64):
        send()
    end = time.time() + seconds
    while time.time() < end:
        try:
            s.recv(65535)
        except socket.timeout:
            for _ in range(64):
                send()
            continue
        answered += 1
        send()
    queue.put(answered)


def flood(responder, ports, clients=6, seconds=4.0):
    """Answers per CPU second of the responder, and per second, under `clients` flooding it."""
    queue = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=flood_client, args=(ports[k::clients] or ports, seconds, queue))
               for k in range(clients)]
    cpu = responder.cpu()
    start = time.perf_counter()
    for w in workers:
        w.start()
    answered = sum(queue.get() for _ in workers)
    for w in workers:
        w.join()
    elapsed = time.perf_counter() - start
    used = responder.cpu() - cpu
    return answered / used if used > 0 else 0.0, answered / elapsed, used / elapsed


def profile(module, env, path, work):
    """Instructions per target under callgrind at 2,000 targets, --parallel 64 and 1,000, and the
    functions that take them at 64 (inclusive)."""
    if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
        print("profile: SKIPPED (no valgrind; Debian valgrind)")
        return
    print("Instructions counted by callgrind over 2,000 targets (requests wait up to 60 s, so that "
          "the slowed module sends no retry)")
    for parallel in (64, 1000):
        progress("callgrind, --parallel %d" % parallel)
        out = os.path.join(work, "callgrind-%d.out" % parallel)
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, module,
                        "--json", "--parallel", str(parallel), "--timeout", "60", "--deadline", "900",
                        "--targets", path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True,
                                text=True).stdout
        total = int(re.search(r"([\d,]+) \([ \d.]+%\)\s+PROGRAM TOTALS", report).group(1).replace(",", ""))
        progress("")
        print("  --parallel %-5d %15d instructions, %9.0f per target" % (parallel, total, total / 2000))
        if parallel != 64:
            continue
        wanted = [("replies received and handled (receive)", r"State::receive\(int\) \["),
                  ("  of which read from the datagram", r"oxd_module::read_reply\("),
                  ("  of which taken, the next request sent", r"State::answered\("),
                  ("JSON lines (output.cpp)", r"oxd_module::append_json_line\("),
                  ("reports read back from the lists (gather)", r"oxd_module::gather\("),
                  ("reports made, rendered and ended (deliver)", r"State::deliver\(\)"),
                  ("requests built and sent (advance)", r"State::advance\(.*\) \["),
                  ("sessions opened (start)", r"Poller::start\("),
                  ("the lists' destroy", r"COxdList<OxdSettingResult, .*::destroy\(\)"),
                  ("malloc (all callers)", r"malloc\.c:malloc "),
                  ("free (all callers)", r"malloc\.c:free ")]
        for name, pattern in wanted:
            for line in report.splitlines():
                if re.search(pattern, line):
                    cost = int(line.split()[0].replace(",", ""))
                    print("    %-46s %5.1f%%  %9.0f per target" % (name, 100.0 * cost / total, cost / 2000))
                    break


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("--responder", help="default: oxd_responder beside MODULE")
    parser.add_argument("--ports", type=int, default=5000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--targets", type=numbers, default=[200, 5000, 50000])
    parser.add_argument("--parallel", type=numbers, default=[64, 1000, 4000])
    parser.add_argument("--peer", type=numbers, default=[200, 5000])
    parser.add_argument("--memory", type=numbers, default=[2000, 20000, 100000])
    parser.add_argument("--profile", action="store_true")
    parser.add_argument("--against", help="another build of the module, run alternately with MODULE")
    args = parser.parse_args()
    responder_path = args.responder or os.path.join(os.path.dirname(os.path.abspath(args.module)),
                                                    "oxd_responder")
    work = tempfile.mkdtemp(prefix="oxd-fleet-bench-")
    responder = Responder(responder_path, args.ports, work)
    env = dict(os.environ, OXD_COMMUNITY=COMMUNITY)
    try:
        progress("responder flood")
        few_rate, few_wall_rate, few_busy = flood(responder, responder.ports[:6])
        many_rate, many_wall_rate, many_busy = flood(responder, responder.ports[:1000])
        progress("")
        ports = len(responder.ports)
        print("Fleets of the recorded office printer served by oxd_responder on %d loopback ports "
              "(targets beyond %d repeat ports); median of %d runs" % (ports, ports, args.runs))
        print("responder: %.0f requests per CPU second on 6 ports (%.0f/s, %.0f%% of a core), "
              "%.0f on 1,000 ports (%.0f/s, %.0f%% of a core)" %
              (few_rate, few_wall_rate, 100 * few_busy, many_rate, many_wall_rate, 100 * many_busy))
        print("%-24s %8s %9s %4s %8s %10s %9s %11s %9s" % ("", "targets", "parallel", "ok", "wall s",
                                                         "targets/s", "req/tgt", "CPU ms/tgt", "RSS MiB"))
        rows = {}
        against = {}

        def show(name, count, parallel, r):
            print("%-24s %8d %9d %4s %8.2f %10.0f %9.2f %11.3f %9.1f" % (
                name, count, parallel, "yes" if r["ok"] else "NO", r["wall"], count / r["wall"],
                r["requests"] / count, 1000 * r["cpu"] / count, r["rss"]))
            sys.stdout.flush()

        for count in args.targets:
            path = targets_file(work, responder.ports, count)
            for parallel in args.parallel:
                if parallel > count:
                    continue
                commands = [[m, "--json", "--parallel", str(parallel), "--targets", path]
                            for m in [args.module] + ([args.against] if args.against else [])]
                results = measure_alternating(responder, commands, env, count, args.runs,
                                              "module, %d targets, --parallel %d" % (count, parallel),
                                              work)
                progress("")
                rows[(count, parallel)] = results[0]
                show("module", count, parallel, results[0])
                if args.against:
                    against[(count, parallel)] = results[1]
                    show("against", count, parallel, results[1])
        script = os.path.join(work, "per_target.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nsnmpget -v2c -c %s -Oqv -t 1 -r 3 \"$1\" %s >/dev/null\n"
                    % (COMMUNITY, " ".join(SCALARS)))
            for table in TABLES:
                f.write("snmpbulkwalk -v2c -c %s -Cr8 -t 1 -r 3 \"$1\" %s >/dev/null\n" % (COMMUNITY, table))
        os.chmod(script, 0o755)
        peer_env = dict(os.environ, MIBS="", MIBDIRS="/nonexistent")
        peer_rows = {}
        for count in args.peer:
            path = targets_file(work, responder.ports, count)
            command = ["sh", "-c", "xargs -P 64 -n 1 %s < %s" % (script, path)]
            r = measure(responder, command, peer_env, count, args.runs,
                        "xargs + net-snmp tools, %d targets" % count, work, count_ok=False)
            progress("")
            peer_rows[count] = r
            show("xargs + net-snmp tools", count, 64, r)
        memory = {}
        for count in args.memory:
            path = targets_file(work, responder.ports, count)
            command = [args.module, "--json", "--parallel", "64", "--targets", path]
            r = measure(responder, command, env, count, 1,
                        "module, %d targets for its peak RSS" % count, work)
            progress("")
            memory[count] = r
            show("module (peak RSS)", count, 64, r)

        print("Against the goals")
        if (5000, 64) in rows:
            cpu = 1000 * rows[(5000, 64)]["cpu"] / 5000
            print("  CPU per target at 5,000 targets, --parallel 64: %.3f ms (goal <= %.2f): %s" %
                  (cpu, GOAL_CPU_MS, "met" if cpu <= GOAL_CPU_MS else "NOT met"))
        for count in args.targets:
            base = rows.get((count, min(args.parallel)))
            if base is None:
                continue
            steps = ["%d: %.3f ms (%.2fx)" % (p, 1000 * rows[(count, p)]["cpu"] / count,
                                               rows[(count, p)]["cpu"] / base["cpu"])
                     for p in args.parallel if (count, p) in rows]
            if len(steps) > 1:
                print("  CPU per target as more are in flight, %d targets: %s" % (count, ", ".join(steps)))
        if 100000 in memory:
            rss = memory[100000]["rss"]
            print("  peak RSS at 100,000 targets: %.1f MiB (goal < %d): %s" %
                  (rss, GOAL_RSS_MIB, "met" if rss < GOAL_RSS_MIB else "NOT met"))
        if 2000 in memory and 20000 in memory:
            growth = memory[20000]["rss"] - memory[2000]["rss"]
            print("  peak RSS from 2,000 to 20,000 targets: %+.1f MiB (goal < %d): %s" %
                  (growth, GOAL_RSS_GROWTH_MIB, "met" if growth < GOAL_RSS_GROWTH_MIB else "NOT met"))
        for key, r in sorted(against.items()):
            print("  %d targets, --parallel %d, module / against: CPU %.2f" %
                  (key[0], key[1], rows[key]["cpu"] / r["cpu"]))
        for count, r in sorted(peer_rows.items()):
            m = rows.get((count, 64))
            if m is not None:
                print("  %d targets, module / xargs + net-snmp tools: wall %.3f, CPU %.4f" %
                      (count, m["wall"] / r["wall"], m["cpu"] / r["cpu"]))
        if args.profile:
            profile(args.module, env, targets_file(work, responder.ports, 2000), work)
    finally:
        progress("")
        responder.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
