"""Exporter benchmark: CPU time per probe, HTTP included, of the printer exporter and of Prometheus's
SNMP exporter (Debian's prometheus-snmp-exporter with a module written here for the same objects
and tables), both probing the same recorded printers served by snmpsimd on loopback.

Each exporter's CPU time (user + system, from /proc/PID/stat) is read before and after a run of
PROBES probes, CONCURRENCY at a time, over keep-alive connections that ask for gzip as Prometheus
does; each answer is checked to hold the printer's supply levels. The simulators' CPU is not
counted: they are the same for both.

Usage: exporter_bench.py EXPORTER [PROBES] [CONCURRENCY] [ENDPOINTS]   (defaults 2000, 16, 40)
The printers are served by oxd_responder (bench/responder.cpp) when it sits beside EXPORTER, else
by snmpsimd (BENCH_RESPONDER=snmpsimd asks for it).
BENCH_ROUNDS (default 3) alternates the two exporters' runs that many times; the ratio reported is
the median of the rounds' ratios, as a busy machine slows one run more than another.
Needs Debian's prometheus-snmp-exporter (and snmpsim without oxd_responder)."""
import gzip
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDING = os.path.join(HERE, "..", "tests", "module", "recordings", "office-laser.snmprec")
EXPORTER = sys.argv[1]
PROBES = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
CONCURRENCY = int(sys.argv[3]) if len(sys.argv) > 3 else 16
ENDPOINTS = int(sys.argv[4]) if len(sys.argv) > 4 else 40
SIMULATORS = 4
# The responder: oxd_responder beside EXPORTER when it was built (BENCH_RESPONDER names another;
# "snmpsimd" asks for snmpsimd), else snmpsimd.
RESPONDER = os.environ.get("BENCH_RESPONDER", os.path.join(os.path.dirname(os.path.abspath(EXPORTER)),
                                                           "oxd_responder"))
if RESPONDER == "snmpsimd" or not os.access(RESPONDER, os.X_OK):
    RESPONDER = None
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))  # each exporter measured in turn, this many times
COMMUNITY = "office-laser"  # snmpsim's name for the recording, not a secret
TICKS = os.sysconf("SC_CLK_TCK")

# The same objects the printer module reads: its scalars by GET, its tables' columns by walks.
SCALARS = [("sysDescr", "1.3.6.1.2.1.1.1", "DisplayString"), ("sysObjectID", "1.3.6.1.2.1.1.2", "OctetString"),
           ("sysUpTime", "1.3.6.1.2.1.1.3", "gauge"), ("sysContact", "1.3.6.1.2.1.1.4", "DisplayString"),
           ("sysName", "1.3.6.1.2.1.1.5", "DisplayString"), ("sysLocation", "1.3.6.1.2.1.1.6", "DisplayString")]
ROW_SCALARS = [("hrDeviceDescr", "1.3.6.1.2.1.25.3.2.1.3", "DisplayString", ".1"),
               ("hrDeviceStatus", "1.3.6.1.2.1.25.3.2.1.5", "gauge", ".1"),
               ("hrPrinterStatus", "1.3.6.1.2.1.25.3.5.1.1", "gauge", ".1"),
               ("hrPrinterDetectedErrorState", "1.3.6.1.2.1.25.3.5.1.2", "OctetString", ".1"),
               ("prtGeneralSerialNumber", "1.3.6.1.2.1.43.5.1.1.17", "DisplayString", ".1"),
               ("prtMarkerLifeCount", "1.3.6.1.2.1.43.10.2.1.4", "counter", ".1.1")]
SUPPLIES = "1.3.6.1.2.1.43.11.1.1"
TRAYS = "1.3.6.1.2.1.43.8.2.1"
ALERTS = "1.3.6.1.2.1.43.18.1.1"


def snmp_yml():
    """A module of Prometheus's SNMP exporter for what the printer module reads."""
    def metric(name, oid, kind, indexes=(), lookups=()):
        out = ["    - name: %s" % name, "      oid: %s" % oid, "      type: %s" % kind, "      help: %s" % name]
        if indexes:
            out.append("      indexes:")
            for index in indexes:
                out += ["        - labelname: %s" % index, "          type: gauge"]
        if lookups:
            out.append("      lookups:")
            for label, look_oid in lookups:
                out += ["        - labels: [%s]" % ", ".join(indexes), "          labelname: %s" % label,
                        "          oid: %s" % look_oid, "          type: DisplayString"]
        return out
    lines = ["printer:", "  version: 2", "  auth:", "    community: %s" % COMMUNITY, "  max_repetitions: 25",
             "  retries: 3", "  timeout: 1s", "  get:"]
    lines += ["    - %s.0" % oid for _, oid, _ in SCALARS]
    lines += ["    - %s%s" % (oid, suffix) for _, oid, _, suffix in ROW_SCALARS]
    lines += ["  walk:"] + ["    - %s.%d" % (SUPPLIES, c) for c in (5, 6, 7, 8, 9)]
    lines += ["    - %s.%d" % (TRAYS, c) for c in (9, 10, 13)] + ["    - %s.%d" % (ALERTS, c) for c in (2, 8)]
    lines += ["  metrics:"]
    for name, oid, kind in SCALARS:
        lines += metric(name, oid, kind)
    for name, oid, kind, suffix in ROW_SCALARS:
        lines += metric(name, oid, kind, ["hrDeviceIndex", "prtMarkerIndex"] if suffix == ".1.1" else ["hrDeviceIndex"])
    device = "hrDeviceIndex"
    for name, column in [("prtMarkerSuppliesType", 5), ("prtMarkerSuppliesUnit", 7),
                         ("prtMarkerSuppliesMaxCapacity", 8), ("prtMarkerSuppliesLevel", 9)]:
        lines += metric(name, "%s.%d" % (SUPPLIES, column), "gauge", [device, "prtMarkerSuppliesIndex"],
                        [("prtMarkerSuppliesDescription", SUPPLIES + ".6")])
    for name, column in [("prtInputMaxCapacity", 9), ("prtInputCurrentLevel", 10)]:
        lines += metric(name, "%s.%d" % (TRAYS, column), "gauge", [device, "prtInputIndex"],
                        [("prtInputName", TRAYS + ".13")])
    lines += metric("prtAlertSeverityLevel", ALERTS + ".2", "gauge", [device, "prtAlertIndex"],
                    [("prtAlertDescription", ALERTS + ".8")])
    return "\n".join(lines) + "\n"


def free_port(kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def wait_listening(port, seconds=20):
    bound = time.time() + seconds
    while time.time() < bound:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def run_probes(port, paths, expect):
    """Every path fetched once, CONCURRENCY at a time over keep-alive connections; the failures."""
    failures, lock, next_index = [], threading.Lock(), [0]

    def worker():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        while True:
            with lock:
                if next_index[0] >= len(paths):
                    break
                path = paths[next_index[0]]
                next_index[0] += 1
            try:
                connection.request("GET", path, headers={"Accept-Encoding": "gzip",
                                                         "X-Prometheus-Scrape-Timeout-Seconds": "10"})
                response = connection.getresponse()
                body = response.read()
                if response.getheader("Content-Encoding") == "gzip":
                    body = gzip.decompress(body)
                if response.status != 200 or not expect.search(body):
                    failures.append((path, response.status, body[:300]))
            except (OSError, http.client.HTTPException) as e:
                failures.append((path, "exception", str(e)))
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        connection.close()
    threads = [threading.Thread(target=worker) for _ in range(CONCURRENCY)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def measure(name, pid, port, paths, expect):
    run_probes(port, paths[:CONCURRENCY * 4], expect)  # warm: sessions, connections, caches
    before, start = cpu_seconds(pid), time.perf_counter()
    failures = run_probes(port, paths, expect)
    wall, cpu = time.perf_counter() - start, cpu_seconds(pid) - before
    print("%-26s %7d %9.1f %12.1f %10.3f %8d" % (name, len(paths), len(paths) / wall, cpu / len(paths) * 1e6,
                                                  cpu, len(failures)))
    if failures:
        print("   first failure:", failures[0])
    return cpu / len(paths)


def main():
    work = tempfile.mkdtemp(prefix="oxd-exporter-bench-")
    os.chmod(work, 0o755)
    processes = []
    try:
        # Prometheus's SNMP exporter refuses a label that is not UTF-8 (the recording's Latin-1
        # description), so both read an ASCII one here.
        recording = os.path.join(work, COMMUNITY + ".snmprec")
        with open(RECORDING, encoding="utf-8") as src, open(recording, "w", encoding="utf-8") as dst:
            for line in src:
                dst.write(re.sub(r"^(1\.3\.6\.1\.2\.1\.43\.11\.1\.1\.6\.1\.2)\|4x\|.*$",
                                 r"\1|4|Toner Couleur", line))
        os.chmod(work, 0o755)
        os.chmod(recording, 0o644)
        if RESPONDER:
            port_file = os.path.join(work, "ports")
            responder = subprocess.Popen([RESPONDER, "--recording", recording, "--address", "127.0.0.1",
                                          "--ports", str(ENDPOINTS), "--port-file", port_file,
                                          "--lifetime", "3600"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            processes.append(responder)
            if not responder.stdout.readline().startswith(b"ready"):
                print("oxd_responder did not start")
                return 1
            with open(port_file) as f:
                ports = [int(p) for p in f.read().split()]
            served = "oxd_responder, %d ports" % len(ports)
        else:
            ports = [free_port() for _ in range(ENDPOINTS)]
            per = (ENDPOINTS + SIMULATORS - 1) // SIMULATORS
            for i in range(SIMULATORS):
                data, cache = os.path.join(work, "data%d" % i), os.path.join(work, "cache%d" % i)
                os.makedirs(data)
                os.makedirs(cache)
                shutil.copy(recording, os.path.join(data, COMMUNITY + ".snmprec"))
                command = ["snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache, "--logging-method=null"]
                command += ["--agent-udpv4-endpoint=127.0.0.1:%d" % p for p in ports[i * per:(i + 1) * per]]
                if os.geteuid() == 0:
                    shutil.chown(cache, "nobody")
                    command += ["--process-user=nobody", "--process-group=nogroup"]
                for root, dirs, files in os.walk(work):
                    for n in dirs + files:
                        os.chmod(os.path.join(root, n), 0o755)
                processes.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            served = "%d snmpsimd endpoints in %d processes" % (ENDPOINTS, SIMULATORS)
        targets = ["127.0.0.1:%d" % ports[i % ENDPOINTS] for i in range(PROBES)]

        ours_port = free_port(socket.SOCK_STREAM)
        env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
        env["OXD_COMMUNITY"] = COMMUNITY
        ours = subprocess.Popen([EXPORTER, "--web.listen-address", "127.0.0.1:%d" % ours_port], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(ours)
        config = os.path.join(work, "snmp.yml")
        with open(config, "w") as f:
            f.write(snmp_yml())
        theirs_port = free_port(socket.SOCK_STREAM)
        theirs = subprocess.Popen(["prometheus-snmp-exporter", "--config.file=" + config, "--log.level=error",
                                   "--web.listen-address=127.0.0.1:%d" % theirs_port],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(theirs)
        if not (wait_listening(ours_port) and wait_listening(theirs_port)):
            print("an exporter did not start")
            return 1
        time.sleep(2)  # snmpsimd indexes its recordings before it answers
        print("%d probes, %d at a time, against %s, %d rounds" % (PROBES, CONCURRENCY, served, ROUNDS))
        print("%-26s %7s %9s %12s %10s %8s" % ("exporter", "probes", "probes/s", "CPU us/probe", "CPU s", "failed"))
        ratios = []
        for _ in range(ROUNDS):
            mine = measure("oxd_printer_exporter", ours.pid, ours_port, ["/probe?target=" + t for t in targets],
                           re.compile(rb'^printer_supply_level\{index="1\.5".* 7$', re.M))
            other = measure("prometheus-snmp-exporter", theirs.pid, theirs_port,
                            ["/snmp?module=printer&target=" + t for t in targets],
                            re.compile(rb'^prtMarkerSuppliesLevel\{.*prtMarkerSuppliesIndex="5"\} 7$', re.M))
            ratios.append(mine / other)
        print("CPU per probe, printer exporter / SNMP exporter, by round: %s; median %.3f" %
              (" ".join("%.3f" % r for r in ratios), sorted(ratios)[len(ratios) // 2]))
    finally:
        for p in processes:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in processes:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
