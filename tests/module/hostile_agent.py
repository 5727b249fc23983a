"""A hostile SNMPv2c responder for the printer module's tests: it answers each request with a reply
crafted for the case named by the request's community (more or fewer variables than asked, other
OIDs and another order, every value type, control bytes, the longest string a datagram holds, a
wrong request id, an error status with a bad index, a report or the request itself sent back, a
walk going round in circles, silence...). Encoding is pysnmp's."""
import os
import sys

from pyasn1.codec.ber import decoder, encoder
from pysnmp.proto import api, rfc1905

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from udp_agent import UdpAgent  # noqa: E402

V2C = api.protoModules[api.protoVersion2c]
SYS = (1, 3, 6, 1, 2, 1, 1)
DESCR, OBJECT_ID, UPTIME, CONTACT, NAME, LOCATION = (SYS + (n, 0) for n in (1, 2, 3, 4, 5, 6))
MODEL = (1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1)
DEVICE_STATUS = (1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 5, 1)
PRINTER_STATUS = (1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 1, 1)
ERRORS = (1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 2, 1)
SERIAL = (1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1)
PAGES = (1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 4, 1, 1)
SUPPLIES = (1, 3, 6, 1, 2, 1, 43, 11, 1, 1)

CONTROL = b"\x1b[2J\x1b]0;owned\x07bell\x00after-nul\x9b\x7f"
LATIN1 = b"Imprimante \xe9tage \xff"
LONGEST = 65000

NORMAL = {
    DESCR: V2C.OctetString(b"Hostile printer"),
    OBJECT_ID: V2C.ObjectIdentifier((1, 3, 6, 1, 4, 1, 99999, 7)),
    UPTIME: V2C.TimeTicks(4242),
    CONTACT: V2C.OctetString(b"ops"),
    NAME: V2C.OctetString(b"evil-1"),
    LOCATION: V2C.OctetString(b"lab"),
    MODEL: V2C.OctetString(b"Model X"),
    DEVICE_STATUS: V2C.Integer(2),
    PRINTER_STATUS: V2C.Integer(3),
    ERRORS: V2C.OctetString(b"\x00\x00"),
    SERIAL: V2C.OctetString(b"SN-1"),
    PAGES: V2C.Counter32(1000),
}


def scalar_values(case):
    """The values a GET for the scalars is answered with, by OID, for each case."""
    values = dict(NORMAL)
    if case == "types":
        values.update({
            DESCR: V2C.Integer(5),                      # not a string: null
            OBJECT_ID: V2C.OctetString(b"1.3.6"),       # not an OID: null
            LOCATION: V2C.Null(""),                     # null
            CONTACT: V2C.IpAddress("10.1.2.3"),         # null
            UPTIME: V2C.Counter64(2 ** 40),             # a number
            MODEL: V2C.Opaque(b"\x01\x02"),             # null
            SERIAL: rfc1905.noSuchObject,               # null
            PAGES: V2C.Gauge32(4294967295),             # a number
            DEVICE_STATUS: V2C.Counter32(2),            # an enumeration takes INTEGER only: null
            PRINTER_STATUS: V2C.Integer(99),            # no name: "99"
            ERRORS: V2C.OctetString(b"\xff\xff\xff"),   # every named bit, the rest ignored
        })
    elif case == "negative":
        values.update({PAGES: V2C.Integer(-3), DEVICE_STATUS: V2C.Integer(-5),
                       UPTIME: V2C.Integer(-1)})
    elif case == "control":
        values.update({DESCR: V2C.OctetString(CONTROL), NAME: V2C.OctetString(LATIN1)})
    elif case == "longest":
        values.update({DESCR: V2C.OctetString(b"L" * LONGEST)})
    elif case == "oid128":
        values.update({OBJECT_ID: V2C.ObjectIdentifier((1, 3) + (4294967295,) * 126)})
    return values


def reply_varbinds(case, command, asked):
    """The variables of the reply to a request for the OIDs `asked`."""
    if command == "bulk":
        if case == "tables":
            # Rows out of order, a foreign OID, a repeated OID, a column walked backwards, and a
            # row whose index differs from another's only in its first part (a second device's).
            return [((SUPPLIES + (9, 1, 2)), V2C.Integer(50)), ((SUPPLIES + (9, 1, 1)), V2C.Integer(10)),
                    ((1, 3, 6, 1, 9, 9), V2C.Integer(1)), ((SUPPLIES + (8, 1, 1)), V2C.Integer(20)),
                    ((SUPPLIES + (8, 1, 1)), V2C.Integer(99)), ((SUPPLIES + (6, 1, 1)),
                    V2C.OctetString(b"cell\x00with\x1bcontrol")),
                    ((SUPPLIES + (9, 2, 1)), V2C.Integer(30))] + \
                   [(oid, rfc1905.endOfMibView) for oid, _ in asked]
        if case == "circle":
            # Each supply column answered with its first row, whatever the request asks from:
            # a walk that goes round in circles.
            circle = []
            for oid, _ in asked:
                column = next((c for c in (6, 8, 9) if oid[:len(SUPPLIES) + 1] == SUPPLIES + (c,)),
                              None)
                if column is None:
                    circle.append((oid, rfc1905.endOfMibView))
                else:
                    circle.append((SUPPLIES + (column, 1, 1), V2C.OctetString(b"round")
                                   if column == 6 else V2C.Integer(40 + column)))
            return circle
        if case == "short":
            # Each column answered with its own OID, with the table's, and with a bare prefix,
            # none of which lies in a column.
            return [(oid, V2C.Integer(7)) for oid, _ in asked] + \
                   [(SUPPLIES, V2C.Integer(8)), ((1, 3, 6, 1, 2, 1, 43), V2C.Integer(9)),
                    ((1, 3), V2C.Integer(10))]
        return [(oid, rfc1905.endOfMibView) for oid, _ in asked]
    values = scalar_values(case)
    answer = [(oid, values.get(oid, rfc1905.noSuchObject)) for oid, _ in asked]
    if case == "extra":
        # The real answers, then 300 more: unasked OIDs, and asked ones again with other values.
        extra = [((1, 3, 6, 1, 4, 1, 99999, n), V2C.OctetString(b"extra")) for n in range(280)]
        extra += [(oid, V2C.OctetString(b"second answer")) for oid, _ in asked[:20]]
        return answer + extra
    if case == "fewer":
        return answer[:3]
    if case == "reorder":
        foreign = [((1, 3, 6, 1, 2, 1, 1, 9, 0), V2C.OctetString(b"not asked")),
                   ((1, 3, 6, 1, 2, 1, 1, 5), V2C.OctetString(b"prefix of sysName"))]
        return foreign[:1] + list(reversed(answer)) + foreign[1:]
    return answer


class HostileAgent(UdpAgent):
    name = "hostile agent"

    def __init__(self, host="127.0.0.1"):
        super().__init__(host)
        self.requests = []  # the max-repetitions of each GETBULK answered tooBig
        self.bulks = {}  # GETBULK requests by case
        self.gets = []  # the variables asked by each GET of "smallget" and the like

    def refuse(self, response, status, peer, index=0, bindings=()):
        """Sends `response` as an error: `status`, at the variable `index` (0 for none)."""
        pdu = V2C.apiMessage.getPDU(response)
        V2C.apiPDU.setErrorStatus(pdu, status)
        V2C.apiPDU.setErrorIndex(pdu, index)
        V2C.apiPDU.setVarBinds(pdu, list(bindings))
        self.socket.sendto(encoder.encode(response), peer)

    def answer(self, data, peer):
        request, _ = decoder.decode(data, asn1Spec=V2C.Message())
        case = bytes(V2C.apiMessage.getCommunity(request)).decode()
        if case == "silent":
            return
        pdu = V2C.apiMessage.getPDU(request)
        command = "bulk" if pdu.isSameTypeWith(V2C.GetBulkRequestPDU()) else "get"
        if command == "bulk":
            self.bulks[case] = self.bulks.get(case, 0) + 1
        asked = [(tuple(oid), value) for oid, value in V2C.apiPDU.getVarBinds(pdu)]
        response = V2C.apiMessage.getResponse(request)
        response_pdu = V2C.apiMessage.getPDU(response)
        repetitions = int(pdu.getComponentByPosition(2)) if command == "bulk" else 0
        if command == "bulk" and (case == "toobig" and repetitions > 1 or case == "bulktoobig"):
            # Too big until the engine asks for one repetition; then the rows of "tables". Or
            # too big whatever it asks for.
            self.requests.append(repetitions)
            return self.refuse(response, 1, peer)  # tooBig
        if case == "smallget" and command == "get":
            # Messages too small for more than three scalars' answer, as on a small agent.
            self.gets.append(len(asked))
            if len(asked) > 3:
                return self.refuse(response, 1, peer)  # tooBig
        if case == "onebyone" and command == "get":
            # Room for one scalar's answer only, and sysContact, the first scalar asked
            # (sysDescr) and the last (the printer's errors) refused (noSuchName): asked alone,
            # and refused, each is left; nothing is left to ask in its turn.
            self.gets.append(len(asked))
            if len(asked) > 1:
                return self.refuse(response, 1, peer)  # tooBig
            if asked and asked[0][0] in (DESCR, CONTACT, ERRORS):
                return self.refuse(response, 2, peer, index=1, bindings=asked)
        if case == "nosuchname" and command == "get":
            # A v2c GET answered as SNMPv1 would: the whole request failed for the first name it
            # lacks, sysContact (noSuchName), or cannot read, sysLocation (genErr).
            self.gets.append(len(asked))
            errors = {(1, 3, 6, 1, 2, 1, 1, 4, 0): 2, (1, 3, 6, 1, 2, 1, 1, 6, 0): 5}
            lacking = [i for i, (oid, _) in enumerate(asked) if oid in errors]
            if lacking:
                return self.refuse(response, errors[asked[lacking[0]][0]], peer,
                                   index=lacking[0] + 1, bindings=asked)
        if case == "denied":
            # Every request refused with an error of the agent's own, naming no variable.
            return self.refuse(response, 16, peer, bindings=asked)  # authorizationError
        if case in ("toobig", "smallget", "nosuchname", "onebyone"):
            case = "tables"
        if case == "echo":
            # The request sent back as it came, as a reflecting service would: no answer.
            self.socket.sendto(data, peer)
            return
        if case == "report":
            # A report under the request's id, where a response belongs.
            report = V2C.ReportPDU()
            V2C.apiPDU.setDefaults(report)
            V2C.apiPDU.setRequestID(report, V2C.apiPDU.getRequestID(pdu))
            V2C.apiPDU.setVarBinds(report, [((1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0),
                                             V2C.Counter32(1))])
            V2C.apiMessage.setPDU(response, report)
            self.socket.sendto(encoder.encode(response), peer)
            return
        if case == "error":
            V2C.apiPDU.setErrorStatus(response_pdu, 5)   # genErr
            V2C.apiPDU.setErrorIndex(response_pdu, 999)  # names no variable
            V2C.apiPDU.setVarBinds(response_pdu, [(oid, V2C.Null("")) for oid, _ in asked])
        else:
            V2C.apiPDU.setVarBinds(response_pdu, reply_varbinds(case, command, asked))
        if case == "badid":
            # First a reply under another request id, carrying values that must not be taken.
            wrong = V2C.apiMessage.getResponse(request)
            wrong_pdu = V2C.apiMessage.getPDU(wrong)
            V2C.apiPDU.setRequestID(wrong_pdu, int(V2C.apiPDU.getRequestID(pdu)) + 1)
            V2C.apiPDU.setVarBinds(wrong_pdu, [(oid, V2C.OctetString(b"WRONG")) for oid, _ in asked])
            self.socket.sendto(encoder.encode(wrong), peer)
        if case == "cutlist":
            # First a reply under the request's own id whose variable list breaks after its first
            # variable (a sub-identifier past 32 bits), carrying a value that must not be taken.
            cut = V2C.apiMessage.getResponse(request)
            V2C.apiPDU.setVarBinds(V2C.apiMessage.getPDU(cut), [
                (asked[0][0], V2C.OctetString(b"WRONG")), ((1, 3, 6, 1, 2 ** 33), V2C.Null(""))])
            self.socket.sendto(encoder.encode(cut), peer)
        self.socket.sendto(encoder.encode(response), peer)
