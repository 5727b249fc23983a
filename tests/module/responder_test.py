"""oxd_responder, which the fleet tests and benchmarks stand on: its answers to GET, GETNEXT and
GETBULK as RFC 3416 gives them, the size bound, malformed requests dropped (and counted), the
community, seeded loss, delay, the port file, the lifetime and its refusal of a bad recording.
Requests are made with pysnmp; no case waits for a timeout to learn that nothing came, since the
responder answers in the order it reads and counts what it drops.
Usage: responder_test.py RESPONDER"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

from pyasn1.codec.ber import decoder, encoder
from pysnmp.proto import api

V2C = api.protoModules[api.protoVersion2c]
RESPONDER = sys.argv[1]
RECORDING = """# a comment line
1.3.6.1.2.1.1.1.0|4|Test printer
1.3.6.1.2.1.1.3.0|67|8640000
1.3.6.1.2.1.1.5.0|4|test|name
1.3.6.1.2.1.43.10.2.1.4.1.1|65|4294967295
1.3.6.1.2.1.43.11.1.1.6.1.1|4x|546f6e6572e9
1.3.6.1.2.1.43.11.1.1.6.1.2|4|Drum
1.3.6.1.2.1.43.11.1.1.9.1.1|2|-3
1.3.6.1.2.1.43.11.1.1.9.1.2|2|-2
1.3.6.1.2.1.4.20.1.1.10.0.0.1|64|10.0.0.1
1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.99999.1
1.3.6.1.2.1.31.1.1.1.6.1|70|18446744073709551615
1.3.6.1.2.1.25.3.2.1.6.1|65|42
"""
failures = []


def check(name, condition, detail=""):
    print(("PASS: " if condition else "FAIL: ") + name)
    if not condition:
        failures.append("%s: %s" % (name, str(detail)[:600]))


class Responder:
    def __init__(self, work, *options, ports=2):
        self.port_file = os.path.join(work, "ports-%d" % time.monotonic_ns())
        self.log = self.port_file + ".log"
        self.process = subprocess.Popen(
            [RESPONDER, "--recording", os.path.join(work, "r.snmprec"), "--ports", str(ports),
             "--port-file", self.port_file, "--lifetime", "60", *options],
            stdout=subprocess.PIPE, stderr=open(self.log, "w"))
        self.ready = self.process.stdout.readline().decode()
        with open(self.port_file) as f:
            self.ports = [int(p) for p in f.read().split()]
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.settimeout(5)

    def counters(self):
        """The responder's counters, which it writes on SIGUSR1."""
        before = open(self.log).read().count("\n")
        self.process.send_signal(signal.SIGUSR1)
        pattern = re.compile(r"oxd_responder: (\d+) requests, (\d+) answered, (\d+) malformed, (\d+) "
                             r"wrong community, (\d+) requests and (\d+) replies dropped, (\d+) too big, "
                             r"(\d+) not sent\n")
        for _ in range(500):
            text = open(self.log).read()
            if text.count("\n") > before:
                n = [int(x) for x in pattern.findall(text)[-1]]
                return {"requests": n[0], "answered": n[1], "malformed": n[2], "wrong community": n[3],
                        "dropped": n[4:6], "too big": n[6], "not sent": n[7]}
            time.sleep(0.01)
        raise AssertionError("no counters")

    def send(self, data, port=0):
        self.socket.sendto(data, ("127.0.0.1", self.ports[port]))

    def receive(self, port=0):
        data, peer = self.socket.recvfrom(70000)
        assert peer[1] == self.ports[port], "the reply comes from the port asked"
        return data

    def ask(self, data, port=0):
        self.send(data, port)
        return decode(self.receive(port))

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.socket.close()


def oid(text):
    return tuple(int(x) for x in text.split("."))


def request(kind, names, community=b"public", request_id=1000, non_repeaters=0, repetitions=10):
    if kind == "bulk":
        pdu = V2C.GetBulkRequestPDU()
        V2C.apiBulkPDU.setDefaults(pdu)
        V2C.apiBulkPDU.setNonRepeaters(pdu, non_repeaters)
        V2C.apiBulkPDU.setMaxRepetitions(pdu, repetitions)
    else:
        pdu = {"get": V2C.GetRequestPDU, "next": V2C.GetNextRequestPDU, "set": V2C.SetRequestPDU}[kind]()
        V2C.apiPDU.setDefaults(pdu)
    V2C.apiPDU.setRequestID(pdu, request_id)
    value = V2C.OctetString(b"x") if kind == "set" else V2C.Null("")
    V2C.apiPDU.setVarBinds(pdu, [(oid(n), value) for n in names])
    message = V2C.Message()
    V2C.apiMessage.setDefaults(message)
    V2C.apiMessage.setCommunity(message, community)
    V2C.apiMessage.setPDU(message, pdu)
    return encoder.encode(message)


def decode(data):
    message, rest = decoder.decode(data, asn1Spec=V2C.Message())
    assert not rest
    pdu = V2C.apiMessage.getPDU(message)
    binds = [(str(o), v.__class__.__name__, v.prettyPrint()) for o, v in V2C.apiPDU.getVarBinds(pdu)]
    return {"community": bytes(V2C.apiMessage.getCommunity(message)),
            "id": int(V2C.apiPDU.getRequestID(pdu)), "status": int(V2C.apiPDU.getErrorStatus(pdu)),
            "index": int(V2C.apiPDU.getErrorIndex(pdu)), "binds": binds, "size": len(data)}


SYS_DESCR, SYS_NAME = "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.5.0"
LEVEL = "1.3.6.1.2.1.43.11.1.1.9"
LAST = "1.3.6.1.2.1.43.11.1.1.9.1.2"

# (name, request, expected variables as (OID, type) or (OID, type, value))
ANSWERS = [
    ("get of recorded values of every tag",
     request("get", [SYS_DESCR, SYS_NAME, "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.43.10.2.1.4.1.1",
                     "1.3.6.1.2.1.43.11.1.1.6.1.1", "1.3.6.1.2.1.43.11.1.1.9.1.1",
                     "1.3.6.1.2.1.4.20.1.1.10.0.0.1", "1.3.6.1.2.1.1.2.0",
                     "1.3.6.1.2.1.31.1.1.1.6.1"]),
     [(SYS_DESCR, "OctetString", "Test printer"), (SYS_NAME, "OctetString", "test|name"),
      ("1.3.6.1.2.1.1.3.0", "TimeTicks", "8640000"),
      ("1.3.6.1.2.1.43.10.2.1.4.1.1", "Counter32", "4294967295"),
      ("1.3.6.1.2.1.43.11.1.1.6.1.1", "OctetString", "0x546f6e6572e9"),
      ("1.3.6.1.2.1.43.11.1.1.9.1.1", "Integer", "-3"),
      ("1.3.6.1.2.1.4.20.1.1.10.0.0.1", "IpAddress", "10.0.0.1"),
      ("1.3.6.1.2.1.1.2.0", "ObjectIdentifier", "1.3.6.1.4.1.99999.1"),
      ("1.3.6.1.2.1.31.1.1.1.6.1", "Counter64", "18446744073709551615")]),
    ("get of a missing instance and of a missing object",
     request("get", ["1.3.6.1.2.1.1.1.1", "1.3.6.1.2.1.1.99.0", "1.3.6.1.9.9.0"]),
     [("1.3.6.1.2.1.1.1.1", "NoSuchInstance"), ("1.3.6.1.2.1.1.99.0", "NoSuchObject"),
      ("1.3.6.1.9.9.0", "NoSuchObject")]),
    ("getnext from before the first, between two and past the last",
     request("next", ["0.0", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.43.11.1.1.9.1.2"]),
     [(SYS_DESCR, "OctetString"), ("1.3.6.1.2.1.1.2.0", "ObjectIdentifier"),
      (SYS_DESCR, "OctetString"), (LAST, "EndOfMibView")]),
    ("getbulk: non-repeaters first, then the repeaters round by round until all are past the end",
     request("bulk", [SYS_NAME, LAST, LEVEL], non_repeaters=1, repetitions=5),
     [("1.3.6.1.2.1.4.20.1.1.10.0.0.1", "IpAddress"), (LAST, "EndOfMibView"),
      ("1.3.6.1.2.1.43.11.1.1.9.1.1", "Integer"), (LAST, "EndOfMibView"),
      (LAST, "Integer", "-2"), (LAST, "EndOfMibView"), (LAST, "EndOfMibView")]),
    ("getbulk with more non-repeaters than variables",
     request("bulk", ["0.0", SYS_DESCR], non_repeaters=9, repetitions=9),
     [(SYS_DESCR, "OctetString"), ("1.3.6.1.2.1.1.2.0", "ObjectIdentifier")]),
    ("getbulk with no repetitions", request("bulk", ["0.0"], repetitions=0), []),
    ("getbulk with negative non-repeaters and repetitions",
     request("bulk", ["0.0"], repetitions=0).replace(b"\x02\x01\x00\x02\x01\x00\x30",
                                                     b"\x02\x01\xff\x02\x01\xff\x30"), []),
]


def answer_cases(responder):
    for name, data, expected in ANSWERS:
        got = responder.ask(data)
        binds = [b[:len(e)] for b, e in zip(got["binds"], expected)]
        check(name, got["status"] == 0 and len(got["binds"]) == len(expected) and binds == expected,
              got["binds"])
    for request_id in (-2147483648, -1, 0, 127, 128, 2147483647):
        got = responder.ask(request(("get"), [SYS_DESCR], request_id=request_id))
        check("request id %d echoed" % request_id, got["id"] == request_id, got)
    got = responder.ask(request("get", [SYS_DESCR], community=b"other \x00 community"))
    check("any community answered with its own", got["community"] == b"other \x00 community", got)
    got = responder.ask(request("set", [SYS_NAME]))
    check("a set is notWritable at its first variable", (got["status"], got["index"]) == (17, 1), got)
    got = responder.ask(request("bulk", ["0.0"], repetitions=100000))
    check("a whole walk in one getbulk ends with endOfMibView",
          len(got["binds"]) == 13 and got["binds"][-1][1] == "EndOfMibView", got["binds"][-2:])
    got = responder.ask(request("get", [SYS_DESCR] * 4000))
    check("a get too big for a datagram is tooBig with no variables",
          (got["status"], got["index"], got["binds"]) == (1, 0, []), got["status"])
    got = responder.ask(request("bulk", [SYS_DESCR] * 2000, repetitions=50))
    check("a getbulk is cut to what a datagram holds",
          got["status"] == 0 and got["size"] <= 65507 and 2000 < len(got["binds"]) < 100000,
          (got["size"], len(got["binds"])))
    got = responder.ask(request("get", [SYS_DESCR]), port=1)
    check("every port answers", got["binds"][0][2] == "Test printer", got)


def malformed_requests():
    good = request("get", [SYS_DESCR])
    cases = [good[:n] for n in range(len(good))]  # every truncation
    cases.append(good + b"\x00")  # trailing byte
    cases.append(b"\x30\x80" + good[2:] + b"\x00\x00")  # indefinite length
    version = bytearray(good)
    version[4] = 0  # SNMPv1
    cases.append(bytes(version))
    version[4] = 3  # SNMPv3
    cases.append(bytes(version))
    response = bytearray(good)
    response[response.index(0xA0)] = 0xA2  # a Response PDU
    cases.append(bytes(response))
    trap = bytearray(good)
    trap[trap.index(0xA0)] = 0xA7  # a trap
    cases.append(bytes(trap))
    # OIDs that are not ones SNMP allows: a sub-identifier beyond 32 bits, 129 sub-identifiers,
    # a last byte that says more follows, none at all.
    for contents in (b"\x2b\x06\x01\x90\x80\x80\x80\x00", b"\x2b" + b"\x01" * 127, b"\x2b\x06\x81", b""):
        cases.append(raw_get(contents))
    cases.append(bytes([0x3F, 0x01]) + good[2:])  # a multi-byte tag
    cases.append(b"\x30\x84\xff\xff\xff\xff" + good[2:])  # a length past the datagram
    cases.append(b"")
    return cases


def tlv(tag, contents):
    length = len(contents)
    head = bytes([length]) if length < 128 else bytes([0x82, length >> 8, length & 0xFF])
    return bytes([tag]) + head + contents


def raw_get(oid_contents, request_id=b"\x01"):
    """A GET of one OID given as its encoded contents, built by hand."""
    binds = tlv(0x30, tlv(0x30, tlv(0x06, oid_contents) + b"\x05\x00"))
    pdu = tlv(0xA0, tlv(0x02, request_id) + b"\x02\x01\x00\x02\x01\x00" + binds)
    return tlv(0x30, b"\x02\x01\x01" + tlv(0x04, b"public") + pdu)


def malformed_cases(responder):
    got = responder.ask(raw_get(b"\x2b" + b"\x01" * 126, request_id=b"\x05"))
    check("an OID of 128 sub-identifiers is taken", got["id"] == 5 and got["binds"][0][1] == "NoSuchObject",
          got)
    before = responder.counters()
    cases = malformed_requests()
    for data in cases:
        responder.send(data)
    got = responder.ask(request("get", [SYS_DESCR], request_id=77))
    after = responder.counters()
    check("every malformed request dropped unanswered, and the next one answered",
          got["id"] == 77 and after["malformed"] - before["malformed"] == len(cases),
          (got["id"], after["malformed"] - before["malformed"], len(cases)))


def community_cases(work):
    with open(os.path.join(work, "community"), "w") as f:
        f.write("sec ret\n")
    for option in (["--community", "sec ret"], ["--community-file", os.path.join(work, "community")]):
        responder = Responder(work, *option)
        try:
            responder.send(request("get", [SYS_DESCR], community=b"public", request_id=1))
            responder.send(request("get", [SYS_DESCR], community=b"sec re", request_id=2))
            got = responder.ask(request("get", [SYS_DESCR], community=b"sec ret", request_id=3))
            counted = responder.counters()
            check("%s: only that community answered" % option[0],
                  got["id"] == 3 and counted["wrong community"] == 2, (got, counted))
        finally:
            responder.stop()


def loss_pattern(work, seed):
    responder = Responder(work, "--drop-percent", "30", "--seed", str(seed))
    try:
        for i in range(300):
            responder.send(request("get", [SYS_DESCR], request_id=i))
        # Once the counters account for every request, every reply has been sent.
        for _ in range(500):
            counted = responder.counters()
            if counted["requests"] == 300:
                break
        answered = set()
        responder.socket.settimeout(0.5)
        try:
            while True:
                answered.add(decode(responder.receive())["id"])
        except socket.timeout:
            pass
        return answered, counted
    finally:
        responder.stop()


def loss_cases(work):
    first, counted = loss_pattern(work, 7)
    again, _ = loss_pattern(work, 7)
    other, _ = loss_pattern(work, 8)
    requests_lost, replies_lost = counted["dropped"]
    check("--drop-percent 30 drops requests and replies, about half in all",
          requests_lost > 40 and replies_lost > 30 and 90 < 300 - len(first) < 210,
          (requests_lost, replies_lost, len(first)))
    check("the same seed loses the same requests", first == again, len(first ^ again))
    check("another seed loses others", first != other)


def delay_cases(work):
    responder = Responder(work, "--delay-ms", "300")
    try:
        start = time.monotonic()
        for i in range(20):
            responder.send(request("get", [SYS_DESCR], request_id=i), port=i % 2)
        # Late replies may come in another order than the requests: each from a port asked.
        ids, peers = [], set()
        for i in range(20):
            data, peer = responder.socket.recvfrom(70000)
            ids.append(decode(data)["id"])
            peers.add(peer[1])
        waited = time.monotonic() - start
        check("--delay-ms 300: every reply, none before its time", sorted(ids) == list(range(20))
              and waited >= 0.3 and peers <= set(responder.ports[:2]), (ids, waited, peers))
    finally:
        responder.stop()


def start_cases(work):
    responder = Responder(work, ports=50)
    try:
        check("the ready line once every port is bound", responder.ready == "ready: 50 ports on 127.0.0.1\n",
              responder.ready)
        check("the port file names 50 distinct ports", len(set(responder.ports)) == 50, responder.ports)
    finally:
        responder.stop()
    started = time.monotonic()
    done = subprocess.run([RESPONDER, "--recording", os.path.join(work, "r.snmprec"), "--lifetime", "1"],
                          capture_output=True, timeout=30)
    check("--lifetime 1 ends it by itself, with status 0 and its counters",
          done.returncode == 0 and time.monotonic() - started < 10 and b"0 requests" in done.stderr, done)
    bad = os.path.join(work, "bad.snmprec")
    for line in ("1.3.6.1.2.1.1.1.0|99|x", "1.3.6.1.2.1.1.1.0|2|12a", "1.3.6.1.2.1.1.1.0",
                 "1.3.x|4|a", "1.3.6.1.2.1.1.1.0|6|1.99", "1.3.6.1.2.1.1.1.0|4x|abc",
                 "1.3.6.1.2.1.1.1.0|4|a\n1.3.6.1.2.1.1.1.0|4|b"):
        with open(bad, "w") as f:
            f.write("1.3.6.1.2.1.1.5.0|4|fine\n" + line + "\n")
        done = subprocess.run([RESPONDER, "--recording", bad, "--lifetime", "5"],
                              capture_output=True, timeout=30)
        check("a recording with %r is refused" % line, done.returncode == 2 and b"bad.snmprec" in done.stderr
              and done.stdout == b"", done)
    for option in (["--ports", "0"], ["--lifetime", "0"], ["--drop-percent", "101"], ["--max-size", "100"],
                   ["--base-port", "65535", "--ports", "2"], ["--unknown", "1"]):
        done = subprocess.run([RESPONDER, "--recording", os.path.join(work, "r.snmprec"), *option],
                              capture_output=True, timeout=30)
        check("%s is refused" % " ".join(option), done.returncode == 2 and done.stdout == b"", done)


def wide_cases(work):
    """Numbers wider than their type are served as recorded (as the module's tests need), which
    pysnmp will not decode: the reply's bytes are read instead."""
    os.rename(os.path.join(work, "r.snmprec"), os.path.join(work, "plain.snmprec"))
    with open(os.path.join(work, "r.snmprec"), "w") as f:
        f.write("1.3.6.1.2.1.1.1.0|2|1099511627776\n1.3.6.1.2.1.1.2.0|65|4294967296\n"
                "1.3.6.1.2.1.1.3.0|2|-1099511627776\n1.3.6.1.2.1.1.4.0|66x|ffffffffff\n")
    responder = Responder(work)
    try:
        responder.send(request("get", ["1.3.6.1.2.1.1.%d.0" % i for i in range(1, 5)]))
        reply = responder.receive()
        values = [b"\x02\x06\x01\x00\x00\x00\x00\x00", b"\x41\x05\x01\x00\x00\x00\x00",
                  b"\x02\x06\xff\x00\x00\x00\x00\x00", b"\x42\x05\xff\xff\xff\xff\xff"]
        check("values wider than their type served as recorded", all(v in reply for v in values),
              reply.hex())
    finally:
        responder.stop()
        os.replace(os.path.join(work, "plain.snmprec"), os.path.join(work, "r.snmprec"))


def main():
    work = tempfile.mkdtemp(prefix="oxd-responder-")
    with open(os.path.join(work, "r.snmprec"), "w") as f:
        f.write(RECORDING)
    responder = Responder(work)
    try:
        answer_cases(responder)
        malformed_cases(responder)
    finally:
        responder.stop()
    small = Responder(work, "--max-size", "484")
    try:
        got = small.ask(request("bulk", ["0.0"] * 10, repetitions=100))
        check("--max-size 484 cuts a getbulk to 484 bytes",
              got["size"] <= 484 and 5 < len(got["binds"]) < 140, (got["size"], len(got["binds"])))
        got = small.ask(request("get", [SYS_DESCR] * 40))
        check("--max-size 484 makes a longer get tooBig", got["status"] == 1, got["status"])
    finally:
        small.stop()
    wide_cases(work)
    community_cases(work)
    loss_cases(work)
    delay_cases(work)
    start_cases(work)
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
