#!/usr/bin/env python3
"""The module, the plugin and the exporter running out of memory: each run against a small agent
is repeated with one allocation failing, the first, then the second, and so on to the last a whole
run makes (for the exporter, each of its start's and every tenth after). Whichever fails, the
program ends in time, by itself, with its normal answer (an allocation that could be done
without) or with running out of memory told: in a target's report, on stderr, or in the plugin's
status line. Never a crash, a hang, a report that passes for a good one with its values lost, or
another error; and it leaves no more blocks of the allocation functions behind at its exit than a
run without a failure does (none). The exporter, once listening, answers each request or closes
its connection, and goes on: a probe after the failure is answered whole. The C allocations that
the programs' own code makes (net-snmp's sessions, requests and users are made so), and each
request, variable and name that it asks net-snmp to make, fail in turn as well, for the module
over SNMPv3 and with a write.

Usage: memory_test.py SHIM MODULE PLUGIN [EXPORTER] (SHIM the preloaded library of fail_new.cpp)"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import failure_runs  # noqa: E402
from failure_runs import reports  # noqa: E402
from fleet_agent import FleetAgent  # noqa: E402
from hostile_usm_agent import HostileUsmAgent  # noqa: E402

SHIM, MODULE, PLUGIN = sys.argv[1:4]
EXPORTER = sys.argv[4] if len(sys.argv) > 4 else None
failures = []
LIVE = os.path.join(os.environ.get("TMPDIR", "/tmp"), "oxd-memory-live-%d" % os.getpid())


def check(name, condition, detail=""):
    print(("PASS: " if condition else "FAIL: ") + name)
    if not condition:
        failures.append(name)
        print("   ", str(detail)[:2000])


def environment(fail_at, c=False):
    """A run's environment: the C allocation `fail_at` failing with `c`, else the C++ one."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
    env.update(OXD_COMMUNITY="rows:3", LD_PRELOAD=SHIM, OXD_LIVE_REPORT=LIVE)
    if fail_at is None:
        env["OXD_COUNT_NEW"] = "1"
    else:
        env["OXD_FAIL_C_AT" if c else "OXD_FAIL_NEW_AT"] = str(fail_at)
    return env


def allocations(err, c=False):
    """The number of allocations a run made, from the shim's lines on its stderr."""
    return int(re.findall(rb"^%sallocations: (\d+)$" % (b"C " if c else b""), err, re.M)[-1])


def left_behind():
    """The blocks the last run never gave back."""
    return failure_runs.count_at_exit(LIVE)


def run(program, args, fail_at=None, c=False):
    env = environment(fail_at, c)
    try:
        done = subprocess.run([program] + args, env=env, capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        left_behind()
        return None
    done.left = left_behind()
    return done


def module_outcome(normal, done):
    """What is wrong with a run whose allocation failed, or None."""
    err = done.stderr.decode(errors="replace")
    if done.returncode == 0:
        return None if done.stdout == normal.stdout or reports(done.stdout) == \
            reports(normal.stdout) else "exit 0, another answer"
    if done.returncode != 4:
        return "exit %d" % done.returncode
    if err:
        return None if err.startswith("oxd_printer_module: out of memory") and \
            err.count("\n") == 1 else "stderr " + err
    # Each target is reported, good or with its error.
    good = reports(normal.stdout)
    got = reports(done.stdout) if done.stdout.strip() else []
    if len(got) != len(good):
        return "%d reports of %d" % (len(got), len(good))
    for a, b in zip(got, good):
        if a != b and not (a["result"] == "error" and a["error"] == "out of memory"):
            return "report " + json.dumps(a)[:300]
    return None if got != good else "exit 4 with every report good"


def unsent_outcome(normal, done):
    """As module_outcome; and a write whose request could not be made is told as not sent (a C
    allocation fails before a request goes out, never while one waits for its answer)."""
    why = module_outcome(normal, done)
    if why is not None or done.returncode != 4 or done.stderr:
        return why
    for a, b in zip(reports(done.stdout), reports(normal.stdout)):
        for w, v in zip(a["set"], b["set"]):
            if w != v and not w.get("error", "").startswith("not sent"):
                return "write " + json.dumps(w)
    return None


def table_outcome(normal, done):
    err = done.stderr.decode(errors="replace")
    if done.returncode == 0:
        return None if done.stdout == normal.stdout else "exit 0, another answer"
    if done.returncode != 4:
        return "exit %d" % done.returncode
    if err:
        return None if err.startswith("oxd_printer_module: out of memory") else "stderr " + err
    return None if b"out of memory" in done.stdout else "exit 4 without a reason"


def plugin_outcome(normal, done):
    out = done.stdout.decode(errors="replace")
    if done.stdout == normal.stdout and done.returncode == normal.returncode:
        return None
    if done.returncode == 3 and out.startswith("PRINTER UNKNOWN - ") and \
            out.count("\n") == 1 and "out of memory" in out and not done.stderr:
        return None
    return "exit %d: %r %r" % (done.returncode, out[:200], done.stderr[:200])


def sweep(name, program, args, outcome, c=False, least=100):
    normal = run(program, args)
    count = allocations(normal.stderr, c)
    wrong = []
    for at in range(count + 1):
        done = run(program, args, at, c)
        if done is None:
            wrong.append((at, "no end within 20 s"))
        elif done.returncode < 0:
            wrong.append((at, "signal %d: %s" % (-done.returncode, done.stderr[-200:])))
        else:
            why = outcome(normal, done)
            if why is None and (done.left is None or done.left > normal.left):
                why = "%s blocks left behind" % done.left
            if why is not None:
                wrong.append((at, why))
    check("%s: each of its %d %sallocations failing in turn: answered or out of memory told, "
          "nothing left behind" % (name, count, "C " if c else ""),
          count >= least and normal.left == 0 and not wrong, (normal.left, wrong[:10]))


def exporter_run(target, fail_at, requests=4):
    """The exporter probing `target` twice, answering /metrics and probing once more (of these, the
    first `requests`), with allocation `fail_at` failing. The last probe goes over a connection of
    its own, so that a failure while the others' connection is parked again spares it."""
    probe = "/probe?target=" + target
    return failure_runs.exporter_run(EXPORTER, environment(fail_at),
                                     [probe, probe, "/metrics", probe][:requests],
                                     fresh=1 if requests == 4 else 0)


def exporter_sweep(target):
    code, err, normal = exporter_run(target, None)
    normal_left = left_behind()
    count = allocations(err)
    # Allocations up to the last probe (less a few for the threads' order): a failure among them
    # leaves the last probe whole.
    _, err3, _ = exporter_run(target, None, requests=3)
    left_behind()
    before_last = allocations(err3) - 10
    # As many allocations as a run asked nothing makes (its start and its stop) each fail in turn:
    # the start's must each be done without or keep the exporter from starting.
    _, err0, _ = exporter_run(target, None, requests=0)
    left_behind()
    start = allocations(err0)
    # Whole: a scalar and the last row of a walked table are there, as the agent gives them.
    up = lambda answer: answer[0] == 200 and all(line in answer[1] for line in (
        "\nprinter_up 1\n", "\nprinter_pages_total 77\n", '\nprinter_supply_level{index="1.3",'))
    check("the exporter answers without a failure, and leaves nothing behind", code == 0 and
          normal is not None and all(up(normal[i]) for i in (0, 1, 3)) and normal[2][0] == 200
          and normal_left == 0, (code, err, normal, normal_left))
    wrong = []
    for at in sorted(set(range(start)) | set(range(0, count, 10))):
        code, err, answers = exporter_run(target, at)
        left = left_behind()
        text = err.decode(errors="replace")
        if code is None or code < 0:
            wrong.append((at, code, text[-300:]))
        elif answers is None:
            # It did not start, and says why: 1 for running out of memory itself, 2 for a step of
            # its start that could not be done for it (the engine, a thread).
            alone = re.fullmatch(r"oxd_printer_exporter: out of memory( for [^\n]+)?\n", text)
            step = re.fullmatch(r"oxd_printer_exporter: [^\n]+: out of memory\n", text)
            if not ((alone and code == 1) or (step and code == 2)):
                wrong.append((at, code, text[-300:]))
        elif code != 0 or any(a[0] not in (200, 500, None) for a in answers[:3]) or \
                (at < before_last and not up(answers[3])):
            wrong.append((at, code, text[-300:], [(a[0], a[1][:80]) for a in answers]))
        elif at < start and not any(a[2:] == (True,) for a in answers[:3]):
            # Started, it has every part it starts with: the thread that waits for connections
            # kept alive among them, without which each answer ends its connection (a failure
            # may end one, the one its request came over, and the next answer then comes over a
            # new one).
            wrong.append((at, code, "started without keeping connections alive",
                          [(a[0], a[1][:80]) + a[2:] for a in answers]))
        if code is not None and code >= 0 and (left is None or left > normal_left):
            wrong.append((at, code, "%s blocks left behind" % left))
    check("the exporter: each of the %d allocations of its start and every tenth of its %d "
          "failing: it does not start and says why, or answers and goes on; nothing left behind"
          % (start, count), 100 < start < count and not wrong, wrong[:6])


def main():
    agent = FleetAgent().start()
    try:
        target = "127.0.0.1:%d" % agent.port
        sweep("the module's JSON lines of two targets", MODULE, ["--json", target, target],
              module_outcome)
        sweep("the module's table", MODULE, [target], table_outcome)
        # A host name: its lookup's answer (the hosts file's) comes through the resolver's own
        # calls, which nothing may unwind through.
        sweep("the module's JSON line of a host name", MODULE,
              ["--json", "localhost:%d" % agent.port], module_outcome)
        sweep("the plugin", PLUGIN, ["-H", target], plugin_outcome)
        # The C allocations: a session's transport, a write's community, the requests of a
        # session's reads and their variables, and over SNMPv3 the discovery's request and the
        # engine's ID.
        writes = ["--json", "--set", "sysContact=x", "--set", "sysLocation=y", target]
        sweep("the module's two writes", MODULE, writes, module_outcome)
        sweep("the module's two writes", MODULE, writes, unsent_outcome, c=True, least=20)
        usm = HostileUsmAgent("normal").start()
        try:
            sweep("the module over SNMPv3", MODULE, ["--json", "--usm", "--user", "evil", "--level",
                                                     "noAuthNoPriv", "127.0.0.1:%d" % usm.port],
                  module_outcome, c=True, least=20)
        finally:
            usm.stop()
        if EXPORTER is not None:
            exporter_sweep(target)
    finally:
        agent.stop()
    print("running out of memory: %d failed" % len(failures))
    return 1 if failures else 0


sys.exit(main())
