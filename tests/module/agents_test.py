"""The printer module against real agents it starts on loopback: snmpd (SET and USM) and snmpsimd
serving recorded printers, with configurations and secrets made for the run.
Usage: agents_test.py MODULE RECORDINGS_DIR"""
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ports import free_port  # noqa: E402

MODULE, RECORDINGS = sys.argv[1], sys.argv[2]
failures = []
shown_secrets = []


def check(name, condition, detail=""):
    print(("PASS: " if condition else "FAIL: ") + name)
    if not condition:
        failures.append(name)
        print("   ", str(detail)[:2000])


def run(args, **env):
    full = dict(os.environ)
    for key in list(full):
        if key.startswith("OXD_"):
            del full[key]
    full.update(env)
    done = subprocess.run([MODULE] + args, env=full, capture_output=True, timeout=120)
    text = done.stdout + done.stderr
    for secret in shown_secrets:
        if secret.encode() in text:
            failures.append("a secret was shown by: %s" % " ".join(args))
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def json_lines(out):
    return [json.loads(line) for line in out.splitlines()]


def wait_until_answering(port, community):
    for _ in range(100):
        code, _, _ = run(["--json", "127.0.0.1:%d" % port], OXD_COMMUNITY=community)
        if code == 0:
            return True
        time.sleep(0.2)
    return False


def main():
    work = tempfile.mkdtemp(prefix="oxd-module-test-")
    os.chmod(work, 0o755)
    processes = []
    try:
        ro, rw = "ro-" + secrets.token_hex(6), "rw-" + secrets.token_hex(6)
        auth, priv = "a-" + secrets.token_hex(8), "p-" + secrets.token_hex(8)
        shown_secrets.extend([ro, rw, auth, priv])
        snmpd_port, sim_ports = free_port(), [free_port() for _ in range(3)]
        with open(os.path.join(work, "snmpd.conf"), "w") as conf:
            conf.write("rocommunity %s 127.0.0.1\nrwcommunity %s 127.0.0.1\n" % (ro, rw))
            conf.write('createUser oxduser SHA "%s" AES "%s"\nrwuser oxduser priv\n' % (auth, priv))
            conf.write("sysDescr OXD test agent\n")
        os.chmod(os.path.join(work, "snmpd.conf"), 0o600)
        snmpd = shutil.which("snmpd") or "/usr/sbin/snmpd"
        processes.append(subprocess.Popen(
            [snmpd, "-f", "-Lf", os.path.join(work, "snmpd.log"), "-C", "-c",
             os.path.join(work, "snmpd.conf"), "udp:127.0.0.1:%d" % snmpd_port],
            env=dict(os.environ, MIBS="", SNMP_PERSISTENT_DIR=os.path.join(work, "state"))))
        data = os.path.join(work, "data")
        shutil.copytree(RECORDINGS, data)
        cache = os.path.join(work, "cache")
        os.mkdir(cache)
        simulator = ["snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache,
                     "--logging-method=file:" + os.path.join(work, "snmpsimd.log")]
        simulator += ["--agent-udpv4-endpoint=127.0.0.1:%d" % p for p in sim_ports]
        sim6_port = free_port()
        simulator += ["--agent-udpv6-endpoint=[::1]:%d" % sim6_port]
        # SNMPv3 users of the simulator, which serves the recording a request's context names.
        sim_auth, sim_priv = "sa-" + secrets.token_hex(8), "sp-" + secrets.token_hex(8)
        shown_secrets.extend([sim_auth, sim_priv])
        simulator += ["--v3-user=simuser", "--v3-auth-key=" + sim_auth, "--v3-auth-proto=SHA",
                      "--v3-priv-key=" + sim_priv, "--v3-priv-proto=AES", "--v3-user=simplain"]
        if os.geteuid() == 0:
            shutil.chown(cache, "nobody")
            simulator += ["--process-user=nobody", "--process-group=nogroup"]
        processes.append(subprocess.Popen(simulator, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        check("snmpd answers", wait_until_answering(snmpd_port, ro))
        check("snmpsimd answers", wait_until_answering(sim_ports[0], "office-laser"))
        snmpd_target, sim = "127.0.0.1:%d" % snmpd_port, ["127.0.0.1:%d" % p for p in sim_ports]

        # A recorded office printer: every field, supplies' states and percentages, trays, alerts.
        code, out, err = run(["--json", sim[0]], OXD_COMMUNITY="office-laser")
        r = json_lines(out)[0]
        d = r["device"]
        check("a recorded printer is read", code == 0 and r["result"] == "ok", err)
        check("identity and state", d["model"] == "Office Laser 5200dn" and d["serial"] == "CNB7K01234"
              and d["page_count"] == 48213 and d["device_status"] == "warning"
              and d["printer_status"] == "idle" and d["errors"] == ["noPaper", "doorOpen"]
              and d["uptime_ticks"] == 8640000 and d["object_id"] == "1.3.6.1.4.1.99999.1.12", d)
        supplies = {s["index"]: s for s in r["supplies"]}
        check("supplies: percent, some-remaining, unknown, other, no maximum", (
            supplies["1.1"]["percent"] == 40 and supplies["1.1"]["state"] == "ok"
            and supplies["1.1"]["type"] == "tonerCartridge" and supplies["1.1"]["unit"] == "percent"
            and supplies["1.2"]["state"] == "some-remaining" and supplies["1.2"]["percent"] is None
            and supplies["1.3"]["state"] == "unknown" and supplies["1.3"]["max"] == -2
            and supplies["1.4"]["state"] == "other" and supplies["1.5"]["state"] == "ok"
            and supplies["1.5"]["percent"] is None and supplies["1.5"]["unit"] == "42"), r["supplies"])
        check("a Latin-1 hex string", supplies["1.2"]["description"] == "Toner Couleur \u00e9",
              supplies["1.2"])
        check("trays with negative levels", [(t["index"], t["name"], t["max"], t["level"]) for t in r["trays"]]
              == [("1.1", "Tray 1", 250, -3), ("1.2", "Manual Feed", -2, -2)], r["trays"])
        check("alerts", [(a["index"], a["severity"], a["description"]) for a in r["alerts"]]
              == [("1.7", "critical", "Paper out in tray 1"), ("1.9", "warning", "Cyan toner low")],
              r["alerts"])
        code, out, _ = run([sim[0]], OXD_COMMUNITY="office-laser")
        check("the table form", code == 0 and "state=some-remaining" in out and
              "Toner Couleur \u00e9" in out and "errors           noPaper doorOpen" in out, out)

        # The same printers over SNMPv3 (net-snmp's sessions, GETBULK walks and all), chosen by
        # their context: every field as the SNMPv2c read gives it.
        def same_record(a, b):
            skip = ("time", "duration_ms")
            return {k: v for k, v in a.items() if k not in skip} == \
                {k: v for k, v in b.items() if k not in skip}
        for user, level, recording, env in [
                ("simuser", "authPriv", "office-laser",
                 {"OXD_AUTH_PASSWORD": sim_auth, "OXD_PRIV_PASSWORD": sim_priv}),
                ("simplain", "noAuthNoPriv", "supplies-out", {}),
                ("simplain", "noAuthNoPriv", "office-laser", {})]:
            code, out, err = run(["--json", sim[0]], OXD_COMMUNITY=recording)
            v2c = json_lines(out)[0]
            code, out, err = run(["--json", "--usm", "--user", user, "--level", level,
                                  "--context", recording, sim[0]], **env)
            v3 = json_lines(out)[0] if out else {}
            check("SNMPv3 %s reads %s as SNMPv2c does" % (level, recording),
                  code == 0 and v3.get("result") == "ok" and same_record(v2c, v3),
                  (code, out, err))

        # Over IPv6, both ways.
        sim6 = "[::1]:%d" % sim6_port
        code, out, err = run(["--json", sim6], OXD_COMMUNITY="office-laser")
        v2c6 = json_lines(out)[0] if out else {}
        code3, out, err3 = run(["--json", "--usm", "--user", "simplain", "--level", "noAuthNoPriv",
                                "--context", "office-laser", sim6])
        v36 = json_lines(out)[0] if out else {}
        check("SNMPv2c and SNMPv3 over IPv6", code == 0 and code3 == 0 and
              v2c6.get("device", {}).get("serial") == "CNB7K01234" and same_record(v2c6, v36),
              (code, code3, err, err3, v2c6, v36))
        # A silent target over USM: each request waits its timeout, then its retry does.
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 0))
        start = time.time()
        code, out, _ = run(["--json", "--usm", "--user", "simplain", "--level", "noAuthNoPriv",
                            "--timeout", "0.3", "--retries", "1",
                            "127.0.0.1:%d" % silent.getsockname()[1]])
        took = time.time() - start
        silent.close()
        r = json_lines(out)[0] if out else {}
        check("a silent USM target is no response after its timeout and retry", code == 2 and
              r.get("error") == "no response" and 0.5 < took < 2.5, (code, took, out))

        # A plain printer: no serial, no tables, a long description, an empty contact.
        code, out, _ = run(["--json", sim[0]], OXD_COMMUNITY="basement")
        r = json_lines(out)[0]
        check("missing serial and tables", r["device"]["serial"] is None and r["supplies"] == []
              and r["trays"] == [] and r["alerts"] == [] and r["device"]["contact"] == "", r)
        check("a long description whole", r["device"]["description"].startswith("Workgroup printer")
              and r["device"]["description"].endswith("end") and len(r["device"]["description"]) > 400)

        # A fleet from a file: order kept, a dead target reported and setting the exit status.
        dead = "127.0.0.1:%d" % free_port()
        targets = os.path.join(work, "targets")
        with open(targets, "w") as f:
            f.write("# the office printers\n%s\n  %s   # second\n%s\n\n%s\n" % (sim[0], sim[1], dead, sim[2]))
        start = time.time()
        code, out, _ = run(["--json", "--parallel", "2", "--targets", targets], OXD_COMMUNITY="office-laser")
        lines = json_lines(out)
        check("a fleet file keeps its order", [l["target"] for l in lines] == [sim[0], sim[1], dead, sim[2]], out)
        check("the dead target is no-response and sets the exit status", code == 2 and
              [l["result"] for l in lines] == ["ok", "ok", "no-response", "ok"], (code, out))
        check("a dead target holds up nobody for long", time.time() - start < 10)

        # v2c against snmpd: a wrong community, a write with the write community and read back.
        code, out, _ = run(["--json", snmpd_target], OXD_COMMUNITY="wrong-" + ro)
        check("a wrong community gets no response", code == 2 and json_lines(out)[0]["result"] == "no-response")
        code, out, _ = run(["--json", "--set", "contact=Ada", "--set", "location=Lab 7", snmpd_target],
                           OXD_COMMUNITY=ro, OXD_WRITE_COMMUNITY=rw)
        r = json_lines(out)[0]
        check("writes with the write community, then reads them", code == 0 and
              r["set"] == [{"name": "contact", "result": "ok"}, {"name": "location", "result": "ok"}]
              and r["device"]["contact"] == "Ada" and r["device"]["location"] == "Lab 7", r)
        code, out, _ = run(["--json", "--set", "name=nope", snmpd_target], OXD_COMMUNITY=ro)
        r = json_lines(out)[0]
        check("a write with the read community is refused, and exits 5", code == 5
              and r["set"][0]["result"] == "error" and r["result"] == "ok"
              and r["set"][0]["name"] == "name" and r["device"]["name"] != "nope", r["set"])
        code, out, _ = run(["--json", "--timeout", "0.3", "--retries", "0", "--set", "contact=a",
                            "--set", "name=b", snmpd_target],
                           OXD_COMMUNITY=ro, OXD_WRITE_COMMUNITY="wrong-" + rw)
        r = json_lines(out)[0]
        check("a write that gets no answer: the rest not sent, the read done, exit 5", code == 5
              and r["result"] == "ok" and r["device"]["description"] == "OXD test agent"
              and [(s["result"], s["error"]) for s in r["set"]] ==
              [("error", "no response"), ("error", "not sent: an earlier write got no response")],
              r)
        code, out, _ = run(["--json", "--timeout", "5", "--deadline", "0.6", "--set", "contact=a",
                            "--set", "name=b", snmpd_target],
                           OXD_COMMUNITY=ro, OXD_WRITE_COMMUNITY="wrong-" + rw)
        r = json_lines(out)[0]
        check("a deadline that passes during a write: that write got no answer, the next not sent",
              r["result"] == "error" and r["error"] == "deadline of 0.6 s passed"
              and [(s["result"], s["error"]) for s in r["set"]] ==
              [("error", "no response"), ("error", "not sent: the target failed first")], r)
        code, out, _ = run(["--json", "--set", "location=" + "x" * 70000, "--set", "contact=Ada",
                            snmpd_target], OXD_COMMUNITY=rw)
        r = json_lines(out)[0]
        check("a value too long to send is not sent; the next write and the read go on", code == 5
              and r["result"] == "ok" and r["set"][0]["result"] == "error"
              and "datagram" in r["set"][0]["error"] and r["set"][1]["result"] == "ok", r["set"])
        code, out, _ = run(["--json", "--set", "name=office-9", snmpd_target], OXD_COMMUNITY=rw)
        check("the write community falls back to the read community",
              json_lines(out)[0]["device"]["name"] == "office-9", out)
        code, out, _ = run(["--json", snmpd_target], OXD_DEFAULT_COMMUNITY=ro)
        check("the default community when none is given", code == 0, out)

        # USM against snmpd.
        code, out, err = run(["--json", "--usm", "--user", "oxduser", snmpd_target],
                             OXD_DEFAULT_AUTH_PASSWORD=auth, OXD_DEFAULT_PRIV_PASSWORD=priv)
        check("USM authPriv with the default passwords", code == 0 and
              json_lines(out)[0]["device"]["description"] == "OXD test agent", (out, err))
        code, out, _ = run(["--json", "--usm", "--user", "oxduser", "--level", "authPriv", "--auth", "SHA",
                            "--priv", "AES", "--set", "contact=Grace", snmpd_target],
                           OXD_AUTH_PASSWORD=auth, OXD_PRIV_PASSWORD=priv)
        r = json_lines(out)[0]
        check("USM with live passwords writes and reads", code == 0 and r["device"]["contact"] == "Grace", r)
        code, out, _ = run(["--json", "--usm", "--user", "oxduser", snmpd_target],
                           OXD_AUTH_PASSWORD="wrong-" + auth, OXD_PRIV_PASSWORD=priv)
        check("a wrong USM password fails authentication", code == 3 and
              json_lines(out)[0]["result"] == "auth-failed", out)
        code, out, _ = run(["--json", "--usm", "--user", "oxduser", dead],
                           OXD_AUTH_PASSWORD=auth, OXD_PRIV_PASSWORD=priv)
        check("an unreachable agent over USM is no-response", code == 2 and
              json_lines(out)[0]["result"] == "no-response", out)
        code, out, _ = run(["--json", "--usm", "--user", "oxduser", "--timeout", "0.3",
                            "--set", "contact=x", "--set", "name=y", dead],
                           OXD_AUTH_PASSWORD=auth, OXD_PRIV_PASSWORD=priv)
        check("a silent USM target: every write reported as not sent", code == 2 and
              [s["error"] for s in json_lines(out)[0]["set"]] ==
              ["not sent: the target failed first"] * 2, out)
        code, out, _ = run(["--json", "--usm", "--user", "oxduser", "--level", "authNoPriv", "--auth", "none",
                            snmpd_target], OXD_AUTH_PASSWORD=auth)
        check("a combination net-snmp cannot do", code == 1 and "authentication protocol" in
              json_lines(out)[0]["error"], out)

        # The command line.
        code, out, _ = run(["--help"])
        check("--help prints the usage and succeeds", code == 0 and out.startswith("usage:"))
        code, _, err = run(["--bogus", snmpd_target])
        check("bad usage", code == 1 and "unknown option" in err)
        # What an error line quotes reaches the terminal escaped, and a name cut short by a NUL
        # in a targets file is no target.
        code, _, err = run(["--bogus\x1b[2J", snmpd_target])
        check("an option's control character escaped", code == 1 and
              "unknown option --bogus\\x1b[2J" in err and "\x1b" not in err, err)
        cut = os.path.join(work, "cut-targets")
        with open(cut, "wb") as f:
            f.write(b"localhost\0.example\n")
        code, out, err = run(["--targets", cut], OXD_COMMUNITY="public")
        check("a target with a NUL refused, told escaped", code == 1 and out == "" and
              "not a target: localhost\\x00.example" in err, err)
        code, _, err = run([snmpd_target])
        check("no community at all is bad usage", code == 1 and "no community" in err)
    finally:
        for p in processes:
            p.terminate()
        for p in processes:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)
    print("printer module against agents: %d failed" % len(failures))
    return 1 if failures else 0


sys.exit(main())
