"""A real Prometheus server scrapes ten recorded printers through two printer exporters, the
targets split between them by hashmod relabeling, and each target's supply levels are read back
from Prometheus's query API and compared with its recording. Everything runs on loopback.
Usage: prometheus_test.py EXPORTER RECORDINGS_DIR"""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from exporter_test import (Exporter, Simulator, check, end, failures, free_port,  # noqa: E402
                           read_recording)

PRINTERS = 10
LEVEL = "1.3.6.1.2.1.43.11.1.1.9."  # prtMarkerSuppliesLevel, then the row's index


def shard(target, modulus=2):
    """Prometheus's hashmod: the last eight bytes of the value's MD5, big-endian, modulo."""
    return int.from_bytes(hashlib.md5(target.encode()).digest()[8:], "big") % modulus


def printers(office, basement):
    """Ten printers from the two recordings, each with levels of its own."""
    out = []
    for i in range(PRINTERS):
        rows = dict(basement if i == PRINTERS - 1 else office)
        if i != PRINTERS - 1:
            rows[LEVEL + "1.1"] = ("2", str(3 + 9 * i).encode())
            rows[LEVEL + "1.5"] = ("2", str(i).encode())
            rows["1.3.6.1.2.1.1.5.0"] = ("4", ("printer-%d" % i).encode())
        out.append(rows)
    return out


def expected_levels(rows):
    return {oid[len(LEVEL):]: float(value) for oid, (tag, value) in rows.items() if oid.startswith(LEVEL)}


def scrape_config(exporters, targets):
    """The multi-target pattern, one job per exporter, each keeping its hashmod shard."""
    lines = ["global:", "  scrape_interval: 1s", "  scrape_timeout: 1s", "scrape_configs:"]
    for i, port in enumerate(exporters):
        lines += [
            "  - job_name: printers-%d" % i,
            "    metrics_path: /probe",
            "    static_configs:",
            "      - targets: [%s]" % ", ".join(targets),
            "    relabel_configs:",
            "      - source_labels: [__address__]",
            "        target_label: __param_target",
            "      - source_labels: [__param_target]",
            "        target_label: instance",
            "      - source_labels: [__param_target]",
            "        modulus: 2",
            "        target_label: __tmp_hash",
            "        action: hashmod",
            "      - source_labels: [__tmp_hash]",
            "        regex: \"%d\"" % i,
            "        action: keep",
            "      - target_label: __address__",
            "        replacement: 127.0.0.1:%d" % port,
        ]
    return "\n".join(lines) + "\n"


def query(port, expression):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": expression}))
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            answer = json.loads(r.read())
    except (OSError, ValueError):
        return None
    return answer["data"]["result"] if answer.get("status") == "success" else None


def main(program, recordings_dir):
    work = tempfile.mkdtemp(prefix="oxd-prometheus-test-")
    os.chmod(work, 0o755)
    processes = []
    try:
        community = "printers"
        office = read_recording(os.path.join(recordings_dir, "office-laser.snmprec"))
        basement = read_recording(os.path.join(recordings_dir, "basement.snmprec"))
        fleet = printers(office, basement)
        # Ports whose targets fall into both shards, three at least in each.
        while True:
            ports = [free_port() for _ in range(PRINTERS)]
            shards = [shard("127.0.0.1:%d" % p) for p in ports]
            if min(shards.count(0), shards.count(1)) >= 3 and len(set(ports)) == PRINTERS:
                break
        sim = Simulator(work, community, fleet, ports=ports)
        processes.append(sim.process)
        targets = ["127.0.0.1:%d" % p for p in ports]

        exporters = [Exporter(program, work, [], {"OXD_COMMUNITY": community}, "exporter-%d" % i)
                     for i in range(2)]
        processes += [e.process for e in exporters]
        check("both exporters listen", all(e.port for e in exporters), [e.stderr() for e in exporters])

        prometheus_port = free_port(socket.SOCK_STREAM)
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write(scrape_config([e.port for e in exporters], targets))
        check("promtool accepts the scrape configuration",
              subprocess.run(["promtool", "check", "config", config], capture_output=True,
                             timeout=60).returncode == 0)
        log = open(os.path.join(work, "prometheus.log"), "wb")
        processes.append(subprocess.Popen(
            ["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(work, "tsdb"),
             "--web.listen-address=127.0.0.1:%d" % prometheus_port, "--log.level=warn"],
            stdout=log, stderr=log, cwd=work))

        # Until every printer's levels are in Prometheus, within a minute.
        want = {t: expected_levels(rows) for t, rows in zip(targets, fleet)}
        got, up, bound = {}, {}, time.time() + 60
        while time.time() < bound:
            levels = query(prometheus_port, "printer_supply_level") or []
            got = {}
            for s in levels:
                got.setdefault(s["metric"]["instance"], {})[s["metric"]["index"]] = float(s["value"][1])
            up = {s["metric"]["instance"]: (s["metric"]["job"], s["value"][1])
                  for s in query(prometheus_port, "printer_up") or []}
            if all(got.get(t, {}) == want[t] for t in targets if want[t]) and len(up) == PRINTERS:
                break
            time.sleep(0.5)
        check("every printer's supply levels read back from Prometheus match its recording",
              all(got.get(t, {}) == want[t] for t in targets), (got, want))
        check("the printer without supplies has no level series", targets[-1] not in got, got.get(targets[-1]))
        check("every printer is up, scraped by the job of its shard and by no other",
              len(up) == PRINTERS and all(up[t] == ("printers-%d" % shard(t), "1") for t in targets), up)
        per_exporter = [query(prometheus_port, 'count(printer_up{job="printers-%d"})' % i) for i in range(2)]
        check("the two exporters share the fleet",
              [int(float(r[0]["value"][1])) if r else 0 for r in per_exporter]
              == [sum(1 for t in targets if shard(t) == i) for i in range(2)], per_exporter)
        for e in exporters:
            status, body, _ = e.get("/metrics")
            check("%s answered probes" % os.path.basename(e.log_path),
                  status == 200 and 'printer_exporter_probes_total{result="ok"} 0\n' not in body, body[:400])
    finally:
        end(processes)
        shutil.rmtree(work, ignore_errors=True)
    print("printer exporters under Prometheus: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
