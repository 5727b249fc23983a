"""The printer exporter against snmpsimd serving recorded printers on loopback: every family of a
probe, the label escapes, refusals (400, 403, 503), the allowed networks, profiles, the
exporter's own metrics, and every answer checked by promtool.
Usage: exporter_test.py EXPORTER RECORDINGS_DIR"""
import hashlib
import http.client
import os
import re
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostile_usm_agent import HostileUsmAgent  # noqa: E402
from ports import free_port  # noqa: E402

failures = []


def check(name, condition, detail=""):
    print(("PASS: " if condition else "FAIL: ") + name)
    if not condition:
        failures.append(name)
        print("   ", str(detail)[:3000])


def read_recording(path):
    """A recording as {oid: (tag, value)}, hex strings decoded to their bytes."""
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            oid, tag, value = line.rstrip("\n").split("|", 2)
            rows[oid] = (tag, bytes.fromhex(value) if tag.endswith("x") else value.encode())
    return rows


def write_recording(path, rows):
    with open(path, "w", encoding="utf-8") as f:
        for oid in sorted(rows, key=lambda o: [int(x) for x in o.split(".")]):
            tag, value = rows[oid]
            f.write("%s|%s|%s\n" % (oid, tag, value.hex() if tag.endswith("x") else value.decode()))


UDP_DOMAIN = "1.3.6.1.6.1.1"  # snmpsimd's transport ID of its first UDP/IPv4 endpoint, then .1, .2


class Simulator:
    """snmpsimd on loopback: endpoint i serves recordings[i] to `community` (a file named by
    snmpsim's transport ID), and every endpoint without one of its own (IPv6 ones too) serves
    recordings[0]."""

    def __init__(self, work, community, recordings, ipv6=False, ports=None):
        self.ports = ports or [free_port() for _ in recordings]
        data = os.path.join(work, "data")
        # snmpsimd takes a community to the context named by its MD5, and looks for a recording of
        # that context and the request's transport ID before the context's own.
        context = hashlib.md5(community.encode()).hexdigest()
        os.makedirs(os.path.join(data, context))
        write_recording(os.path.join(data, community + ".snmprec"), recordings[0])
        for i, rows in enumerate(recordings):
            write_recording(os.path.join(data, context, "%s.%d.snmprec" % (UDP_DOMAIN, i)), rows)
        cache = os.path.join(work, "cache")
        os.mkdir(cache)
        command = ["snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache,
                   "--logging-method=file:" + os.path.join(work, "snmpsimd.log")]
        command += ["--agent-udpv4-endpoint=127.0.0.1:%d" % p for p in self.ports]
        if ipv6:
            command += ["--agent-udpv6-endpoint=[::1]:%d" % self.ports[0]]
        if os.geteuid() == 0:
            shutil.chown(cache, "nobody")
            command += ["--process-user=nobody", "--process-group=nogroup"]
        for root, dirs, files in os.walk(work):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o755)
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Exporter:
    """One exporter process on a free loopback port, its stderr kept."""

    def __init__(self, program, work, args=(), env=None, name="exporter"):
        self.log_path = os.path.join(work, name + ".log")
        full = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
        full.update(env or {})
        self.log = open(self.log_path, "w+b")
        self.process = subprocess.Popen([program, "--web.listen-address", "127.0.0.1:0"] + list(args),
                                        env=full, stdout=self.log, stderr=self.log)
        self.port = None
        for _ in range(100):
            match = re.search(rb"listening on 127\.0\.0\.1:(\d+)", self.stderr())
            if match:
                self.port = int(match.group(1))
                break
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.base = "http://127.0.0.1:%s" % self.port

    def stderr(self):
        with open(self.log_path, "rb") as f:
            return f.read()

    def get(self, path, headers=None, timeout=30):
        """(status, body, content type) of a GET."""
        request = urllib.request.Request(self.base + path, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as r:
                return r.status, r.read().decode("utf-8"), r.headers.get("Content-Type", "")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode("utf-8", errors="replace"), e.headers.get("Content-Type", "")

    def stop(self):
        """SIGTERM, then the exit status (None if it had to be killed)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self.log.close()


def end(processes):
    for p in processes:
        if p.poll() is None:
            p.terminate()
    for p in processes:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n"}.get(m.group(1), m.group(1)), text)


def samples(text):
    """Every sample of an exposition as (name, {label: value}, value), label values unescaped."""
    out = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = re.match(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$", line)
        if not match:
            out.append(("<unparsed>", {"line": line}, None))
            continue
        labels = {k: unescape(v) for k, v in LABEL.findall(match.group(3) or "")}
        out.append((match.group(1), labels, float(match.group(4))))
    return out


def series(text, name, **labels):
    return [(l, v) for n, l, v in samples(text)
            if n == name and all(l.get(k) == w for k, w in labels.items())]


def value_of(text, name, **labels):
    found = series(text, name, **labels)
    return found[0][1] if len(found) == 1 else None


def promtool_clean(text):
    done = subprocess.run(["promtool", "check", "metrics"], input=text.encode(),
                          capture_output=True, timeout=60)
    return done.returncode == 0, (done.stdout + done.stderr).decode(errors="replace")


def wait_for_printer(exporter, target):
    """True once the target answers through the exporter, within about 20 s."""
    bound = time.time() + 20
    while time.time() < bound:
        status, body, _ = exporter.get("/probe?target=" + target, {"X-Prometheus-Scrape-Timeout-Seconds": "3"})
        if status == 200 and value_of(body, "printer_up") == 1:
            return True
        time.sleep(0.2)
    return False


def pdu_offset(message):
    """Where the PDU begins in an SNMPv2c message: after the SEQUENCE's header, the version and the
    community."""
    def header(i):
        length = message[i + 1]
        if length & 0x80:
            n = length & 0x7F
            return i + 2 + n, int.from_bytes(message[i + 2:i + 2 + n], "big")
        return i + 2, length
    i, _ = header(0)
    for _ in range(2):
        start, length = header(i)
        i = start + length
    return i


class LateAgent:
    """Answers every request `delay` seconds late, with the request itself made a response (every
    value null): replies that come after their request was sent again, or after the probe ended."""

    def __init__(self, delay):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.target = "127.0.0.1:%d" % self.sock.getsockname()[1]
        self.delay = delay
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                request, peer = self.sock.recvfrom(65535)
            except OSError:
                return
            reply = bytearray(request)
            reply[pdu_offset(reply)] = 0xA2  # GetResponse-PDU
            timer = threading.Timer(self.delay, self.send, (bytes(reply), peer))
            timer.daemon = True
            timer.start()

    def send(self, reply, peer):
        try:
            self.sock.sendto(reply, peer)
        except OSError:
            pass

    def close(self):
        self.sock.close()


def odd_recording(office):
    """The office printer with device text a label must escape, and values without names."""
    rows = dict(office)
    rows["1.3.6.1.2.1.43.11.1.1.6.1.1"] = ("4x", b'Q"uote\\Back\nline\x01\xe9 \xc3\xbc \x85')
    rows["1.3.6.1.2.1.1.5.0"] = ("4x", b"tab\there")
    rows["1.3.6.1.2.1.25.3.2.1.5.1"] = ("2", b"7")  # hrDeviceStatus without a name
    rows["1.3.6.1.2.1.43.11.1.1.5.1.4"] = ("2", b"99")  # a supply type without a name
    rows["1.3.6.1.2.1.43.11.1.1.9.1.4"] = ("2", b"70000")  # above its capacity of 60000
    return rows


def main(program, recordings_dir):
    work = tempfile.mkdtemp(prefix="oxd-exporter-test-")
    os.chmod(work, 0o755)
    processes, exporters = [], []
    try:
        community = "c-" + secrets.token_hex(6)
        office = read_recording(os.path.join(recordings_dir, "office-laser.snmprec"))
        basement = read_recording(os.path.join(recordings_dir, "basement.snmprec"))
        sim = Simulator(work, community, [office, basement, odd_recording(office)], ipv6=True)
        processes.append(sim.process)
        office_t, basement_t, odd_t = ["127.0.0.1:%d" % p for p in sim.ports]
        # A silent target: a socket that takes datagrams and never answers (a closed port would
        # answer with ICMP, which the engine takes as a refusal at once).
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 0))
        dead_t = "127.0.0.1:%d" % silent.getsockname()[1]

        def start(args=(), env=None, name="exporter"):
            e = Exporter(program, work, args, dict({"OXD_COMMUNITY": community}, **(env or {})), name)
            exporters.append(e)
            processes.append(e.process)
            return e

        # Without Prometheus's header a probe has the default deadline, 10 s: a silent target
        # that would be waited for longer is answered then (checked at the end).
        patient = start(["--timeout", "30"], name="patient")
        late = {}
        waiter = threading.Thread(target=lambda: late.update(
            answer=patient.get("/probe?target=" + dead_t, timeout=40)), daemon=True)
        waiter.start()
        # A request whose head does not come whole is closed unanswered at the read timeout, 10 s
        # after it began (checked at the end, beside the default deadline's probe).
        unfinished = socket.create_connection(("127.0.0.1", patient.port), timeout=30)
        unfinished.sendall(b"GET /metrics HTTP/1.1\r\nHost: t\r\n")
        began = time.monotonic()
        cut = {"bytes": b""}

        def wait_for_the_cut():
            try:
                while True:
                    data = unfinished.recv(4096)
                    if not data:
                        break
                    cut["bytes"] += data
            except OSError as e:
                cut["error"] = e
            cut["after"] = time.monotonic() - began
        cutter = threading.Thread(target=wait_for_the_cut, daemon=True)
        cutter.start()
        main_exporter = start(["--warning", "50", "--critical", "10"])
        check("the exporter listens on loopback, without a warning", main_exporter.port is not None
              and b"warning" not in main_exporter.stderr(), main_exporter.stderr())
        check("snmpsimd answers through the exporter", wait_for_printer(main_exporter, office_t))
        _, before, _ = main_exporter.get("/metrics")
        answers = []

        def probe(exporter, target, headers=None):
            status, body, kind = exporter.get("/probe?target=" + target, headers)
            answers.append(body)
            return status, body, kind

        # A recorded office printer: every family, raw levels, ratios only where known.
        status, body, kind = probe(main_exporter, office_t)
        check("a probe is answered in the text format", status == 200 and kind.startswith("text/plain")
              and "version=0.0.4" in kind, (status, kind))
        check("the printer is up", value_of(body, "printer_up") == 1, body)
        info = series(body, "printer_info")
        check("identity in printer_info", len(info) == 1 and info[0][1] == 1 and info[0][0] == {
            "description": "Office laser MFP, firmware 2.41", "model": "Office Laser 5200dn",
            "serial": "CNB7K01234", "name": "office-laser-3", "location": "Floor 2, room 214",
            "contact": "Facilities desk", "object_id": "1.3.6.1.4.1.99999.1.12"}, info)
        check("uptime in seconds and the page counter", value_of(body, "printer_uptime_seconds") == 86400
              and value_of(body, "printer_pages_total") == 48213, body)
        check("one device-status series per state, the current one 1",
              {l["status"]: v for l, v in series(body, "printer_device_status")} ==
              {"unknown": 0, "running": 0, "warning": 1, "testing": 0, "down": 0}, body)
        check("one printer-status series per state",
              {l["status"]: v for l, v in series(body, "printer_status")} ==
              {"other": 0, "unknown": 0, "idle": 1, "printing": 0, "warmup": 0}, body)
        errors = {l["error"]: v for l, v in series(body, "printer_error")}
        check("every error named, the set ones 1", len(errors) == 15 and errors["noPaper"] == 1 and
              errors["doorOpen"] == 1 and sum(errors.values()) == 2, errors)
        levels = {l["index"]: (l["description"], l["type"], l["unit"], v)
                  for l, v in series(body, "printer_supply_level")}
        check("supply levels raw, -2 and -3 included, with their labels", levels == {
            "1.1": ("Black Toner Cartridge", "tonerCartridge", "percent", 40),
            "1.2": ("Toner Couleur \u00e9", "tonerCartridge", "tenthsOfGrams", -3),
            "1.3": ("Waste Toner Box", "wasteToner", "impressions", -2),
            "1.4": ("Imaging Drum", "opc", "impressions", -1),
            "1.5": ("Fuser Unit", "fuser", "42", 7)}, levels)
        check("supply capacities raw", {l["index"]: v for l, v in series(body, "printer_supply_capacity")}
              == {"1.1": 100, "1.2": 8000, "1.3": -2, "1.4": 60000, "1.5": 0}, body)
        check("a ratio only where level and capacity are known",
              {l["index"]: v for l, v in series(body, "printer_supply_ratio")} == {"1.1": 0.4}, body)
        check("trays", sorted((l["index"], l["name"], v) for l, v in series(body, "printer_tray_level"))
              == [("1.1", "Tray 1", -3), ("1.2", "Manual Feed", -2)] and
              sorted((l["index"], v) for l, v in series(body, "printer_tray_capacity"))
              == [("1.1", 250), ("1.2", -2)], body)
        check("alerts", sorted((l["index"], l["severity"], l["description"], v)
                               for l, v in series(body, "printer_alert")) ==
              [("1.7", "critical", "Paper out in tray 1", 1), ("1.9", "warning", "Cyan toner low", 1)], body)
        check("the judged severity is critical (no paper, door open)",
              value_of(body, "printer_severity") == 2, body)
        duration = value_of(body, "printer_probe_duration_seconds")
        check("the probe's duration", duration is not None and 0 < duration < 30, body)
        families = re.findall(r"^# TYPE (\S+) (\S+)$", body, re.M)
        helps = re.findall(r"^# HELP (\S+) ", body, re.M)
        check("HELP and TYPE for every family, each once", [f for f, _ in families] == helps and
              len(set(helps)) == len(helps) == 15 and
              dict(families)["printer_pages_total"] == "counter", families)

        # A plain printer: no tables, no serial: families without series, an empty label.
        status, body, _ = probe(main_exporter, basement_t)
        check("a printer without tables has no supply, tray or alert series", status == 200 and
              value_of(body, "printer_up") == 1 and not series(body, "printer_supply_level")
              and not series(body, "printer_supply_ratio") and not series(body, "printer_tray_level")
              and not series(body, "printer_alert") and "# TYPE printer_supply_level gauge" in body, body)
        info = series(body, "printer_info")
        check("a missing serial is an empty label", len(info) == 1 and info[0][0]["serial"] == ""
              and len(info[0][0]["description"]) > 400, info)

        # Device text that must be escaped; values without names.
        status, body, _ = probe(main_exporter, odd_t)
        raw = [line for line in body.splitlines() if line.startswith('printer_supply_level{index="1.1"')]
        check("label values escaped by the format, other control characters as \\xNN",
              len(raw) == 1 and 'description="Q\\"uote\\\\Back\\nline\\\\x01\u00e9 \u00fc \\\\x85"' in raw[0], raw)
        info = series(body, "printer_info")
        check("a tab in a label", len(info) == 1 and info[0][0]["name"] == "tab\\x09here", info)
        states = {l["status"]: v for l, v in series(body, "printer_device_status")}
        check("a state without a name is its number", states.get("7") == 1 and sum(states.values()) == 1,
              states)
        check("a supply type without a name is its number",
              [l["type"] for l, _ in series(body, "printer_supply_level", index="1.4")] == ["99"], body)
        check("a level above its capacity is a ratio of 1",
              value_of(body, "printer_supply_ratio", index="1.4") == 1, body)

        # A silent target: still 200, printer_up 0, within the deadline Prometheus's timeout gives.
        status, body, _ = probe(main_exporter, dead_t, {"X-Prometheus-Scrape-Timeout-Seconds": "2"})
        duration = value_of(body, "printer_probe_duration_seconds")
        check("a silent target is 200 with printer_up 0", status == 200 and value_of(body, "printer_up") == 0
              and not series(body, "printer_info") and value_of(body, "printer_severity") == 3, body)
        check("the scrape timeout less the margin bounds the probe (the default request timeout "
              "with its retries is 4 s)", duration is not None and duration <= 2.0, duration)
        # 3 s less the margin of 0.5 (the retries would end it at 4 s; half the timeout at 1.5 s).
        status, body, _ = probe(main_exporter, dead_t, {"X-Prometheus-Scrape-Timeout-Seconds": "3"})
        duration = value_of(body, "printer_probe_duration_seconds")
        check("a scrape timeout of 3 s less the margin bounds the probe to 2.5 s", status == 200
              and duration is not None and 2.3 <= duration <= 3.6, duration)
        # Half the scrape timeout at least (3 s less the margin of 1.9 is 1.1, raised to 1.5, when
        # the retries end too); a header that is not a number is not taken (the silent target then
        # ends when its retries do, after 1.5 s).
        timed = start(["--timeout", "0.5", "--retries", "2", "--deadline-margin", "1.9"], name="timed")
        for header, low, high in (("0.6", 0.25, 0.5), ("3", 1.4, 5.0), ("0.6s", 1.2, 5.0),
                                  ("nan", 1.2, 5.0), ("0", 1.2, 5.0), ("-1", 1.2, 5.0)):
            status, body, _ = probe(timed, dead_t,
                                    {"X-Prometheus-Scrape-Timeout-Seconds": header})
            duration = value_of(body, "printer_probe_duration_seconds")
            check("a scrape timeout of %r bounds the probe to %.2f .. %.1f s" % (header, low, high),
                  status == 200 and duration is not None and low <= duration <= high, duration)
        status, body, _ = probe(main_exporter, "no-such-printer.invalid:161")
        check("a name that does not resolve is 200 with printer_up 0",
              status == 200 and value_of(body, "printer_up") == 0, (status, body))

        # Replies 0.7 s late to requests sent every 0.5 s: too late for a deadline of 0.5 s, in
        # time for one of 2.5 s (each answering a request sent before the one in flight); those
        # that come after their probe ended change nothing for the probes after them.
        tardy = LateAgent(0.7)
        slow = start(["--timeout", "0.5", "--retries", "3"], name="slow-replies")
        ups = [value_of(probe(slow, tardy.target, {"X-Prometheus-Scrape-Timeout-Seconds": header})[1],
                        "printer_up") for header in ("1", "3", "1")]
        time.sleep(1.0)
        status, body, _ = probe(slow, office_t)
        check("late replies: up only within the deadline, and none upsets a later probe",
              ups == [0, 1, 0] and status == 200 and value_of(body, "printer_up") == 1, (ups, status))
        tardy.close()

        # Bad requests.
        for path, why in [("/probe", "no target"), ("/probe?target=a&target=b", "two targets"),
                          ("/probe?target=a/b", "not a target"), ("/probe?target=h:99999", "a bad port"),
                          ("/probe?target=" + office_t + "&profile=nope", "a profile without a file"),
                          ("/probe?target=%5B::1%5D:", "an IPv6 address with an empty port"),
                          ("/probe?target=" + "p" * 252 + ":161", "a target past 255 characters"),
                          ("/probe?target=" + office_t + "&profile=a&profile=b", "two profiles"),
                          ("/probe?target=localhost%00.example", "a name cut short by a NUL"),
                          ("/probe?target=printer%0d", "a control character")]:
            status, _, kind = main_exporter.get(path)
            check("400 for %s, told as plain text" % why,
                  status == 400 and kind == "text/plain; charset=utf-8", (status, kind))
        # At the edges of the grammar: a target of 255 characters, an IPv6 address in brackets
        # without a port (161); neither answers.
        for target in ["p" * 251 + ":161", "%5B::1%5D"]:
            status, body, _ = main_exporter.get("/probe?target=" + target)
            check("a probe of %s... is taken" % target[:12], status == 200
                  and value_of(body, "printer_up") == 0, (status, body))
        status, body, kind = main_exporter.get("/")
        check("a page of links", status == 200 and 'href="/metrics"' in body and "text/html" in kind
              and body.startswith("<!DOCTYPE html>\n<html><head>") and "<h1>Printer exporter</h1>" in body
              and body.endswith("</body></html>\n"), body)
        # Its form asks /probe for the target typed in.
        form = re.search(r'<form action="/probe">(.*?)</form>', body, re.S)
        check("a form that probes the target typed in", form is not None and
              re.search(r'<input name="target"[^>]*>', form.group(1)) is not None and
              '<input type="submit"' in form.group(1), body)
        status, _, _ = main_exporter.get("/nothing")
        check("404 elsewhere", status == 404, status)

        # The exporter's own metrics.
        status, body, _ = main_exporter.get("/metrics")
        answers.append(body)
        def grown(name, **labels):
            return value_of(body, name, **labels) - value_of(before, name, **labels)
        check("the exporter's metrics count probes, failures and refusals", status == 200 and
              grown("printer_exporter_probes_total", result="ok") == 3 and
              grown("printer_exporter_probes_total", result="no-response") +
              grown("printer_exporter_probes_total", result="error") == 5 and
              grown("printer_exporter_probe_failures_total") == 5 and
              grown("printer_exporter_probes_refused_total", reason="bad-request") == 10 and
              value_of(body, "printer_exporter_probes_in_flight") == 0 and
              grown("printer_exporter_probe_duration_seconds_count") == 8 and
              value_of(body, "process_cpu_seconds_total") > 0 and
              value_of(body, "process_resident_memory_bytes") > 1e6 and
              value_of(body, "process_start_time_seconds") > 1.7e9, body)

        # Connections in turn are served by a thread that is idle again, not by a new one each:
        # sixty of them, past the threads that two probes at once may have (18, with the main,
        # engine, listening and parking threads 22), take a few (on a loaded machine a connection
        # may come before the thread that served the last one is idle again).
        pooled = start(["--max-concurrent", "2"], name="pooled")
        pooled.get("/metrics", timeout=5)
        descriptors = len(os.listdir("/proc/%d/fd" % pooled.process.pid))
        served = sum(pooled.get("/metrics", timeout=5)[0] == 200 for _ in range(60))
        threads = len(os.listdir("/proc/%d/task" % pooled.process.pid))
        check("sixty connections in turn are served by threads idle again", served == 60 and
              threads <= 12, (served, threads))
        time.sleep(0.2)  # the last connection's close reaches the exporter
        now = len(os.listdir("/proc/%d/fd" % pooled.process.pid))
        check("sixty answers of /metrics leave no descriptor open", now <= descriptors, (descriptors, now))
        pooled.process.send_signal(signal.SIGINT)
        try:
            code = pooled.process.wait(5)
        except subprocess.TimeoutExpired:
            code = None
        check("SIGINT ends the exporter at once with status 0", code == 0, code)

        # Probes over one kept-alive connection, as Prometheus sends them: each answered whole on
        # it; a connection left idle holds no thread, and SIGTERM closes it and ends at once.
        kept = start(name="kept")
        connection = http.client.HTTPConnection("127.0.0.1", kept.port, timeout=10)
        levels = []
        for _ in range(5):
            connection.request("GET", "/probe?target=" + office_t)
            r = connection.getresponse()
            levels.append((r.status, r.getheader("Connection"), value_of(r.read().decode(), "printer_up")))
        check("five probes in turn on one connection", levels == [(200, None, 1)] * 5 and
              connection.sock is not None, levels)
        # A request's body is bounded (64 KiB): one past it is refused before it is read into
        # memory, one within it is read and the request answered (nothing takes a POST).
        statuses = []
        for size in (64 * 1024, 64 * 1024 + 1):
            large = http.client.HTTPConnection("127.0.0.1", kept.port, timeout=10)
            large.request("POST", "/metrics", body=b"x" * size)
            statuses.append(large.getresponse().status)
            large.close()
        check("a request body of 64 KiB is read, one past it is 413", statuses == [404, 413],
              statuses)
        idle = [http.client.HTTPConnection("127.0.0.1", kept.port, timeout=10) for _ in range(30)]
        for c in idle:
            c.request("GET", "/metrics")
            c.getresponse().read()
        threads = len(os.listdir("/proc/%d/task" % kept.process.pid))
        check("thirty idle connections hold no thread each", threads <= 10, threads)
        begun = time.monotonic()
        code = kept.stop()
        closed = connection.sock.recv(1) == b""
        check("SIGTERM with idle connections ends at once and closes them",
              code == 0 and closed and time.monotonic() - begun < 3, (code, closed))
        for c in idle + [connection]:
            c.close()

        # SIGTERM with a probe in flight: the probe is ended with the exporter, not left to its
        # deadline (10 s here, where the silent target's retries would take 10 s as well).
        busy = start(["--timeout", "5", "--retries", "1"], name="busy")
        answer = {}
        asking = threading.Thread(target=lambda: answer.update(
            zip(("status", "body", "kind"), busy.get("/probe?target=" + dead_t, timeout=20))))
        asking.start()
        time.sleep(0.5)
        begun = time.monotonic()
        code = busy.stop()
        took = time.monotonic() - begun
        asking.join(20)
        check("SIGTERM with a probe in flight ends the probe and the exporter at once",
              code == 0 and took < 3 and answer.get("status") == 200
              and value_of(answer.get("body", ""), "printer_up") == 0, (code, took, answer))

        # Allowed networks: addresses, IPv4-mapped addresses and names checked after resolution.
        allowing = start(["--allow-target", "127.0.0.0/8", "--allow-target", "::1"], name="allowing")
        status, body, _ = probe(allowing, office_t)
        check("an allowed address is probed", status == 200 and value_of(body, "printer_up") == 1, body)
        status, body, _ = probe(allowing, "localhost:%d" % sim.ports[0])
        check("an allowed name is probed at the address it resolves to",
              status == 200 and value_of(body, "printer_up") == 1, body)
        status, body, _ = probe(allowing, "[::1]:%d" % sim.ports[0])
        check("an allowed IPv6 address is probed", status == 200 and value_of(body, "printer_up") == 1, body)
        status, body, _ = probe(allowing, "[::ffff:127.0.0.1]:%d" % sim.ports[0])
        check("an IPv4-mapped address is checked and read as IPv4", status == 200
              and value_of(body, "printer_up") == 1, (status, body))
        # A target without a port, a bare IPv6 address among them, is polled at 161, where
        # nothing answers here: no response, not an error of the target's.
        for bare in ["127.0.0.1", "::1"]:
            _, before, _ = allowing.get("/metrics")
            status, body, _ = probe(allowing, bare)
            _, after, _ = allowing.get("/metrics")
            grew = {result: value_of(after, "printer_exporter_probes_total", result=result) -
                    value_of(before, "printer_exporter_probes_total", result=result)
                    for result in ("no-response", "error")}
            check("an allowed %s without a port is polled at port 161" % bare, status == 200 and
                  value_of(body, "printer_up") == 0 and grew == {"no-response": 1, "error": 0},
                  (status, grew))
        # A name that does not resolve, where the allowed networks have names resolved before
        # anything is sent: the probe is answered, down, and counted as an error.
        _, before, _ = allowing.get("/metrics")
        status, body, _ = probe(allowing, "no-such-printer.invalid:161")
        _, after, _ = allowing.get("/metrics")
        check("an allowed exporter's unresolved name is 200 with printer_up 0, an error",
              status == 200 and value_of(body, "printer_up") == 0 and
              value_of(after, "printer_exporter_probes_total", result="error") -
              value_of(before, "printer_exporter_probes_total", result="error") == 1,
              (status, body))
        narrow = start(["--allow-target", "10.1.0.0/16", "--allow-target", "2001:db8::/32"], name="narrow")
        for target in [office_t, "localhost:%d" % sim.ports[0], "[::1]:%d" % sim.ports[0],
                       "[::ffff:127.0.0.1]:%d" % sim.ports[0], "10.2.0.1"]:
            status, body, _ = narrow.get("/probe?target=" + target)
            check("403 for %s outside the allowed networks" % target, status == 403 and
                  body == "the target is not in an allowed network\n", (status, body))
        status, body, _ = narrow.get("/metrics")
        check("refusals counted as forbidden",
              value_of(body, "printer_exporter_probes_refused_total", reason="forbidden") == 5, body)

        # Over SNMPv3: a user's reads, and an authentication failure counted as one.
        usm = start(["--usm", "--user", "evil", "--level", "noAuthNoPriv", "--timeout", "0.5",
                     "--retries", "1"], name="usm")
        for case, up, grown_result in (("normal", 1, "ok"), ("wrongdigest", 0, "auth-failed"),
                                       ("unknownuser", 0, "auth-failed")):
            agent = HostileUsmAgent(case).start()
            try:
                _, before, _ = usm.get("/metrics")
                status, body, _ = probe(usm, "127.0.0.1:%d" % agent.port)
                _, after, _ = usm.get("/metrics")
            finally:
                agent.stop()
            grew = {result: value_of(after, "printer_exporter_probes_total", result=result) -
                    value_of(before, "printer_exporter_probes_total", result=result)
                    for result in ("ok", "no-response", "auth-failed", "error")}
            info = series(body, "printer_info")
            check("over SNMPv3, %s: printer_up %d, counted %s" % (case, up, grown_result),
                  status == 200 and value_of(body, "printer_up") == up and
                  grew == dict({r: 0 for r in grew}, **{grown_result: 1}) and
                  (up == 0 or (len(info) == 1 and info[0][0]["name"] == "usm-printer")) and
                  value_of(after, "printer_exporter_probe_failures_total") -
                  value_of(before, "printer_exporter_probe_failures_total") == 1 - up,
                  (status, grew, body))

        # A prefix compares whole bytes, then the bits of the next one.
        for network, allowed in [("127.0.0.1/32", True), ("127.0.0.0/32", False),
                                 ("127.0.0.0/31", True), ("127.0.0.2/31", False),
                                 ("127.0.0.0/9", True), ("127.128.0.0/9", False),
                                 ("126.0.0.0/7", True), ("126.0.0.0/8", False),
                                 ("0.0.0.0/0", True), ("::/0", False)]:
            e = start(["--allow-target", network], name="network%d" % len(exporters))
            status, _, _ = e.get("/probe?target=" + office_t)
            check("%s %s 127.0.0.1" % (network, "allows" if allowed else "refuses"),
                  status == (200 if allowed else 403), status)

        # Concurrency: a probe beyond --max-concurrent is 503 while the first is still running.
        single = start(["--max-concurrent", "1"], name="single")
        first = threading.Thread(target=single.get, args=(
            "/probe?target=" + dead_t, {"X-Prometheus-Scrape-Timeout-Seconds": "4"}))
        first.start()
        running = False
        for _ in range(100):
            _, body, _ = single.get("/metrics")
            if value_of(body, "printer_exporter_probes_in_flight") == 1:
                running = True
                break
            time.sleep(0.02)
        status, body, _ = single.get("/probe?target=" + office_t)
        check("a probe beyond --max-concurrent is 503, and says why", running and status == 503
              and body == "too many probes at once\n", (running, status, body))
        first.join(30)
        status, body, _ = probe(single, office_t)
        check("after it, the next probe runs", status == 200 and value_of(body, "printer_up") == 1, body)

        # Profiles: the environment's community is wrong, the profile's is right.
        profiles = os.path.join(work, "profiles.ini")
        with open(profiles, "w") as f:
            f.write("[office]\nversion = 2c\ncommunity = %s\n" % community)
            f.write("[v3]\nversion = 3\nuser = evil\nlevel = noAuthNoPriv\n")
        os.chmod(profiles, 0o600)
        profiled = start(["--profiles", profiles, "--retries", "0", "--timeout", "0.3"],
                         {"OXD_COMMUNITY": "wrong-" + community}, name="profiled")
        status, body, _ = probe(profiled, office_t)
        check("without a profile the environment's credentials", value_of(body, "printer_up") == 0, body)
        status, body, _ = probe(profiled, office_t + "&profile=office")
        check("&profile=NAME takes that profile's", value_of(body, "printer_up") == 1, body)
        # A profile's requests keep --timeout and --retries (0.3 s once, where the defaults, 1 s
        # and 3 retries, would wait 4 s).
        status, body, _ = probe(profiled, dead_t + "&profile=office")
        duration = value_of(body, "printer_probe_duration_seconds")
        check("a profile's probe of a silent target ends after --timeout and --retries",
              value_of(body, "printer_up") == 0 and duration is not None and 0.25 <= duration < 1.5,
              body)
        # A profile over SNMPv3 where the exporter's own credentials are SNMPv2c's: the agent
        # reads SNMPv3 alone.
        usm_agent = HostileUsmAgent("normal").start()
        try:
            usm_t = "127.0.0.1:%d" % usm_agent.port
            ups = [value_of(probe(profiled, usm_t + suffix)[1], "printer_up")
                   for suffix in ("&profile=v3", "", "&profile=office")]
        finally:
            usm_agent.stop()
        check("&profile=NAME of an SNMPv3 profile reads over SNMPv3, the others do not",
              ups == [1, 0, 0], ups)
        status, body, _ = profiled.get("/probe?target=" + office_t + "&profile=other")
        check("an unknown profile is 400, and says so", status == 400 and body == "no such profile\n",
              (status, body))
        # Two profiles each known: which one is meant cannot be told.
        status, body, _ = profiled.get("/probe?target=" + office_t + "&profile=office&profile=v3")
        check("two profiles, both known, are 400, and say so", status == 400 and
              body == "a probe takes one target parameter and at most one profile\n", (status, body))
        # With a profiles file and no credentials of its own, a probe must name a profile.
        named_only = Exporter(program, work, ["--profiles", profiles], name="named-only")
        exporters.append(named_only)
        processes.append(named_only.process)
        status, body, _ = named_only.get("/probe?target=" + office_t)
        check("without default credentials a probe without a profile is 400, and says so",
              status == 400 and body == "this exporter has no default credentials: name a profile\n",
              (status, body, named_only.stderr()))
        status, body, _ = probe(named_only, office_t + "&profile=office")
        check("... and one that names a profile is read", value_of(body, "printer_up") == 1, body)
        os.chmod(profiles, 0o644)
        done = subprocess.run([program, "--profiles", profiles], capture_output=True, timeout=30,
                              env={k: v for k, v in os.environ.items() if not k.startswith("OXD_")})
        os.chmod(profiles, 0o600)
        check("a profiles file others may read is refused at start", done.returncode == 1 and
              b"group or others" in done.stderr, done)

        for text in answers:
            clean, why = promtool_clean(text)
            if not clean:
                check("promtool check metrics finds no problem", False, why + text[:1500])
                break
        else:
            check("promtool check metrics finds no problem in any answer", len(answers) > 10)

        # The command line.
        def run(args, env=None):
            full = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
            full.update(env or {})
            return subprocess.run([program] + args, env=full, capture_output=True, timeout=30)
        done = run(["--help"])
        check("--help prints the usage and succeeds", done.returncode == 0 and done.stdout.startswith(b"usage:"))
        check("--help names every option and the exit statuses", all(
            word.encode() in done.stdout for word in [
                "--web.listen-address", "--max-concurrent", "--allow-target", "--deadline",
                "--deadline-margin", "--timeout", "--retries", "--warning", "--critical", "--v2c",
                "--usm", "--user", "--level", "--auth", "--priv", "--profiles", "--version",
                "default 127.0.0.1:9816", "(default 256)", "(default 10)", "(default 0.5)",
                "(default 20 and 5)", "/probe?target=HOST[:PORT][&profile=NAME]", "/metrics",
                "/  a page of links", "OXD_COMMUNITY", "OXD_AUTH_PASSWORD", "OXD_PRIV_PASSWORD",
                "OXD_DEFAULT_* device defaults", "Exit status: 0 after SIGINT or SIGTERM, 1 bad usage",
                "2 the address\ncould not be listened on, the engine could not start, or "
                "taking connections failed.\n",
                "the\n                    address listened on is written to stderr)",
                "as for\n                    oxd_printer_module: the credentials of a probe "
                "without a profile\n"]),
              done.stdout)
        # The synopsis names every option, and every option has its explanation.
        options = {"--web.listen-address", "--max-concurrent", "--allow-target", "--deadline",
                   "--deadline-margin", "--timeout", "--retries", "--warning", "--critical",
                   "--v2c", "--usm", "--user", "--level", "--auth", "--priv", "--profiles"}
        text = done.stdout.decode()
        synopsis, _, explained = text.partition("--help | --version\n")
        explaining = {o for line in explained.splitlines() if line.startswith("  --")
                      for o in re.findall(r"--[\w.-]+", line.split("  ")[1])}
        check("the synopsis names every option and each has its explanation",
              set(re.findall(r"--[\w.-]+", synopsis)) == options and explaining == options,
              (set(re.findall(r"--[\w.-]+", synopsis)) ^ options, explaining ^ options))
        check("-h is --help", run(["-h"]).stdout == done.stdout)
        # Asked for help, the exporter gives it whatever else the command line gets wrong.
        check("--help wins over thresholds out of order",
              run(["--help", "--warning", "5", "--critical", "20"]).stdout == done.stdout)
        done = run(["--version"])
        check("--version prints the version and succeeds", done.returncode == 0 and
              done.stdout.startswith(b"oxd_printer_exporter ") and b"net-snmp" in done.stdout,
              done.stdout)
        for args, reason in [
                (["--bogus"], "unknown option --bogus"),
                (["--allow-target", "10.0.0.0/33"], "--allow-target takes an IPv4 or IPv6"),
                (["--allow-target", "10.0.0.0/"], "--allow-target takes"),
                (["--allow-target", "10.0.0.0/0032"], "--allow-target takes"),
                (["--allow-target", "10.0.0.0/x"], "--allow-target takes"),
                (["--allow-target", "2001:db8::/129"], "--allow-target takes"),
                (["--allow-target", "::ffff:10.0.0.1"], "--allow-target takes"),
                (["--allow-target", "printer.example"], "--allow-target takes"),
                (["--max-concurrent", "0"], "--max-concurrent takes a number from 1 to 10000"),
                (["--max-concurrent", "10001"], "--max-concurrent takes"),
                (["--max-concurrent", "5x"], "--max-concurrent takes"),
                (["--deadline", "0.09"], "--deadline takes a number of seconds from 0.1 to 300"),
                (["--deadline", "300.5"], "--deadline takes"),
                (["--deadline", ""], "--deadline takes"),
                (["--deadline-margin", "-0.1"], "--deadline-margin takes a number of seconds "
                                                "from 0 to 60"),
                (["--deadline-margin", "60.5"], "--deadline-margin takes"),
                (["--web.listen-address", "nowhere"], "--web.listen-address takes ADDR:PORT"),
                (["--web.listen-address", "9816"], "--web.listen-address takes"),
                (["--web.listen-address", "[::1]"], "--web.listen-address takes"),
                (["--web.listen-address", "[]:80"], "--web.listen-address takes"),
                (["--web.listen-address", "[::1:80"], "--web.listen-address takes"),
                (["--web.listen-address", "::1:80"], "--web.listen-address takes"),
                (["--web.listen-address", "127.0.0.1:65536"], "--web.listen-address takes"),
                (["--warning", "5", "--critical", "20"], "got warning 5, critical 20"),
                (["--warning", "101"], "--warning takes a whole percentage from 0 to 100"),
                (["--critical", "x"], "--critical takes a whole percentage"),
                (["--level", "authPriv"], "go with --usm"),
                (["--usm", "--auth", "SHA-1024"], "--auth"),
                (["--timeout", "0"], "--timeout"),
                (["--deadline"], "--deadline needs a value"),
                (["--web.listen-address"], "--web.listen-address needs a value"),
                (["--warning"], "--warning needs a value"),
                (["--profiles"], "--profiles needs a value"),
                (["--priv"], "--priv needs a value"),
                (["--max-concurrent"], "--max-concurrent needs a value"),
                (["--allow-target"], "--allow-target needs a value"),
                (["--deadline-margin"], "--deadline-margin needs a value"),
                (["--critical"], "--critical needs a value"),
                (["--timeout"], "--timeout needs a value"),
                (["--bogus\x1b[2J"], "unknown option --bogus\\x1b[2J")]:
            done = run(args, {"OXD_COMMUNITY": community})
            check("bad usage for %s: %r, then the usage" % (" ".join(args), reason),
                  done.returncode == 1 and reason.encode() in done.stderr and
                  b"\x1b" not in done.stderr and done.stderr.endswith(text.encode()) and
                  done.stdout == b"", done.stderr)
        # Brackets around one character are an address to listen on, not bad usage.
        done = run(["--web.listen-address", "[1]:0"], {"OXD_COMMUNITY": community})
        check("--web.listen-address [1]:0 is tried", done.returncode == 2 and
              b"cannot listen on 1:0" in done.stderr, done.stderr)
        done = run(["--web.listen-address", "a\x1b[2J:0"], {"OXD_COMMUNITY": community})
        check("an address that cannot be listened on told escaped", done.returncode == 2 and
              b"cannot listen on a\\x1b[2J:0" in done.stderr and b"\x1b" not in done.stderr,
              done.stderr)
        # The bounds themselves are taken.
        for args in [["--max-concurrent", "10000"], ["--deadline", "0.1"], ["--deadline", "300"],
                     ["--deadline-margin", "0"], ["--deadline-margin", "60"],
                     ["--allow-target", "2001:db8::/128"], ["--allow-target", "10.0.0.0/0"],
                     ["--v2c"], ["--usm", "--user", "u", "--level", "noAuthNoPriv", "--auth", "SHA-256",
                      "--priv", "AES-256", "--timeout", "0.5", "--retries", "0"]]:
            e = start(args, name="bounds%d" % len(exporters))
            check("%s is taken" % " ".join(args), e.port is not None, e.stderr())
        # The soft descriptor limit is raised to the hard one, for connections and probes.
        raised = subprocess.Popen(["prlimit", "--nofile=200:4000", program, "--web.listen-address",
                                   "127.0.0.1:0"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  env=dict(os.environ, OXD_COMMUNITY=community))
        # Its first line says it is listening, by then with its limit raised; 10 s at most.
        if select.select([raised.stderr], [], [], 10)[0]:
            raised.stderr.readline()
        with open("/proc/%d/limits" % raised.pid) as f:
            limits = f.read()
        raised.kill()
        raised.communicate()
        check("the exporter raises its soft descriptor limit to the hard one",
              any(l.startswith("Max open files") and l.split()[3:5] == ["4000", "4000"]
                  for l in limits.splitlines()), limits)
        def first_line_then_sigterm(args):
            """The exporter's first stderr line, SIGTERM at once (the listening loop may just be
            starting: it must end all the same), then the rest of stderr and the exit status."""
            p = subprocess.Popen([program] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env=dict({k: v for k, v in os.environ.items()
                                           if not k.startswith("OXD_")}, OXD_COMMUNITY=community))
            line = p.stderr.readline()
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            rest = p.stderr.read()
            p.stderr.close()
            return line, rest, p.returncode

        # Without --web.listen-address: loopback's port 9816 (or a message naming it, when another
        # program holds it).
        line, _, _ = first_line_then_sigterm([])
        check("the default address is 127.0.0.1:9816",
              line.rstrip().endswith(b"listening on 127.0.0.1:9816") or
              line.rstrip().endswith(b"cannot listen on 127.0.0.1:9816: Address already in use"),
              line)
        # The highest port is taken (listened on, or told as held by another program: a fixed
        # port may be in use, by another run of this test among others).
        line, _, code = first_line_then_sigterm(["--web.listen-address", "127.0.0.1:65535"])
        check("--web.listen-address 127.0.0.1:65535 is taken", code in (0, 2) and
              (line.rstrip().endswith(b"listening on 127.0.0.1:65535") or
               line.rstrip().endswith(b"127.0.0.1:65535: Address already in use")), (code, line))
        for listen in ["[::1]:0", ":0"]:
            line, rest, code = first_line_then_sigterm(["--web.listen-address", listen])
            check("--web.listen-address %s listens where it says and ends on SIGTERM at once" % listen,
                  re.search(rb"listening on \[::1?\]:\d+" if listen != ":0" else
                            rb"listening on \[::\]:\d+", line) is not None and code == 0, line)
            check("listening on %s %s about polling any host" % (
                listen, "warns" if listen == ":0" else "does not warn"),
                (b"warning: anyone who reaches this address" in rest) == (listen == ":0"), rest)
        line, rest, code = first_line_then_sigterm(["--web.listen-address", "localhost:0"])
        check("listening on localhost does not warn about polling any host",
              re.search(rb"listening on localhost:\d+", line) is not None and code == 0 and
              b"warning" not in rest, (line, rest))
        done = run([])
        check("no credentials at all is bad usage", done.returncode == 1 and b"no community" in done.stderr,
              done.stderr)
        taken = run(["--web.listen-address", "127.0.0.1:%d" % main_exporter.port], {"OXD_COMMUNITY": community})
        check("an address in use: exit 2, and stderr says why", taken.returncode == 2 and
              b"cannot listen on 127.0.0.1:%d: Address already in use\n" % main_exporter.port
              in taken.stderr, taken.stderr)
        # A restart on the same port: a connection the last exporter closed (its end then in
        # TIME_WAIT) does not keep the next one from listening.
        port = free_port(socket.SOCK_STREAM)
        address = ["--web.listen-address", "127.0.0.1:%d" % port]
        first = Exporter(program, work, address, {"OXD_COMMUNITY": community}, name="restart-1")
        kept_open = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        kept_open.request("GET", "/")
        kept_open.getresponse().read()
        first_code = first.stop()  # closes the connection it kept alive
        kept_open.close()
        second = Exporter(program, work, address, {"OXD_COMMUNITY": community}, name="restart-2")
        check("a restart on the same port listens at once", first_code == 0 and
              second.port == port and second.get("/")[0] == 200, second.stderr())
        # Before its first probe the histogram of the probes' durations is empty.
        status, body, _ = second.get("/metrics")
        buckets = [v for _, v in series(body, "printer_exporter_probe_duration_seconds_bucket")]
        check("an exporter that has probed nothing counts no probe's duration", status == 200 and
              len(buckets) > 1 and not any(buckets) and
              value_of(body, "printer_exporter_probe_duration_seconds_count") == 0 and
              value_of(body, "printer_exporter_probe_duration_seconds_sum") == 0, body)
        second.stop()

        waiter.join(30)
        status, body, _ = late.get("answer", (None, "", ""))
        check("a probe without the scrape timeout ends at the default deadline of 10 s",
              status == 200 and value_of(body, "printer_up") == 0 and
              9.5 <= (value_of(body, "printer_probe_duration_seconds") or 0) < 11, body)
        cutter.join(30)
        unfinished.close()
        check("a request head not whole is closed unanswered at the read timeout of 10 s",
              9.5 <= cut.get("after", 0) < 10.9 and not cut["bytes"] and "error" not in cut, cut)
        for e in exporters:
            code = e.stop()
            check("%s ends on SIGTERM with status 0" % os.path.basename(e.log_path), code == 0, code)
            check("%s shows no secret" % os.path.basename(e.log_path), community.encode() not in e.stderr())
        check("no answer shows the community", not any(community in a for a in answers))
        silent.close()
    finally:
        end(processes)
        shutil.rmtree(work, ignore_errors=True)
    print("printer exporter: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
