"""The printer module against the hostile responders: for every crafted reply, the right fields (or
null), no crash, nothing raw on the terminal; over SNMPv3, the right result for every crafted
report and nothing taken from a message that answers no request of the module's; under valgrind
when asked.
Usage: hostile_test.py MODULE [--valgrind]"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostile_agent import CONTROL, LATIN1, LONGEST, HostileAgent  # noqa: E402
from hostile_usm_agent import HostileUsmAgent  # noqa: E402

MODULE = sys.argv[1]
MEMCHECK = ["valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect"] if "--valgrind" in sys.argv else []
failures = []


def run(case, port, *extra, host="127.0.0.1", environment=()):
    env = dict(os.environ, OXD_COMMUNITY=case, **dict(environment))
    command = MEMCHECK + [MODULE, *extra, "%s:%d" % (host, port)]
    done = subprocess.run(command, env=env, capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def json_case(case, port):
    code, out, err = run(case, port, "--json")
    check(case, code in (0, 2, 4), "exit %d: %s" % (code, err.decode(errors="replace")))
    lines = out.decode().splitlines()
    check(case, len(lines) == 1, "one JSON line, got %d" % len(lines))
    return code, json.loads(lines[0]) if lines else {}


# Each SNMPv3 case: the exit status, the result and its error. A message that answers no request
# (another message id, engine or user, an engine ID past its 32 bytes, a response where the
# discovery's report belongs, one said to be encrypted that is not, half a message) is dropped,
# so the target gets no response.
USM_CASES = [
    ("normal", 0, "ok", None),
    ("lastboot", 0, "ok", None),  # time windows bind authenticated messages only
    ("privflags", 2, "no-response", "no response"),
    ("truncated", 2, "no-response", "no response"),
    ("noengine", 4, "error", "USM engine discovery failed"),
    ("longengine", 2, "no-response", "no response"),
    ("noreport", 2, "no-response", "no response"),
    ("badmsgid", 2, "no-response", "no response"),
    ("otherengine", 2, "no-response", "no response"),
    ("otheruser", 2, "no-response", "no response"),
    ("notintime", 4, "error", "the agent sent a report"),
    ("notintime3", 0, "ok", None),  # three reports, each read asked again, then answered
    ("wrongdigest", 3, "auth-failed", "authentication failed"),
    ("unknownuser", 3, "auth-failed", "authentication failed"),
    ("unsupportedlevel", 3, "auth-failed", "authentication failed"),
    ("decryption", 3, "auth-failed", "authentication failed"),
    ("unknowncontext", 4, "error", "the agent sent a report"),
    ("emptyreport", 4, "error", "the agent sent a report"),
]


def usm_cases():
    for case, code, result, error in USM_CASES:
        agent = HostileUsmAgent(case).start()
        try:
            # Under valgrind a reply may wait longer to be read than 0.3 s.
            command = MEMCHECK + [MODULE, "--json", "--usm", "--user", "evil", "--level",
                                  "noAuthNoPriv", "--timeout", "1" if MEMCHECK else "0.3",
                                  "--retries", "1", "127.0.0.1:%d" % agent.port]
            done = subprocess.run(command, capture_output=True, timeout=120)
            lines = done.stdout.decode().splitlines()
            r = json.loads(lines[0]) if len(lines) == 1 else {}
            device = r.get("device") or {}
            # Read through net-snmp's session: its TimeTicks at their largest still fit.
            check("usm " + case, done.returncode == code and r.get("result") == result and
                  r.get("error") == error and
                  device.get("name") == ("usm-printer" if code == 0 else None) and
                  device.get("uptime_ticks") == (2 ** 32 - 1 if code == 0 else None) and
                  done.stderr == b"", (done.returncode, r, done.stderr))
            # A report that comes again and again is answered a bounded number of times.
            check("usm %s: requests bounded" % case, agent.requests <= 8, agent.requests)
        finally:
            agent.stop()


def main():
    agent = HostileAgent().start()
    port = agent.port
    try:
        code, r = json_case("extra", port)
        d = r["device"]
        check("extra", code == 0 and r["result"] == "ok", r.get("error"))
        check("extra", d["description"] == "Hostile printer" and d["name"] == "evil-1" and
              d["page_count"] == 1000 and d["object_id"] == "1.3.6.1.4.1.99999.7", d)

        # The MIBs a user's environment names (MIBS=ALL is common) are not loaded: the module
        # reads numeric names only, and nothing of net-snmp's MIB reader reaches the terminal.
        code, out, err = run("extra", port, "--json", environment={"MIBS": "NO-SUCH-MIB"})
        check("MIBS in the environment", code == 0 and err == b"" and
              json.loads(out)["device"]["name"] == "evil-1", (code, err.decode(errors="replace")))

        # By a host name: the resolver is made, and (under valgrind) given back whole.
        code, out, err = run("extra", port, "--json", host="localhost")
        check("a host name", code == 0 and json.loads(out)["device"]["name"] == "evil-1",
              (code, out, err.decode(errors="replace")))

        code, r = json_case("fewer", port)
        d = r["device"]
        check("fewer", d["description"] == "Hostile printer" and d["model"] is None and
              d["page_count"] is None, d)

        code, r = json_case("reorder", port)
        d = r["device"]
        check("reorder", d["name"] == "evil-1" and d["location"] == "lab" and
              d["contact"] == "ops" and d["device_status"] == "running" and
              d["printer_status"] == "idle", d)

        code, r = json_case("types", port)
        d = r["device"]
        check("types", d["description"] is None and d["object_id"] is None and
              d["location"] is None and d["contact"] is None and d["model"] is None and
              d["serial"] is None and d["device_status"] is None, d)
        check("types", d["uptime_ticks"] == 2 ** 40 and d["page_count"] == 4294967295 and
              d["printer_status"] == "99", d)
        check("types", len(d["errors"]) == 15 and d["errors"][0] == "lowPaper" and
              d["errors"][-1] == "overduePreventMaint", d["errors"])

        code, r = json_case("negative", port)
        d = r["device"]
        check("negative", d["page_count"] == -3 and d["device_status"] == "-5" and
              d["uptime_ticks"] == -1, d)

        code, r = json_case("control", port)
        d = r["device"]
        check("control", d["description"] == CONTROL.decode("latin-1"), repr(d["description"]))
        check("control", d["name"] == LATIN1.decode("latin-1"), repr(d["name"]))
        code, out, _ = run("control", port)
        check("control table", b"\x1b" not in out and b"\x07" not in out and b"\x00" not in out and
              b"\x9b" not in out.replace(b"\xc2\x9b", b"") and b"\\x1b[2J" in out and
              b"\\x00after-nul" in out, out[:300])
        check("control table", b"\xc3\xa9tage" in out, "Latin-1 shown as its characters")
        code, out, _ = run("control", port, "--json")
        check("control json", all(b < 0x20 or b == 0x7f for b in out[-1:]) and
              not any(b < 0x20 for b in out[:-1]) and b"\\u001b" in out and b"\\u0000" in out, out[:200])

        code, r = json_case("longest", port)
        check("longest", r["device"]["description"] == "L" * LONGEST,
              "description of %s characters" % len(r["device"]["description"] or ""))

        code, r = json_case("oid128", port)
        oid = r["device"]["object_id"] or ""
        check("oid128", oid.count(".") == 127 and oid.endswith(".4294967295"), oid[:80])

        code, r = json_case("badid", port)
        d = r["device"]
        check("badid", d["description"] == "Hostile printer" and "WRONG" not in json.dumps(r), d)
        code, r = json_case("cutlist", port)
        check("a malformed reply under the request's id is dropped, the next one taken",
              code == 0 and r["device"]["description"] == "Hostile printer" and
              "WRONG" not in json.dumps(r), r)

        code, r = json_case("error", port)
        check("error", code == 4 and r["result"] == "error" and "genErr" in r["error"], r)

        code, r = json_case("report", port)
        check("report: a report where the response belongs is an error naming it, at once",
              code == 4 and r["result"] == "error" and r["error"] == "the agent sent a report" and
              r["device"]["description"] is None, r)

        code, out, _ = run("echo", port, "--json", "--timeout", "0.3", "--retries", "1")
        r = json.loads(out) if out else {}
        check("echo: the request sent back is no answer", code == 2 and
              r.get("result") == "no-response", (code, out))

        code, r = json_case("silent", port)
        check("silent", code == 2 and r["result"] == "no-response", r)

        code, r = json_case("tables", port)
        s = {row["index"]: row for row in r["supplies"]}
        check("tables: rows in the order of their indexes, those of two devices apart",
              [row["index"] for row in r["supplies"]] == ["1.1", "1.2", "2.1"], r["supplies"])
        check("tables", s.get("1.1", {}).get("level") == 10 and s.get("1.2", {}).get("level") == 50 and
              s.get("2.1", {}).get("level") == 30 and
              s.get("1.1", {}).get("max") == 20 and s.get("1.1", {}).get("percent") == 50, s)
        check("tables", s.get("1.1", {}).get("description") == "cell\x00with\x1bcontrol", s)

        code, r = json_case("short", port)
        check("short: a walk answered with OIDs that lie in no column ends with no rows",
              code == 0 and r["result"] == "ok" and r["supplies"] == [] and
              r["device"]["name"] == "evil-1", r)

        code, r = json_case("circle", port)
        s = r["supplies"]
        check("circle: a walk answered with the same row again ends at its second request, the "
              "row read once", code == 0 and r["result"] == "ok" and r["incomplete"] == [] and
              [(x["index"], x["description"], x["max"], x["level"]) for x in s] ==
              [("1.1", "round", 48, 49)] and agent.bulks.get("circle") == 2, (r, agent.bulks))

        code, whole = json_case("tables", port)
        code, r = json_case("smallget", port)
        check("smallget: scalars too many for the agent's messages are asked for in halves, each "
              "read once", code == 0 and r["result"] == "ok" and r["device"] == whole["device"]
              and r["supplies"] == whole["supplies"] and agent.gets[0] > 3
              and agent.gets[1:] == [-(-agent.gets[0] // 2)] + [3] * (len(agent.gets) - 2)
              and sum(agent.gets[2:]) == agent.gets[0], (r, agent.gets))

        del agent.gets[:]
        code, r = json_case("nosuchname", port)
        check("nosuchname: names refused as SNMPv1 would (noSuchName, genErr) are left unread and "
              "the rest asked again",
              code == 0 and r["result"] == "ok" and r["supplies"] == whole["supplies"]
              and r["device"] == dict(whole["device"], contact=None, location=None)
              and len(agent.gets) == 3 and agent.gets[0] == agent.gets[2] + 2, (r, agent.gets))

        del agent.gets[:]
        code, r = json_case("onebyone", port)
        check("onebyone: scalars asked one at a time, three of them refused (the first and the "
              "last too): each asked once, the refused ones left unread, no request made of none",
              code == 0 and r["result"] == "ok"
              and r["device"] == dict(whole["device"], description=None, contact=None,
                                      errors=None)
              and r["supplies"] == whole["supplies"] and agent.gets[0] > 1
              and agent.gets.count(1) == agent.gets[0] and 0 not in agent.gets,
              (code, r, agent.gets))

        code, r = json_case("denied", port)
        check("denied: an error the agent reports is the target's, by its name", code == 4
              and r["result"] == "error" and r["error"].startswith(
                  "the agent reported authorizationError"), r)

        code, r = json_case("toobig", port)
        s = {row["index"]: row for row in r["supplies"]}
        check("toobig: the walk asks again with half the repetitions down to one",
              r["result"] == "ok" and set(s) == {"1.1", "1.2", "2.1"}
              and agent.requests == [8, 4, 2],
              (r, agent.requests))
        agent.requests = []
        code, r = json_case("bulktoobig", port)
        check("bulktoobig: a walk too big at one repetition is the agent's error, asked no further",
              code == 4 and r["result"] == "error"
              and r["error"] == "the agent reported (tooBig) Response message would have been "
              "too large."
              and agent.requests == [8, 4, 2, 1], (r, agent.requests))
    finally:
        agent.stop()
    usm_cases()
    for failure in failures:
        print("FAIL:", failure)
    print("hostile replies%s: %d failed" % (" under valgrind" if MEMCHECK else "", len(failures)))
    return 1 if failures else 0


sys.exit(main())
