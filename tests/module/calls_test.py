#!/usr/bin/env python3
"""The module, the plugin and the exporter when a system call fails: each run against a small
agent is repeated with one call of its networking failing (a socket, an option, the epoll set, the
wake-up, a thread, a send, a receive, an accept...) or of its random source, the first, then the
second, and so on, as the system makes it fail: with its usual error, and, where a signal can
interrupt the call, with EINTR. The epoll waits also fail for good, from one call on, as a
program's own fault would make them (a descriptor gone bad), and so does the random source, as on
a kernel or in a sandbox without getrandom. An interrupted call changes nothing: the answer is the
normal one. Any other failure ends the program in time, by itself, with its normal answer (a call
that could be done without or tried again) or with the failure told under its own name: in the
target's report, in one line on stderr, in the plugin's UNKNOWN line. Never a crash, a hang, or a
local failure reported as the printer's silence. The exporter, once listening, answers each
request or closes its connection, and goes on. And a run leaves no more descriptors open at its
exit than a run without a failure. On a system without IPv6 the module reads its IPv4 targets;
started with its standard input or error closed, a program reads as with them.

Usage: calls_test.py SHIM MODULE PLUGIN [EXPORTER] (SHIM the preloaded library of fail_call.cpp)"""
import errno
import json
import os
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import failure_runs  # noqa: E402
from failure_runs import reports  # noqa: E402
from fleet_agent import FleetAgent  # noqa: E402
from hostile_usm_agent import HostileUsmAgent  # noqa: E402

SHIM, MODULE, PLUGIN = [os.path.abspath(p) for p in sys.argv[1:4]]
EXPORTER = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
failures = []
OPEN = os.path.join(os.environ.get("TMPDIR", "/tmp"), "oxd-calls-open-%d" % os.getpid())

# The error each call fails with as the system makes it fail (None: EINTR alone, an epoll wait's
# only error that is not a program's own); those a signal can interrupt fail with EINTR as well.
ERRORS = {
    "socket": errno.EMFILE, "bind": errno.EADDRINUSE, "listen": errno.EADDRINUSE,
    "accept": errno.EMFILE, "accept4": errno.EMFILE, "connect": errno.ECONNREFUSED,
    "setsockopt": errno.EPERM, "epoll_create1": errno.EMFILE, "epoll_ctl": errno.ENOSPC,
    "epoll_wait": None, "epoll_pwait": None, "eventfd": errno.EMFILE, "poll": errno.ENOMEM,
    "send": errno.ECONNRESET, "sendto": errno.ENOBUFS, "sendmsg": errno.ENOBUFS,
    "recv": errno.ECONNRESET, "recvfrom": errno.ECONNREFUSED, "recvmsg": errno.ECONNREFUSED,
    "recvmmsg": errno.ECONNREFUSED, "pthread_create": errno.EAGAIN, "ppoll": errno.ENOMEM,
    "getrandom": errno.ENOSYS,
}
INTERRUPTIBLE = {"accept", "accept4", "connect", "epoll_wait", "epoll_pwait", "poll", "ppoll",
                 "send", "sendto", "sendmsg", "recv", "recvfrom", "recvmsg", "recvmmsg",
                 "getrandom"}
# The exporter's steps while starting, as it names the one that failed.
STEPS = ["the engine could not start: cannot make the engine's sockets",
         "the engine could not start: cannot make its thread", "cannot listen on 127.0.0.1:0",
         "cannot wait for connections", "cannot start the thread that waits for connections",
         "cannot make the thread that takes connections"]
# The exporter's first threads, made before it listens: its engine's, the one that waits for
# parked connections and the one that takes connections.
START_THREADS = 3
MOST_CALLS = 12  # of each function, the first ones fail in turn (a fleet's calls repeat)
# The calls that also fail for good from one of these on, with their error: an engine that can no
# longer wait must end its targets, told why, and neither spin nor hang; one with no random source
# (a kernel or a sandbox without getrandom) makes its request ids otherwise and reads as before.
FOR_GOOD = {"epoll_wait": errno.EBADF, "epoll_pwait": errno.EBADF, "getrandom": errno.ENOSYS}
FOR_GOOD_FROM = (0, 1, 3)
ENGINE_WAIT = "cannot wait for the engine's sockets: "


def check(name, condition, detail=""):
    print(("PASS: " if condition else "FAIL: ") + name)
    if not condition:
        failures.append(name)
        print("   ", str(detail)[:3000])


def environment(community, failure):
    env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
    env.update(OXD_COMMUNITY=community, LD_PRELOAD=SHIM, OXD_OPEN_REPORT=OPEN)
    if failure is None:
        env["OXD_COUNT_CALLS"] = "1"
    else:
        env["OXD_FAIL_CALL"] = "%s:%s:%d" % failure
    return env


def counted(stderr):
    """The calls a run made by function, from the count the shim writes at exit."""
    line = stderr.decode().rsplit("calls:", 1)[1].split("\n", 1)[0]
    return {name: int(n) for name, n in (item.split("=") for item in line.split())}


def failures_of(counts):
    """Every failure a sweep plants: (function, call number, error number)."""
    planted = []
    for name, count in sorted(counts.items()):
        for at in range(min(count, MOST_CALLS)):
            if ERRORS[name] is not None:
                planted.append((name, at, ERRORS[name]))
            if name in INTERRUPTIBLE:
                planted.append((name, at, errno.EINTR))
        if name in FOR_GOOD:
            planted += [(name, "%d+" % at, FOR_GOOD[name]) for at in FOR_GOOD_FROM if at < count]
    return planted


def for_good(failure):
    return str(failure[1]).endswith("+")


def module_outcome(normal, done, error):
    """What is wrong with a module's run whose call failed with `error`, or None."""
    if done.stdout == normal.stdout or (done.returncode == 0 and
                                        reports(done.stdout) == reports(normal.stdout)):
        return None if done.returncode == normal.returncode else "exit %d" % done.returncode
    if error == errno.EINTR:
        return "interrupted, another answer"
    told = os.strerror(error)
    if done.returncode != 4:
        return "exit %d" % done.returncode
    err = done.stderr.decode(errors="replace")
    if err:
        # The engine's start fails the whole run (its sockets, its epoll set, its wake-up), and so
        # does a wait that fails, once every target has been reported.
        if done.stdout == b"" and err == "oxd_printer_module: cannot make the engine's " \
                "sockets: %s\n" % told:
            return None
        if err != "oxd_printer_module: %s%s\n" % (ENGINE_WAIT, told):
            return "stderr " + err
    got, good = reports(done.stdout), reports(normal.stdout)
    if len(got) != len(good):
        return "%d reports of %d" % (len(got), len(good))
    for a, b in zip(got, good):
        if a != b and not (a["result"] == "error" and told in a["error"]):
            return "report " + json.dumps(a)[:300]
    return None


def plugin_outcome(normal, done, error):
    out = done.stdout.decode(errors="replace")
    if done.stdout == normal.stdout and done.returncode == normal.returncode:
        return None
    if error != errno.EINTR and done.returncode == 3 and out.startswith("PRINTER UNKNOWN - ") and \
            out.count("\n") == 1 and os.strerror(error) in out and not done.stderr:
        return None
    return "exit %d: %r %r" % (done.returncode, out[:200], done.stderr[:200])


def left_open():
    """The descriptors the last run left open at its exit."""
    return failure_runs.count_at_exit(OPEN)


def run(program, args, community, failure=None, env=None, **popen):
    """A run within 20 s, its output captured unless `popen` says otherwise, and the descriptors it
    left open as `left`; None when it did not end in time. `env` in place of the shim's own."""
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    try:
        done = subprocess.run([program] + args, env=env or environment(community, failure),
                              timeout=20, **popen)
    except subprocess.TimeoutExpired:
        left_open()
        return None
    done.left = left_open()
    return done


def sweep(name, program, args, community, outcome):
    normal = run(program, args, community)
    counts = counted(normal.stderr)
    normal.stderr = normal.stderr.rsplit(b"calls:", 1)[0]
    planted = failures_of(counts)
    wrong = []
    for failure in planted:
        done = run(program, args, community, failure)
        if done is None:
            wrong.append((failure, "no end within 20 s"))
        elif done.returncode < 0:
            wrong.append((failure, "signal %d: %s" % (-done.returncode, done.stderr[-200:])))
        else:
            why = outcome(normal, done, failure[2])
            if why is None and (done.left is None or done.left > normal.left):
                why = "%s descriptors left open, %s without a failure" % (done.left, normal.left)
            if why is not None:
                wrong.append((failure, why))
    check("%s: each of %d calls failing in turn: answered or the failure told, no descriptor "
          "left open" % (name, len(planted)), len(planted) > 10 and not wrong, wrong[:10])
    check("%s: the epoll waits failing for good among them" % name,
          any(for_good(f) and f[0] in ("epoll_wait", "epoll_pwait") for f in planted), planted)


def exporter_sweep(target):
    probe = "/probe?target=" + target
    paths = [probe, probe, "/metrics", probe]
    code, err, normal = failure_runs.exporter_run(EXPORTER, environment("rows:3", None), paths)
    normal_open = left_open()
    up = lambda answer: answer[0] == 200 and "\nprinter_up 1\n" in answer[1]
    check("the exporter answers without a failure", code == 0 and normal is not None and
          all(up(normal[i]) for i in (0, 1, 3)) and normal[2][0] == 200, (code, err, normal))
    planted = failures_of(counted(err))
    wrong = []
    for failure in planted:
        # Two probes come after the four requests, each over a connection of its own: the
        # failure, of one call, may cost the request it hit its answer and its connection (where
        # the calls fall depends on timing: a request that comes before its connection is parked
        # is read at once), but not both.
        code, err, answers = failure_runs.exporter_run(EXPORTER, environment("rows:3", failure),
                                                       paths + [probe, probe], fresh=2)
        still_open = left_open()
        text = err.decode(errors="replace")
        told = os.strerror(failure[2])
        if code is None or code < 0:
            wrong.append((failure, code, text[-300:]))
        elif answers is None:
            # It did not start, and says which step failed and why.
            if failure[2] == errno.EINTR or code != 2 or not any(
                    text == "oxd_printer_exporter: %s: %s\n" % (step, told) for step in STEPS):
                wrong.append((failure, code, text[-300:]))
        elif failure[0] == "pthread_create" and failure[1] < START_THREADS:
            # Without one of the threads it starts with, it cannot serve: it must not start.
            wrong.append((failure, code, "started without one of its threads", text[-300:]))
        elif failure[0] in ("epoll_create1", "eventfd"):
            # Made only while starting (the engine's and the connections' epoll sets and
            # wake-ups): without one it must not start either.
            wrong.append((failure, code, "started without an epoll set or a wake-up", text[-300:]))
        elif failure[0] == "epoll_pwait" and for_good(failure):
            # The engine can no longer wait: every probe after it is answered at once, down.
            if code != 0 or any(a[0] != 200 for a in answers) or up(answers[4]) or up(answers[5]):
                wrong.append((failure, code, text[-300:], [(a[0], a[1][:80]) for a in answers]))
        elif code != 0 or any(a[0] not in (200, None) for a in answers) or \
                not (up(answers[4]) or up(answers[5])) or \
                (failure[2] == errno.EINTR and not all(a[0] == 200 for a in answers)):
            wrong.append((failure, code, text[-300:], [(a[0], a[1][:80]) for a in answers]))
        if code is not None and code >= 0 and (still_open is None or still_open > normal_open):
            wrong.append((failure, code, "%s descriptors left open, %s without a failure"
                           % (still_open, normal_open)))
    check("the exporter: each of %d calls failing in turn: it does not start and says why, or "
          "answers and goes on; no descriptor left open" % len(planted),
          len(planted) > 10 and not wrong, wrong[:8])


def exporter_without_any_wait(target):
    """The engine's epoll wait failing for good and ppoll refused as well, as it waits on its
    wake-up alone: each probe is still answered, at once and down, and the exporter neither spins
    nor holds up SIGTERM."""
    probe = "/probe?target=" + target
    env = environment("rows:3", None)
    del env["OXD_COUNT_CALLS"]
    env["OXD_FAIL_CALL"] = "epoll_pwait:0+:%d,ppoll:0+:%d" % (errno.EBADF, errno.ENOMEM)
    used = lambda: sum(getattr(resource.getrusage(resource.RUSAGE_CHILDREN), f)
                       for f in ("ru_utime", "ru_stime"))
    cpu, start = used(), time.time()
    code, err, answers = failure_runs.exporter_run(EXPORTER, env, [probe] * 4 + ["/metrics"])
    took, cpu = time.time() - start, used() - cpu
    left_open()
    check("the exporter whose engine can wait on nothing answers its probes at once, down, "
          "without spinning", code == 0 and answers is not None and len(answers) == 5
          and all(a[0] == 200 and "\nprinter_up 0\n" in a[1] for a in answers[:4])
          and answers[4][0] == 200 and took < 5 and cpu < took / 2,
          (code, err[-300:], answers, took, cpu))


def exporter_that_stops_listening():
    """An error of accept that the HTTP library does not retry ends its listening loop and closes
    its socket: the exporter then ends by itself, told why, rather than run on deaf."""
    env = environment("rows:3", None)
    del env["OXD_COUNT_CALLS"]
    env["OXD_FAIL_CALL"] = "accept:0:%d,accept4:0:%d" % (errno.ENOBUFS, errno.ENOBUFS)
    p = subprocess.Popen([EXPORTER, "--web.listen-address", "127.0.0.1:0"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, err = p.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        _, err = p.communicate()
    left_open()
    lines = err.decode(errors="replace").splitlines()
    check("the exporter whose listening loop ends by itself ends too, exit 2, told why",
          p.returncode == 2 and len(lines) == 2 and lines[0].startswith(
              "oxd_printer_exporter: listening on 127.0.0.1:") and
          lines[1] == "oxd_printer_exporter: cannot take connections: " +
          os.strerror(errno.ENOBUFS), (p.returncode, lines))


def module_without_ipv6(agent):
    """A system without IPv6 (its sockets refused, EAFNOSUPPORT, as where IPv6 is disabled at
    boot): the engine starts on IPv4 alone, reads its IPv4 targets, and ends each IPv6 one as an
    error naming why. The engine makes its IPv4 socket first, then its IPv6 one."""
    v4, v6 = "127.0.0.1:%d" % agent.port, "[::1]:%d" % agent.port
    done = run(MODULE, ["--json", v4, v6, v4], "rows:3", ("socket", 1, errno.EAFNOSUPPORT))
    got = None if done is None else [(r.get("target"), r.get("result"), r.get("error"))
                                     for r in reports(done.stdout)]
    check("without IPv6 the module reads its IPv4 targets and refuses its IPv6 ones, told why",
          done is not None and done.returncode == 4 and done.stderr == b"" and
          got == [(v4, "ok", None), (v6, "error", "cannot open a socket for this address family"),
                  (v4, "ok", None)], "no end within 20 s" if done is None else
          (done.returncode, got, done.stderr))


def started_with_descriptors_closed(agent):
    """Started with its standard input closed, or its standard error too, as a daemon may start
    it, a program's first descriptors (its engine's epoll set and wake-up) take their numbers, 0
    and 2: it reads as it does with them, and closes them as its own at its exit. Both runs are
    given /dev/null for input, whatever the test's own standard input is."""
    target = "127.0.0.1:%d" % agent.port
    env = environment("rows:3", None)
    del env["OXD_COUNT_CALLS"]
    for program, args in ((MODULE, ["--json", target, target]), (PLUGIN, ["-H", target])):
        normal = run(program, args, None, env=env, stdin=subprocess.DEVNULL)
        for closed in ((0,), (0, 2)):
            done = run(program, args, None, env=env, stdin=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL,
                       preexec_fn=lambda: [os.close(fd) for fd in closed])
            ended = normal is not None and done is not None
            same = ended and done.returncode == normal.returncode and (
                reports(done.stdout) == reports(normal.stdout) if program == MODULE
                else done.stdout == normal.stdout)
            check("%s started with descriptors %s closed reads as with them, and leaves them "
                  "closed" % (os.path.basename(program), closed),
                  same and normal.stdout != b"" and normal.left is not None and
                  done.left == normal.left - len(closed),
                  (done.returncode, done.stdout[-300:], normal.stdout[-300:], done.left,
                   normal.left) if ended else "no end within 20 s")


def main():
    agent = FleetAgent().start()
    usm = HostileUsmAgent("normal").start()
    try:
        target = "127.0.0.1:%d" % agent.port
        sweep("the module's JSON lines of two targets", MODULE, ["--json", target, target],
              "rows:3", module_outcome)
        sweep("the module over SNMPv3", MODULE,
              ["--json", "--usm", "--user", "evil", "--level", "noAuthNoPriv",
               "127.0.0.1:%d" % usm.port], "", module_outcome)
        sweep("the plugin", PLUGIN, ["-H", target], "rows:3", plugin_outcome)
        module_without_ipv6(agent)
        started_with_descriptors_closed(agent)
        if EXPORTER is not None:
            exporter_sweep(target)
            exporter_without_any_wait(target)
            exporter_that_stops_listening()
    finally:
        agent.stop()
        usm.stop()
    print("failing system calls: %d failed" % len(failures))
    return 1 if failures else 0


sys.exit(main())
