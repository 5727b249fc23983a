"""The printer module's fleet engine against agents this test starts on loopback: replies taken only
from their target (its address and port, over IPv4 and IPv6), numbers beyond 32 bits, the row
bound, a target's request budget, a request at a datagram's bound, deadlines, timeouts and
retries, loss, streamed output in order, SIGINT and SIGTERM, output errors, ICMP errors that are no
refusal or come after their target ended, a burst of replies while the engine is stopped, a target
flooding its replies with others, many agents with inherited descriptors, and host names (a slow
resolver inside a network namespace of its own, where one can be made). Every agent and process
it starts is bounded in time and ended.
Usage: fleet_test.py MODULE [RESPONDER]"""
import errno
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_agent import FleetAgent, LossyProxy  # noqa: E402
from udp_agent import UdpAgent  # noqa: E402

MODULE = sys.argv[1]
RESPONDER = (sys.argv[2] or None) if len(sys.argv) > 2 and not sys.argv[2].startswith("--") else None
# The preloaded library of fail_call.cpp, when the build has it (a sanitizer's build does not).
FAIL_CALL = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--fail-call=")), None)
failures = []
SO_RCVBUFFORCE = 33  # not in Python's socket module


def check(name, condition, detail=""):
    print(("PASS: " if condition else "FAIL: ") + name, flush=True)
    if not condition:
        failures.append(name)
        print("   ", str(detail)[:2000], flush=True)


def environment(community):
    env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
    env["OXD_COMMUNITY"] = community
    return env


def run(community, *args, timeout=60, env=None, **popen):
    start = time.time()
    done = subprocess.run([MODULE, "--json", *args], env=env or environment(community),
                          capture_output=True, timeout=timeout, **popen)
    lines = [json.loads(l) for l in done.stdout.decode().splitlines() if l.strip()]
    return done.returncode, lines, done.stderr.decode(errors="replace"), time.time() - start


def supplies_percent(record):
    return [s["percent"] for s in record["supplies"]]


# One agent, one community each: what the engine must make of it.
CASES = [
    ("replies only from their target: forged ones from other addresses are dropped", "forged", [],
     lambda code, r, t: code == 0 and r["result"] == "ok" and "FORGED" not in json.dumps(r)
     and r["device"]["description"] == "Fleet printer" and len(r["supplies"]) == 3),
    ("an INTEGER beyond 32 bits is a wrong type; a percentage always within 0..100", "wide", [],
     lambda code, r, t: code == 0 and r["device"]["page_count"] is None
     and supplies_percent(r) == [100, 100, 0, None, 99]
     and r["supplies"][3]["level"] is None),
    ("the same through net-snmp's session, which a write makes", "wide", ["--set", "contact=x"],
     lambda code, r, t: r["device"]["page_count"] is None
     and supplies_percent(r) == [100, 100, 0, None, 99]
     and r["supplies"][3]["level"] is None and len(r["set"]) == 1),
    ("a table of 1024 rows comes back whole", "rows:1024", [],
     lambda code, r, t: code == 0 and len(r["supplies"]) == 1024 and r["incomplete"] == []),
    ("a table past the row bound is an error that names it, never a complete table", "rows:1500",
     [], lambda code, r, t: code == 4 and r["result"] == "error" and "supplies" in r["error"]
     and r["incomplete"] == ["supplies"] and r["supplies"] == [] and r["alerts"] == []
     and r["device"]["description"] == "Fleet printer"),
    ("two tables past the row bound: both named, neither shown", "tables:1100", [],
     lambda code, r, t: code == 4 and r["incomplete"] == ["supplies", "trays"]
     and r["supplies"] == [] and r["trays"] == []
     and r["error"] == "table cut at 1024 rows: supplies, trays"),
    ("a deadline ends a trickling target within a second of it, with what was read whole",
     "trickle:100", ["--deadline", "2"],
     lambda code, r, t: code == 4 and "deadline" in r["error"] and t < 3.0
     and "supplies" in r["incomplete"] and r["supplies"] == []
     and r["device"]["description"] == "Fleet printer"),
    ("timeout and retries bound a silent target, each retry waiting as long", "silent",
     ["--timeout", "0.3", "--retries", "2"],
     lambda code, r, t: code == 2 and r["result"] == "no-response" and 0.85 < t < 2.0),
]


def agent_cases(agent):
    target = "127.0.0.1:%d" % agent.port
    for name, community, args, expect in CASES:
        code, lines, err, took = run(community, *args, target)
        record = lines[0] if len(lines) == 1 else {}
        ok = False
        try:
            ok = len(lines) == 1 and expect(code, record, took)
        except (KeyError, IndexError, TypeError):
            pass
        check(name, ok, (code, took, err, json.dumps(record)[:1500]))


def budget_cases(agent):
    """An agent that answers a walk one row at a time: a target's requests are bounded (512),
    and a walk within the bound is read whole."""
    target = "127.0.0.1:%d" % agent.port
    code, lines, err, took = run("single:400", target)
    r = lines[0] if len(lines) == 1 else {}
    check("a walk of 400 rows, one a request, is read whole",
          code == 0 and len(r.get("supplies", [])) == 400 and r.get("incomplete") == [],
          (code, err, json.dumps(r)[:500]))
    code, lines, err, took = run("single:600", target)
    r = lines[0] if len(lines) == 1 else {}
    check("a target's 512th request is its last: its tables are cut, and said why",
          code == 4 and r.get("error") == "too many requests: the agent's tables do not end"
          and r.get("supplies") == [] and "supplies" in r.get("incomplete", [])
          and agent.requests.get("single:600") == 512,
          (code, agent.requests.get("single:600"), err, json.dumps(r)[:500]))
    # A write makes the target's requests go through net-snmp's session: the same bound, the
    # write counted.
    code, lines, err, took = run("single:601", "--set", "contact=x", target)
    r = lines[0] if len(lines) == 1 else {}
    check("the same through net-snmp's session, which a write makes",
          r.get("error") == "too many requests: the agent's tables do not end"
          and r.get("supplies") == [] and len(r.get("set", [])) == 1
          and agent.requests.get("single:601") == 512,
          (code, agent.requests.get("single:601"), err, json.dumps(r)[:500]))


def loss_cases(agent):
    proxy = LossyProxy(agent.port, 0.05).start()
    try:
        code, lines, err, took = run("rows:300", "127.0.0.1:%d" % proxy.port, timeout=120)
        r = lines[0] if lines else {}
        check("5 % loss each way: a 300-row walk completes with the default retries",
              code == 0 and len(r.get("supplies", [])) == 300 and proxy.dropped > 0,
              (code, took, proxy.dropped, err, json.dumps(r)[:300]))
    finally:
        proxy.stop()
    proxy = LossyProxy(agent.port, 0.6, seed=3).start()
    try:
        code, lines, err, took = run("rows:300", "--retries", "0", "--timeout", "0.2",
                                     "127.0.0.1:%d" % proxy.port)
        r = lines[0] if lines else {}
        check("a walk that gives up is never reported as a complete table",
              code == 2 and r["supplies"] == [] and "supplies" in r["incomplete"],
              (code, json.dumps(r)[:500]))
    finally:
        proxy.stop()


def stream_cases(agent):
    # One community a run: the slow agent is one of its own that trickles whatever it is asked.
    slow_agent = FleetAgent(case="trickle:100").start()
    try:
        fast, slow = "127.0.0.1:%d" % agent.port, "127.0.0.1:%d" % slow_agent.port
        env = environment("rows:3")
        start = time.time()
        process = subprocess.Popen([MODULE, "--json", "--deadline", "3", "--parallel", "4",
                                    fast, slow, fast, fast], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        arrivals = []
        for line in process.stdout:
            arrivals.append((time.time() - start, json.loads(line)))
        process.wait(30)
        check("the first target's line comes before a slow second one ends",
              len(arrivals) == 4 and arrivals[0][0] < 1.5 and arrivals[1][0] > 2.5,
              [(round(t, 2), r["target"], r["result"]) for t, r in arrivals])
        check("lines stay in the targets' order",
              [r["target"] for _, r in arrivals] == [fast, slow, fast, fast]
              and [r["result"] for _, r in arrivals] == ["ok", "error", "ok", "ok"], arrivals)

        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            targets = [fast, slow, slow, fast, fast, fast]
            process = subprocess.Popen([MODULE, "--json", "--parallel", "2", *targets], env=env,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            first = process.stdout.readline()
            time.sleep(1.2)  # the slow two have read their scalars and a row or two by then
            process.send_signal(sig)
            rest, err = process.communicate(timeout=20)
            lines = [json.loads(l) for l in (first + rest).decode().splitlines()]
            check("%s part-way: every target reported in order, the rest interrupted with "
                  "nothing of what they had read, exit %d" % (sig.name, status),
                  process.returncode == status and len(lines) == 6
                  and lines[0]["result"] == "ok"
                  and [l["target"] for l in lines] == targets
                  and all(l["error"] == "interrupted" and l["supplies"] == []
                          and set(l["device"].values()) == {None} for l in lines[1:]),
                  (process.returncode, err, lines))
            # Behind the two slow ones, three never began.
            check("%s part-way: a target that never began took no time" % sig.name,
                  all(l["duration_ms"] == 0 for l in lines[3:]),
                  [(l["time"], l["duration_ms"]) for l in lines])
        # A table read whole, another still walking: the interrupted target shows neither.
        process = subprocess.Popen([MODULE, "--json", "127.0.0.1:%d" % agent.port],
                                   env=environment("stall"), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        time.sleep(0.5)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=20)
        lines = [json.loads(l) for l in out.decode().splitlines()]
        check("a target interrupted after one of its tables was read whole reports only the "
              "reason", process.returncode == 143 and len(lines) == 1
              and lines[0]["error"] == "interrupted" and lines[0]["supplies"] == []
              and lines[0]["trays"] == [], (process.returncode, err, lines))
    finally:
        slow_agent.stop()


def flood_cases(agent):
    """A target that sends hundreds of datagrams that are not its reply before each reply holds up
    neither itself nor the targets beside it."""
    flood = FleetAgent(case="flood:400").start()
    try:
        targets = ["127.0.0.1:%d" % flood.port, "127.0.0.1:%d" % agent.port] * 2
        code, lines, err, took = run("rows:3", "--retries", "0", *targets)
        check("a target that floods each reply with 400 others: it and those beside it read whole",
              code == 0 and len(lines) == 4 and all(l["result"] == "ok" and
                                                    len(l["supplies"]) == 3 for l in lines)
              and took < 10, (code, took, err[-300:], [l.get("error") for l in lines]))
    finally:
        flood.stop()


def output_cases(agent):
    target = "127.0.0.1:%d" % agent.port
    # A short report fails when the output is flushed, one past the output's buffer (80 rows,
    # about 12 KB) when it is written; either is told with its error.
    for community, when in [("rows:3", "flushed"), ("rows:80", "written")]:
        with open("/dev/full", "w") as full:
            done = subprocess.run([MODULE, "--json", target], env=environment(community),
                                  stdout=full, stderr=subprocess.PIPE, timeout=30)
        check("output to a full device, failing as it is %s: its error and exit 4" % when,
              done.returncode == 4 and done.stderr ==
              b"oxd_printer_module: cannot write the output: No space left on device\n", done)
    pipeline = subprocess.run("%s --json %s | head -1" % (MODULE, " ".join([target] * 40)),
                              shell=True, env=environment("rows:3"), capture_output=True,
                              timeout=60)
    check("a closed pipe ends the run quietly", pipeline.stderr == b""
          and len(pipeline.stdout.splitlines()) == 1, pipeline)


def program_cases(agent):
    """The program around the engine: its version, usage and errors, the descriptor limit it
    raises, the parallel it keeps to, and a run that ends at its first output error."""
    import socket
    env = environment("rows:3")
    done = subprocess.run([MODULE, "--version"], env=env, capture_output=True, timeout=30)
    check("--version: the module's line with the library's and net-snmp's versions, exit 0",
          done.returncode == 0 and done.stdout.startswith(b"oxd_printer_module ")
          and b"oxmDevCommon" in done.stdout and b"net-snmp" in done.stdout
          and done.stdout.endswith(b")\n") and done.stderr == b"", done)
    done = subprocess.run([MODULE, "--help"], env=env, capture_output=True, timeout=30)
    check("--help: the usage on stdout, exit 0", done.returncode == 0
          and done.stdout.startswith(b"usage: oxd_printer_module") and done.stderr == b"", done)
    done = subprocess.run([MODULE, "--parallel", "0", "h"], env=env, capture_output=True,
                          timeout=30)
    check("bad usage: the reason and the usage on stderr, nothing on stdout, exit 1",
          done.returncode == 1 and done.stdout == b"" and
          done.stderr.startswith(b"oxd_printer_module: --parallel") and b"usage:" in done.stderr,
          done)

    # Silent agents: sockets that take requests and answer none.
    silent = []
    for _ in range(8):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        silent.append(s)
    quiet = ["127.0.0.1:%d" % s.getsockname()[1] for s in silent]
    try:
        # The soft descriptor limit is raised to the hard one.
        process = subprocess.Popen(["prlimit", "--nofile=200:4000", MODULE, "--json", "--timeout",
                                    "3", "--retries", "0", quiet[0]], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        limits = ""
        for _ in range(40):
            time.sleep(0.05)
            try:
                with open("/proc/%d/limits" % process.pid) as f:
                    limits = f.read()
            except OSError:
                break
            if "4000                 4000" in limits:
                break
        process.kill()
        process.communicate()
        check("the soft descriptor limit is raised to the hard one",
              any(l.startswith("Max open files") and l.split()[3:5] == ["4000", "4000"]
                  for l in limits.splitlines()), limits)
        # --parallel bounds the targets in flight: eight silent ones of 0.4 s each, two at once.
        for parallel, low, high in (("8", 0.3, 1.5), ("2", 1.2, 4.0)):
            code, lines, err, took = run("rows:3", "--parallel", parallel, "--timeout", "0.4",
                                         "--retries", "0", *quiet)
            check("--parallel %s over eight silent targets takes %.1f to %.1f s" % (
                parallel, low, high), code == 2 and len(lines) == 8 and low < took < high,
                (code, took, err))
        # A silent target gets its request once and then once a retry, a timeout apart.
        def drained(sock):
            got = []
            sock.settimeout(0)
            try:
                while True:
                    got.append(sock.recv(2048))
            except BlockingIOError:
                return got

        for retries, low, high in (("0", 0.25, 0.9), ("2", 0.85, 1.8)):
            drained(silent[0])
            code, lines, err, took = run("rows:3", "--timeout", "0.3", "--retries", retries, quiet[0])
            requests = drained(silent[0])
            check("--retries %s: a silent target's request sent %d time(s), in %.2f to %.1f s" % (
                retries, int(retries) + 1, low, high), code == 2 and len(requests) ==
                int(retries) + 1 and len(set(requests)) == 1 and low < took < high
                and lines[0]["error"] == "no response", (code, len(requests), took, lines))

        # The first output error ends the run: the silent targets after it are not waited for.
        with open("/dev/full", "w") as full:
            start = time.time()
            done = subprocess.run([MODULE, "--json", "--parallel", "1", "--timeout", "1",
                                   "--retries", "0", "127.0.0.1:%d" % agent.port] + quiet,
                                  env=env, stdout=full, stderr=subprocess.PIPE, timeout=30)
            took = time.time() - start
        check("a run ends at its first output error, without waiting for the targets after it",
              done.returncode == 4 and b"cannot write the output" in done.stderr and took < 1.5,
              (done, took))
    finally:
        for s in silent:
            s.close()


def closed_port_cases():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    code, lines, err, took = run("rows:3", "--timeout", "2", "127.0.0.1:%d" % port)
    check("a closed port is no response at once, from the port-unreachable of its own host",
          code == 2 and lines[0]["error"] == "no response: the port is closed" and took < 1.5,
          (code, took, lines))
    # The broadcast address, which a socket without SO_BROADCAST may not send to: an error of
    # this host's, whichever the first request is (SNMPv3's is the engine's discovery).
    usm = dict(environment("x"), OXD_AUTH_PASSWORD="auth-secret", OXD_PRIV_PASSWORD="priv-secret")
    for args, env, why in ((["--v2c"], None, "Permission denied"), (["--usm"], usm, "Failure in sendto")):
        code, lines, err, took = run("x", "--timeout", "2", *args, "255.255.255.255", env=env)
        check("%s: a request that cannot be sent is an error naming why, at once" % args[0],
              code == 4 and lines[0]["result"] == "error"
              and lines[0]["error"] == "cannot send: " + why and took < 1.5, (code, lines, err))


def request_id_length(datagram):
    """The encoded length of an SNMPv2c request's request-id: the INTEGER after the message's
    header, its version and its community, and the PDU's header."""
    at = 0

    def header():  # reads a TLV's tag and length, up to its value; returns the value's length
        nonlocal at
        at += 1
        first = datagram[at]
        at += 1
        if first < 0x80:
            return first
        count = first & 0x7F
        length = int.from_bytes(datagram[at:at + count], "big")
        at += count
        return length
    header()  # the message
    for _ in range(2):  # the version, the community
        length = header()
        at += length
    header()  # the PDU
    return header()  # the request-id


def request_bound_cases():
    """A request as long as a UDP datagram over IPv4 may be (65,507 bytes) is sent; one byte more
    is told too long before it goes (the community makes the length). A request's id is random,
    and its encoding 4 bytes long but for ids below 2**23 (one in 256), which make the request
    shorter: an attempt that met one is made again."""
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as quiet:
        quiet.bind(("127.0.0.1", 0))
        quiet.settimeout(0.1)
        target = "127.0.0.1:%d" % quiet.getsockname()[1]

        def sent(length):
            """The module's error, the length of the request it sent (0 for none) and the length
            of that request's id."""
            code, lines, err, _ = run("c" * length, "--timeout", "0.3", "--retries", "0", target)
            try:
                datagram = quiet.recv(70000)
                return lines[0]["error"], len(datagram), request_id_length(datagram)
            except (socket.timeout, IndexError):
                return (lines[0]["error"] if lines else err), 0, 0

        for attempt in range(8):
            _, size, id_length = sent(65000)
            # Every length of the message takes three bytes from here on; with an id of 4 bytes:
            fits = 65000 + 65507 - (size + 4 - id_length)
            outcomes = [sent(fits), sent(fits + 1)]
            if all(o[2] in (0, 4) for o in outcomes):
                break
    check("a request of 65,507 bytes is sent, one of 65,508 told too long",
          [o[:2] for o in outcomes] == [("no response", 65507),
                                        ("cannot send: the request is too long for a datagram", 0)],
          (attempt, outcomes))


def icmp_cases(agent):
    """ICMP errors about a request, sent over raw sockets: only a port unreachable from the target's
    own address ends it; one from another address may be forged, and a host or address unreachable
    is no refusal (the request may still be answered)."""
    try:
        socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP).close()
    except PermissionError:
        print("SKIP: ICMP errors (raw sockets need root)")
        return
    v6 = None
    try:
        v6 = FleetAgent("::1").start()
    except OSError:
        print("SKIP: ICMPv6 errors (no IPv6 loopback)")
    try:
        for agent_of, target in ((agent, "127.0.0.1:%d"), (v6, "[::1]:%d")):
            if agent_of is None:
                continue
            code, lines, err, took = run("refused", "--timeout", "3", target % agent_of.port)
            check("%s: a port unreachable from the target's address is a closed port, at once"
                  % target.split(":%")[0], code == 2 and took < 2
                  and lines[0]["error"] == "no response: the port is closed", (code, took, lines))
            code, lines, err, took = run("unreachable", "--timeout", "3", target % agent_of.port)
            check("%s: a forged port unreachable and a host unreachable end no target"
                  % target.split(":%")[0], code == 0 and lines[0]["result"] == "ok"
                  and len(lines[0]["supplies"]) == 3, (code, took, err, lines))
        # Port unreachables that come after their target was read and left the engine's routes,
        # while another target is still read.
        late, slow = FleetAgent(case="lateicmp").start(), FleetAgent(case="trickle:3").start()
        try:
            code, lines, err, took = run("rows:3", "127.0.0.1:%d" % late.port,
                                         "127.0.0.1:%d" % slow.port)
            check("a port unreachable about a target that has ended is dropped", code == 0
                  and [len(l["supplies"]) for l in lines] == [3, 3] and took > 1,
                  (code, took, err, lines))
        finally:
            late.stop()
            slow.stop()
    finally:
        if v6 is not None:
            v6.stop()


def name_cases(agent):
    code, lines, err, _ = run("rows:3", "localhost:%d" % agent.port)
    check("a host name resolves (the hosts file)", code == 0 and lines[0]["result"] == "ok",
          (code, err, lines))
    code, lines, err, _ = run("rows:3", "--usm", "--user", "u", "--level", "noAuthNoPriv",
                              "[::ffff:127.0.0.1]:%d" % agent.port)
    usm_sent = code == 2 and lines[0]["result"] == "no-response"  # the agent speaks v2c alone
    code, lines, err, _ = run("rows:3", "[::ffff:127.0.0.1]:%d" % agent.port, "::ffff:127.0.0.1")
    check("an IPv4-mapped IPv6 address is read over IPv4 (SNMPv2c and v3)", usm_sent and code == 2
          and [l["result"] for l in lines] == ["ok", "no-response"]
          and len(lines[0]["supplies"]) == 3, (usm_sent, code, err, lines))
    code, lines, err, _ = run("rows:3", "[fe80::5%%]:%d" % agent.port,
                              "[fe80::5%%0]:%d" % agent.port)
    check("a link-local address whose zone is empty or 0 names no interface", code == 4
          and [l["error"] for l in lines] == ["no such interface: ", "no such interface: 0"],
          (code, err, lines))
    # A zone of digits is an interface's index, read in decimal (a 9 is a digit), up to nine of
    # them (no interface has that index here, so the request cannot go); ten are no index.
    code, lines, err, _ = run("rows:3", "--timeout", "0.2", "--retries", "0",
                              "[fe80::5%%987654321]:%d" % agent.port,
                              "[fe80::5%%1234567890]:%d" % agent.port)
    check("a zone of nine digits is an interface's index, one of ten no interface", code == 4
          and len(lines) == 2 and lines[0]["error"].startswith("cannot send: ")
          and lines[1]["error"] == "no such interface: 1234567890", (code, err, lines))
    v6 = None
    try:
        v6 = FleetAgent("::1").start()
    except OSError:
        print("SKIP: IPv6 literal (no IPv6 loopback)")
    if v6 is not None:
        try:
            code, lines, err, _ = run("rows:3", "[::1]:%d" % v6.port)
            check("an IPv6 literal target", code == 0 and len(lines[0]["supplies"]) == 3,
                  (code, err, lines))
            code, lines, err, _ = run("forged", "[::1]:%d" % v6.port)
            check("over IPv6 too, a reply from another port of the target's address is dropped",
                  code == 0 and len(lines[0]["supplies"]) == 3
                  and "FORGED" not in json.dumps(lines), (code, err, lines))
        finally:
            v6.stop()


class BurstAgent(FleetAgent):
    """Holds the first reply of each of `count` requests, then sends them all at once while the
    program `pid` is stopped, so that every one must wait in its socket's receive buffer; answers
    at once after that."""

    def __init__(self, count):
        super().__init__()
        # Room for every request of the burst, as the engine's own socket has for the replies.
        self.socket.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE if os.geteuid() == 0
                               else socket.SO_RCVBUF, 16 << 20)
        self.count = count
        self.held = []
        self.pid = None
        self.sent = False

    def reply(self, packet, peer):
        if self.sent:
            return super().reply(packet, peer)
        self.held.append((packet, peer))
        if len(self.held) < self.count:
            return
        os.kill(self.pid, signal.SIGSTOP)
        for _ in range(500):  # up to 5 s for the kernel to stop it
            with open("/proc/%d/stat" % self.pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "T":
                    break
            time.sleep(0.01)
        for packet, peer in self.held:
            self.socket.sendto(packet, peer)
        self.sent = True
        time.sleep(0.2)  # for loopback to hand the last ones over
        os.kill(self.pid, signal.SIGCONT)


def burst_cases():
    """A burst of replies the engine cannot read as they come (stopped, as a loaded machine or a
    slow output would stop it) waits in its socket's buffer, which grows with --parallel: none is
    lost, even with no retry."""
    count = 2000
    if os.geteuid() != 0:
        with open("/proc/sys/net/core/rmem_max") as f:
            if int(f.read()) < count * 4096:
                print("SKIP: a burst of %d replies (the receive buffer is capped below them and "
                      "this is not root)" % count)
                return
    agent = BurstAgent(count).start()
    try:
        target = "127.0.0.1:%d" % agent.port
        p = subprocess.Popen([MODULE, "--json", "--parallel", str(count), "--retries", "0",
                              "--timeout", "20"] + [target] * count, env=environment("rows:1"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        agent.pid = p.pid
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        lines = [json.loads(l) for l in out.decode().splitlines() if l.strip()]
        read = sum(1 for l in lines if l["result"] == "ok" and len(l["supplies"]) == 1)
        check("a burst of %d replies while the engine is stopped: none lost, with no retry"
              % count, agent.sent and p.returncode == 0 and read == count,
              (p.returncode, agent.sent, read, err[-500:]))
    finally:
        agent.stop()


class SlowResolver(UdpAgent):
    """A DNS server on 127.0.0.1:53 of a namespace of the test's own: printer.test is 127.0.0.1,
    printer6.test ::1 alone, both.test both, two.test 127.0.0.1 and then 127.0.0.2; lost.test is
    127.0.0.1, its first query of each type dropped; slow-N.test is told not to exist only after
    3 s, any other name at once."""

    A = {"printer.test": [bytes([127, 0, 0, 1])], "both.test": [bytes([127, 0, 0, 1])],
         "two.test": [bytes([127, 0, 0, 1]), bytes([127, 0, 0, 2])],
         "lost.test": [bytes([127, 0, 0, 1])]}
    AAAA = {"printer6.test": [bytes(15) + b"\x01"], "both.test": [bytes(15) + b"\x01"]}

    name = "slow resolver"

    def __init__(self):
        super().__init__("127.0.0.1", 53)
        self.dropped = set()
        self.start()

    def answer(self, query, peer):
        import threading
        end = 12
        labels = []
        while end < len(query) and query[end] != 0:
            labels.append(query[end + 1:end + 1 + query[end]].decode(errors="replace"))
            end += 1 + query[end]
        question = query[12:end + 5]
        qtype = int.from_bytes(query[end + 1:end + 3], "big")
        name = ".".join(labels).lower()
        if name == "lost.test" and qtype not in self.dropped:
            self.dropped.add(qtype)
            return
        records, rcode = [], 3
        if name in self.A or name in self.AAAA:
            rcode = 0  # a name with no address of the asked type has no answer
            if qtype == 1 and name in self.A:
                records = [b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + a
                           for a in self.A[name]]
            if qtype == 28 and name in self.AAAA:
                records = [b"\xc0\x0c\x00\x1c\x00\x01\x00\x00\x00\x3c\x00\x10" + a
                           for a in self.AAAA[name]]
        header = query[:2] + bytes([0x81, 0x80 | rcode]) + b"\x00\x01" + \
            len(records).to_bytes(2, "big") + b"\x00\x00\x00\x00"
        reply = header + question + b"".join(records)
        if name.startswith("slow-"):
            threading.Timer(3.0, self.socket.sendto, (reply, peer)).start()
        else:
            self.socket.sendto(reply, peer)


def link_local_cases():
    """Inside the namespace: one link-local address on the two ends of a veth pair, an agent
    bound on each link at the same port; each target names its link (its zone)."""
    import socket
    made = subprocess.run("ip link add oxd0 type veth peer name oxd1 && ip link set oxd0 up && "
                          "ip link set oxd1 up && ip -6 addr add fe80::5/64 dev oxd0 nodad && "
                          "ip -6 addr add fe80::5/64 dev oxd1 nodad", shell=True,
                          capture_output=True)
    if made.returncode != 0:
        print("SKIP: link-local targets (no veth pair here: %s)" % made.stderr.decode().strip())
        return
    links = [socket.if_nametoindex(name) for name in ("oxd0", "oxd1")]
    first = FleetAgent("fe80::5", "rows:2", scope=links[0]).start()
    second = FleetAgent("fe80::5", "rows:4", port=first.port, scope=links[1]).start()
    try:
        targets = ["[fe80::5%%oxd0]:%d" % first.port, "[fe80::5%%oxd1]:%d" % first.port,
                   "[fe80::5%%%d]:%d" % (links[1], first.port), "fe80::5%oxd1",
                   "[fe80::5%%nosuch]:%d" % first.port]
        code, lines, err, took = run("rows:3", "--timeout", "0.3", "--retries", "0", *targets)
        # Without the port, the agent's port 161 is closed: the link answers so.
        check("a link-local address is read over the link its zone names, by name or index",
              code == 2 and [len(l["supplies"]) for l in lines[:3]] == [2, 4, 4]
              and lines[3]["result"] == "no-response"
              and lines[4]["error"] == "no such interface: nosuch",
              (code, err, [(l["target"], l.get("error"), len(l["supplies"])) for l in lines]))
        # The other link answering a request sent over the first, from the same address and port
        # and with the request's id: not the target's reply.
        relay = UdpAgent("fe80::5", scope=links[0])
        other = FleetAgent("fe80::5", "rows:4", port=relay.port, scope=links[1])
        relay.answer = lambda data, peer: other.answer(data, (peer[0], peer[1], 0, links[1]))
        relay.start()
        try:
            code, lines, err, took = run("rows:3", "--timeout", "0.3", "--retries", "0",
                                         "[fe80::5%%oxd0]:%d" % relay.port)
        finally:
            relay.stop()
            other.stop()
        check("a reply from the same address and port over another link is not the target's",
              code == 2 and lines[0]["result"] == "no-response", (code, err, lines))
    finally:
        first.stop()
        second.stop()


def forged_v6_cases():
    """Inside the namespace: a second IPv6 address on its loopback, forging replies to a target on
    ::1 with the right request id and the target's port."""
    made = subprocess.run(["ip", "-6", "addr", "add", "fd00::2/128", "dev", "lo", "nodad"],
                          capture_output=True)
    if made.returncode != 0:
        print("SKIP: forged IPv6 replies (%s)" % made.stderr.decode().strip())
        return
    agent = FleetAgent("::1", "forged", forgers=["fd00::2"]).start()
    try:
        code, lines, err, took = run("forged", "[::1]:%d" % agent.port)
        check("a reply from another IPv6 address, from the target's own port, is dropped",
              code == 0 and len(lines[0]["supplies"]) == 3 and "FORGED" not in json.dumps(lines),
              (code, err, lines))
    finally:
        agent.stop()


def resolver_cases_inside():
    """Runs inside `unshare -nm`: loopback up, /etc/resolv.conf naming the slow resolver."""
    import socket
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="oxd-resolver-")
    conf = os.path.join(work, "resolv.conf")
    with open(conf, "w") as f:
        f.write("nameserver 127.0.0.1\noptions timeout:5 attempts:1\n")
    subprocess.run(["mount", "--bind", conf, "/etc/resolv.conf"], check=True)
    resolver = SlowResolver()
    agent = FleetAgent().start()
    try:
        names = ["slow-%d.test:%d" % (i, agent.port) for i in range(1, 6)]
        code, lines, err, took = run("rows:3", "--parallel", "5", *names)
        check("five names that each take 3 s to fail cost under 5 s in all", took < 5.0
              and code == 4 and len(lines) == 5
              and [l["error"] for l in lines] == ["cannot resolve slow-%d.test: Domain name not "
                                                  "found" % i for i in range(1, 6)],
              (took, code, lines))
        code, lines, err, took = run("rows:3", "--deadline", "1", names[0])
        check("a deadline that passes while the name is looked up says so", code == 4
              and lines[0]["error"] == "deadline of 1 s passed while resolving slow-1.test"
              and took < 2.5, (took, code, lines))
        code, lines, err, took = run("rows:3", "printer.test:%d" % agent.port, names[0])
        check("a name that resolves is read beside one that does not, whose tables are all "
              "named incomplete", code == 4
              and lines[0]["result"] == "ok" and len(lines[0]["supplies"]) == 3
              and lines[0]["incomplete"] == [] and "resolve" in lines[1]["error"]
              and lines[1]["incomplete"] == ["supplies", "trays", "alerts"], lines)
        code, lines, err, took = run("rows:3", "--deadline", "20", "lost.test:%d" % agent.port)
        check("a lost query for a name is sent again (after the resolver's 5 s)", code == 0
              and len(lines[0]["supplies"]) == 3 and 4 < took < 15, (took, code, lines))
        quiet = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        quiet.bind(("127.0.0.1", 0))
        code, lines, err, took = run("rows:3", "--timeout", "0.3", "--retries", "0",
                                     "printer.test:%d" % quiet.getsockname()[1])
        quiet.close()
        check("a resolved name whose agent is silent gets its timeout", code == 2
              and lines[0]["error"] == "no response" and took < 2, (took, code, lines))
        # The address the engine sends to: IPv4 where a name has both (nothing listens on ::1
        # here), and IPv6 for a name that has only that.
        code, lines, err, took = run("rows:3", "--timeout", "0.5", "both.test:%d" % agent.port)
        check("a name with both families is read over IPv4", code == 0
              and len(lines[0]["supplies"]) == 3, (code, lines))
        # Nothing listens on 127.0.0.2.
        code, lines, err, took = run("rows:3", "--timeout", "0.5", "two.test:%d" % agent.port)
        check("a name with two IPv4 addresses is read at its first", code == 0
              and len(lines[0]["supplies"]) == 3, (code, lines))
        try:
            v6 = FleetAgent("::1").start()
        except OSError:
            v6 = None
            print("SKIP: a name with only an IPv6 address (no IPv6 loopback)")
        if v6 is not None:
            try:
                code, lines, err, took = run("rows:3", "printer6.test:%d" % v6.port)
                check("a name with only an IPv6 address is read over IPv6", code == 0
                      and len(lines[0]["supplies"]) == 3, (code, err, lines))
            finally:
                v6.stop()
            forged_v6_cases()
        if FAIL_CALL is not None:
            # The epoll set refusing the resolver's socket (the calls after the engine's own
            # three, one of them the resolver's): the name ends at once, told why, the address
            # after it is read, and so is a name after that, looked up anew.
            told = "cannot resolve printer.test: cannot wait for the resolver's socket: No " \
                   "space left on device"
            outcomes = []
            for at in range(3, 7):
                env = dict(environment("rows:3"), LD_PRELOAD=FAIL_CALL,
                           OXD_FAIL_CALL="epoll_ctl:%d:%d" % (at, errno.ENOSPC))
                code, lines, err, took = run("rows:3", "--parallel", "1",
                                             "printer.test:%d" % agent.port,
                                             "127.0.0.1:%d" % agent.port,
                                             "both.test:%d" % agent.port, env=env)
                refused = code == 4 and len(lines) == 3 and lines[0]["error"] == told and \
                    [l["result"] for l in lines[1:]] == ["ok", "ok"]
                normal = code == 0 and len(lines) == 3
                outcomes.append((refused, normal, took, code, lines[:1], err))
            check("a resolver socket the epoll set refuses ends its name at once, told why",
                  any(o[0] for o in outcomes) and all((o[0] or o[1]) and o[2] < 3 for o in outcomes),
                  outcomes)
        link_local_cases()
        code, lines, err, took = run("rows:3", "--set", "contact=x", "nx.test:%d" % agent.port)
        check("a write to a name that does not resolve is reported as not sent", code == 4
              and lines[0]["set"] == [{"name": "contact", "result": "error",
                                       "error": "not sent: the target failed first"}], lines)
    finally:
        agent.stop()
        resolver.stop()
    return 1 if failures else 0


def resolver_cases():
    if os.geteuid() != 0 or subprocess.run(["unshare", "-nm", "true"]).returncode != 0:
        print("SKIP: a slow resolver (needs a network namespace: run as root)")
        return
    done = subprocess.run(["unshare", "-nm", sys.executable, os.path.abspath(__file__), MODULE,
                           "--resolver-inside"] + (["--fail-call=" + FAIL_CALL] if FAIL_CALL else []),
                          capture_output=True, timeout=120)
    sys.stdout.write(done.stdout.decode(errors="replace"))
    check("the resolver cases in their own namespace", done.returncode == 0,
          done.stderr.decode(errors="replace")[-2000:])


def many_cases():
    if RESPONDER is None:
        print("SKIP: many agents (no responder given)")
        return
    work = tempfile.mkdtemp(prefix="oxd-fleet-")
    recording = os.path.join(work, "printer.snmprec")
    with open(recording, "w") as f:
        f.write("1.3.6.1.2.1.1.1.0|4|Many printer\n1.3.6.1.2.1.1.5.0|4|many\n")
        f.write("1.3.6.1.2.1.43.11.1.1.6.1.1|4|Black toner\n1.3.6.1.2.1.43.11.1.1.8.1.1|2|100\n")
        f.write("1.3.6.1.2.1.43.11.1.1.9.1.1|2|42\n")
    for count, parallel, inherited in ((1000, 1000, 200), (4000, 4000, 0)):
        ports = os.path.join(work, "ports-%d" % count)
        responder = subprocess.Popen([RESPONDER, "--recording", recording, "--address", "127.0.0.1",
                                      "--ports", str(count), "--port-file", ports,
                                      "--lifetime", "120"], stdout=subprocess.PIPE)
        try:
            responder.stdout.readline()  # ready
            with open(ports) as f:
                targets = ["127.0.0.1:%s" % p.strip() for p in f if p.strip()]
            held = [os.open("/dev/null", os.O_RDONLY) for _ in range(inherited)]
            try:
                code, lines, err, took = run("public", "--parallel", str(parallel), *targets,
                                             timeout=120, pass_fds=held)
            finally:
                for fd in held:
                    os.close(fd)
            right = sum(1 for l, t in zip(lines, targets) if l["target"] == t
                        and l["result"] == "ok" and l["supplies"][0]["percent"] == 42)
            check("%d agents, --parallel %d, %d inherited descriptors: every line right"
                  % (count, parallel, inherited), code == 0 and right == count,
                  (code, right, took, err[:500]))
        finally:
            responder.kill()
            responder.wait()


def main():
    if "--resolver-inside" in sys.argv:
        return resolver_cases_inside()
    agent = FleetAgent().start()
    try:
        agent_cases(agent)
        budget_cases(agent)
        loss_cases(agent)
        stream_cases(agent)
        flood_cases(agent)
        output_cases(agent)
        program_cases(agent)
        closed_port_cases()
        request_bound_cases()
        icmp_cases(agent)
        name_cases(agent)
    finally:
        agent.stop()
    burst_cases()
    resolver_cases()
    many_cases()
    print("fleet engine: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
