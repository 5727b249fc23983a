"""SNMPv2c agents for the fleet tests, each a thread on a loopback port that serves a small Printer
MIB and walks it as an agent does (GET, GETNEXT, GETBULK in lexicographic order). The community
names the behaviour, "KIND" or "KIND:N":
  rows:N     N rows of supplies
  tables:N   N rows of supplies and N of input trays
  trickle:N  N rows, one a reply, each reply 0.5 s late
  single:N   N rows, one a reply, at once (its requests counted by community)
  forged     every reply preceded by a forged one with the right request id, sent from
             127.0.0.2 and from another port of 127.0.0.1 (an IPv6 agent: from another port of
             its own address, and from its own port of each address in `forgers`)
  wide       numbers beyond 32 bits: an INTEGER of 2^40, Counter64 levels and maximums
  flood:N    rows:3, each reply after N datagrams that are not it: bytes at random, replies
             under other request ids, the reply cut short
  silent     no answer
  stall      3 rows of supplies and 20 of trays, answering only the first two requests of each
             sender (the scalars and the first walk, which ends the supplies' table)
  unreachable  rows:3, each reply after ICMP errors about its request that are no refusal: a
             port unreachable from another address (IPv4), a host or address unreachable from
             the target's own (raw sockets: root only)
  refused    no answer but an ICMP port unreachable from the target's own address
  lateicmp   rows:3, and 0.6 s after each request an ICMP port unreachable about it from the
             target's own address
An agent made with a case answers every community so.
Encoding is pysnmp's."""
import bisect
import os
import random
import socket
import struct
import sys
import threading

from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import univ
from pysnmp.proto import api, rfc1905

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from udp_agent import UdpAgent  # noqa: E402

V2C = api.protoModules[api.protoVersion2c]
SYS = (1, 3, 6, 1, 2, 1, 1)
PAGES = (1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 4, 1, 1)
SUPPLIES = (1, 3, 6, 1, 2, 1, 43, 11, 1, 1)
TRAYS = (1, 3, 6, 1, 2, 1, 43, 8, 2, 1)
U64 = 2 ** 64 - 1


def checksum(data):
    """The Internet checksum (RFC 1071) of `data`."""
    data += b"\0" * (len(data) % 2)
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def scalars():
    return {
        SYS + (1, 0): V2C.OctetString(b"Fleet printer"),
        SYS + (5, 0): V2C.OctetString(b"fleet-1"),
        SYS + (3, 0): V2C.TimeTicks(100),
        PAGES: V2C.Counter32(77),
    }


def table_rows(entry, count, columns):
    """`count` rows below a table's `entry`, indexed 1.1 to 1.count: each (column, value) of
    `columns` gives the value of row i."""
    return {entry + (column, 1, i): value(i)
            for i in range(1, count + 1) for column, value in columns}


def supply_rows(count):
    return table_rows(SUPPLIES, count, [(6, lambda i: V2C.OctetString(b"supply %d" % i)),
                                        (8, lambda i: V2C.Integer(100)),
                                        (9, lambda i: V2C.Integer(i % 101))])


def tray_rows(count):
    return table_rows(TRAYS, count, [(13, lambda i: V2C.OctetString(b"tray %d" % i)),
                                     (9, lambda i: V2C.Integer(500)),
                                     (10, lambda i: V2C.Integer(i % 501))])


def mib_of(kind, n):
    data = scalars()
    if kind in ("rows", "trickle", "single"):
        data.update(supply_rows(n))
    elif kind == "flood":
        data.update(supply_rows(3))
    elif kind == "tables":
        data.update(supply_rows(n))
        data.update(tray_rows(n))
    elif kind == "stall":
        data.update(supply_rows(3))
        data.update(tray_rows(20))
    elif kind in ("forged", "unreachable", "refused", "lateicmp"):
        data.update(supply_rows(3))
    elif kind == "wide":
        data[PAGES] = univ.Integer(2 ** 40)  # beyond Integer32's range, as BER allows
        for i, (level, maximum) in enumerate([
                (V2C.Counter64(U64), V2C.Counter64(U64)),     # 100
                (V2C.Counter64(2 ** 63), V2C.Integer(100)),    # 100, never beyond
                (V2C.Integer(50), V2C.Counter64(U64)),         # 0
                (univ.Integer(2 ** 40), V2C.Integer(100)),     # not an INTEGER: null
                (V2C.Counter64(U64 - 1), V2C.Counter64(U64))], # 99
                start=1):
            data[SUPPLIES + (8, 1, i)] = maximum
            data[SUPPLIES + (9, 1, i)] = level
    return data


class FleetAgent(UdpAgent):
    name = "fleet agent"

    def __init__(self, host="127.0.0.1", case=None, port=0, scope=0, forgers=()):
        super().__init__(host, port, scope)
        self.case = case  # when given, the behaviour whatever the community
        self.forgers = []
        family = self.socket.family
        own = ("127.0.0.2", "127.0.0.1") if family == socket.AF_INET else (host,)
        for address, at in [(a, 0) for a in own] + [(a, self.port) for a in forgers]:
            forger = socket.socket(family, socket.SOCK_DGRAM)
            forger.bind((address, at, 0, scope) if family == socket.AF_INET6 else (address, at))
            self.forgers.append(forger)
        self.mibs = {}
        self.random = random.Random(5)
        self.asked = {}  # requests of each sender, for "stall"
        self.requests = {}  # requests of each community, for "single"

    def stop(self):
        super().stop()
        for forger in self.forgers:
            forger.close()

    def mib(self, case):
        if case not in self.mibs:
            kind, _, n = case.partition(":")
            data = mib_of(kind, int(n) if n else 0)
            self.mibs[case] = (sorted(data), data)
        return self.mibs[case]

    def answer(self, data, peer):
        request, _ = decoder.decode(data, asn1Spec=V2C.Message())
        case = self.case or bytes(V2C.apiMessage.getCommunity(request)).decode()
        kind = case.partition(":")[0]
        if kind == "stall":
            self.asked[peer] = self.asked.get(peer, 0) + 1
        if kind == "single":
            self.requests[case] = self.requests.get(case, 0) + 1
        if kind == "silent" or (kind == "stall" and self.asked[peer] > 2):
            return
        if kind == "refused":
            self.icmp_error(peer, len(data), "target", 3, 3, 1, 4)
            return
        if kind == "lateicmp":
            threading.Timer(0.6, self.icmp_error, (peer, len(data), "target", 3, 3, 1, 4)).start()
        if kind == "unreachable":
            if self.socket.family == socket.AF_INET:  # port unreachable, forged
                self.icmp_error(peer, len(data), "other", 3, 3, 1, 4)
            self.icmp_error(peer, len(data), "target", 3, 1, 1, 3)   # host / address unreachable
        oids, values = self.mib(case)
        pdu = V2C.apiMessage.getPDU(request)
        asked = [tuple(oid) for oid, _ in V2C.apiPDU.getVarBinds(pdu)]

        def after(oid):
            i = bisect.bisect_right(oids, oid)
            return (oids[i], values[oids[i]]) if i < len(oids) else (oid, rfc1905.endOfMibView)

        if pdu.isSameTypeWith(V2C.GetBulkRequestPDU()):
            repetitions = (1 if kind in ("trickle", "single")
                           else int(V2C.apiBulkPDU.getMaxRepetitions(pdu)))
            binds, current = [], list(asked)
            for _ in range(max(1, repetitions)):
                for i, oid in enumerate(current):
                    name, value = after(oid)
                    binds.append((name, value))
                    current[i] = name
        elif pdu.isSameTypeWith(V2C.GetNextRequestPDU()):
            binds = [after(oid) for oid in asked]
        else:
            binds = [(oid, values.get(oid, rfc1905.noSuchObject)) for oid in asked]
        response = V2C.apiMessage.getResponse(request)
        V2C.apiPDU.setVarBinds(V2C.apiMessage.getPDU(response), binds)
        if kind == "forged":
            forged = V2C.apiMessage.getResponse(request)
            V2C.apiPDU.setVarBinds(V2C.apiMessage.getPDU(forged),
                                   [(oid, V2C.OctetString(b"FORGED")) for oid in asked])
            for forger in self.forgers:
                forger.sendto(encoder.encode(forged), peer)
        packet = encoder.encode(response)
        if kind == "flood":
            self.flood(request, response, packet, peer, int(case.partition(":")[2] or 100))
        if kind == "trickle":
            threading.Timer(0.5, self.send_late, (packet, peer)).start()
        else:
            self.reply(packet, peer)

    def reply(self, packet, peer):
        self.socket.sendto(packet, peer)

    def icmp_error(self, peer, length, sender, type4, code4, type6, code6):
        """An ICMP destination unreachable about the request of `length` bytes that `peer` sent,
        as a router or the target's host would send it: the request's IP and UDP headers quoted,
        from the target's own address or from another (IPv4 only: 127.0.0.2)."""
        v6 = self.socket.family == socket.AF_INET6
        here = self.socket.getsockname()
        if v6:
            family, proto = socket.AF_INET6, socket.IPPROTO_ICMPV6
            ip = struct.pack("!IHBB16s16s", 6 << 28, 8 + length, 17, 64,
                             socket.inet_pton(family, peer[0]), socket.inet_pton(family, here[0]))
            kind, source = (type6, code6), here[0]
        else:
            family, proto = socket.AF_INET, socket.IPPROTO_ICMP
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 28 + length, 0, 0x4000, 64, 17, 0,
                             socket.inet_aton(peer[0]), socket.inet_aton(here[0]))
            ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
            kind, source = (type4, code4), here[0] if sender == "target" else "127.0.0.2"
        quoted = ip + struct.pack("!HHHH", peer[1], here[1], 8 + length, 0)
        message = struct.pack("!BBHI", kind[0], kind[1], 0, 0) + quoted
        if not v6:  # the kernel sums ICMPv6 itself
            message = message[:2] + struct.pack("!H", checksum(message)) + message[4:]
        with socket.socket(family, socket.SOCK_RAW, proto) as raw:
            raw.bind((source, 0))
            raw.sendto(message, (peer[0], 0))

    def flood(self, request, response, packet, peer, count):
        pdu = V2C.apiMessage.getPDU(response)
        right = int(V2C.apiPDU.getRequestID(pdu))
        others = []
        for k in range(1, 4):
            V2C.apiPDU.setRequestID(pdu, (right + k) % 2 ** 31)
            others.append(encoder.encode(response))
        V2C.apiPDU.setRequestID(pdu, right)
        for i in range(count):
            if i % 3 == 0:
                junk = self.random.randbytes(self.random.randrange(1, 200))
            elif i % 3 == 1:
                junk = others[i % len(others)]
            else:
                junk = packet[:self.random.randrange(1, len(packet))]
            self.socket.sendto(junk, peer)

    def send_late(self, packet, peer):
        if self.running:
            try:
                self.socket.sendto(packet, peer)
            except OSError:
                pass


class LossyProxy:
    """Forwards datagrams between one client and one agent, dropping a share of each direction
    (seeded, so a run is repeatable)."""

    def __init__(self, agent_port, loss, seed=7):
        import random
        self.random = random.Random(seed)
        self.loss = loss
        self.agent = ("127.0.0.1", agent_port)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.upstream.bind(("127.0.0.1", 0))
        self.upstream.settimeout(0.2)
        self.client = None
        self.running = True
        self.dropped = 0
        self.threads = [threading.Thread(target=self.up, daemon=True),
                        threading.Thread(target=self.down, daemon=True)]

    def start(self):
        for t in self.threads:
            t.start()
        return self

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join(5)
        self.socket.close()
        self.upstream.close()

    def keep(self):
        if self.random.random() < self.loss:
            self.dropped += 1
            return False
        return True

    def up(self):
        while self.running:
            try:
                data, self.client = self.socket.recvfrom(65535)
            except (socket.timeout, OSError):
                continue
            if self.keep():
                self.upstream.sendto(data, self.agent)

    def down(self):
        while self.running:
            try:
                data, _ = self.upstream.recvfrom(65535)
            except (socket.timeout, OSError):
                continue
            if self.client is not None and self.keep():
                self.socket.sendto(data, self.client)
