"""A hostile SNMPv3 responder for the printer module's tests, one case an agent: it answers the
module's engine discovery and its reads (noAuthNoPriv) with messages crafted for its case (a
report without an engine ID, or with one far too long, or with the engine's boots at their end, a
response where a report belongs, reports that never end or end after three, authentication
failures, a report of an unknown context, replies under another message id or from another
engine or user, said to be encrypted, or cut in half), and in the "normal" case as an agent
would. Encoding is pysnmp's."""
import os
import sys

from pyasn1.codec.ber import decoder, encoder
from pysnmp.proto import api, rfc1905
from pysnmp.proto.mpmod.rfc3412 import SNMPv3Message, ScopedPDU
from pysnmp.proto.secmod.rfc3414.service import UsmSecurityParameters

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from udp_agent import UdpAgent  # noqa: E402

V2C = api.protoModules[api.protoVersion2c]
ENGINE = b"\x80\x00\x1f\x88\x04hostile"
USM_STATS = (1, 3, 6, 1, 6, 3, 15, 1, 1)
UNSUPPORTED_LEVEL, NOT_IN_TIME, UNKNOWN_USER, UNKNOWN_ENGINE, WRONG_DIGEST, DECRYPTION = range(1, 7)
NAME = (1, 3, 6, 1, 2, 1, 1, 5, 0)
UPTIME = (1, 3, 6, 1, 2, 1, 1, 3, 0)  # answered at its largest, 2^32 - 1 hundredths
UNKNOWN_CONTEXTS = (1, 3, 6, 1, 6, 3, 12, 1, 5, 0)


class HostileUsmAgent(UdpAgent):
    name = "hostile USM agent"

    def __init__(self, case, host="127.0.0.1"):
        super().__init__(host)
        self.case = case
        self.requests = 0
        self.reported = 0  # reads answered with a report, for "notintime3"

    def message(self, request, pdu, engine=ENGINE, msg_id=None, user=None, flags=b"\x00",
                boots=1, time=100):
        """A noAuthNoPriv message answering `request` with `pdu`, from `engine`."""
        header = request["msgGlobalData"]
        security, _ = decoder.decode(bytes(request["msgSecurityParameters"]),
                                     asn1Spec=UsmSecurityParameters())
        reply = SNMPv3Message()
        reply["msgVersion"] = 3
        global_data = reply["msgGlobalData"]
        global_data["msgID"] = int(header["msgID"]) if msg_id is None else msg_id
        global_data["msgMaxSize"] = 65507
        global_data["msgFlags"] = flags
        global_data["msgSecurityModel"] = 3
        usm = UsmSecurityParameters()
        usm["msgAuthoritativeEngineId"] = engine
        usm["msgAuthoritativeEngineBoots"] = boots
        usm["msgAuthoritativeEngineTime"] = time
        usm["msgUserName"] = bytes(security["msgUserName"]) if user is None else user
        usm["msgAuthenticationParameters"] = b""
        usm["msgPrivacyParameters"] = b""
        reply["msgSecurityParameters"] = encoder.encode(usm)
        scoped = ScopedPDU()
        scoped["contextEngineId"] = engine
        scoped["contextName"] = b""
        scoped["data"].setComponentByType(pdu.tagSet, pdu)
        reply["msgData"]["plaintext"] = scoped
        return encoder.encode(reply)

    def report(self, request_pdu, counter, name=None):
        """A report of the usmStats counter numbered `counter`, or of the counter `name`; of
        none for a counter of None."""
        pdu = V2C.ReportPDU()
        V2C.apiPDU.setDefaults(pdu)
        V2C.apiPDU.setRequestID(pdu, int(V2C.apiPDU.getRequestID(request_pdu)))
        V2C.apiPDU.setVarBinds(pdu, [] if counter is None else
                               [(name or USM_STATS + (counter, 0), V2C.Counter32(1))])
        return pdu

    def response(self, request_pdu):
        pdu = V2C.ResponsePDU()
        V2C.apiPDU.setDefaults(pdu)
        V2C.apiPDU.setRequestID(pdu, int(V2C.apiPDU.getRequestID(request_pdu)))
        asked = [tuple(oid) for oid, _ in V2C.apiPDU.getVarBinds(request_pdu)]
        if request_pdu.isSameTypeWith(V2C.GetBulkRequestPDU()):
            V2C.apiPDU.setVarBinds(pdu, [(oid, rfc1905.endOfMibView) for oid in asked])
        else:
            answers = {NAME: V2C.OctetString(b"usm-printer"), UPTIME: V2C.TimeTicks(2 ** 32 - 1)}
            V2C.apiPDU.setVarBinds(pdu, [(oid, answers.get(oid, rfc1905.noSuchObject))
                                         for oid in asked])
        return pdu

    def answer(self, data, peer):
        request, _ = decoder.decode(data, asn1Spec=SNMPv3Message())
        scoped = request["msgData"]["plaintext"]
        request_pdu = scoped["data"].getComponent()
        security, _ = decoder.decode(bytes(request["msgSecurityParameters"]),
                                     asn1Spec=UsmSecurityParameters())
        discovery = len(security["msgAuthoritativeEngineId"]) == 0
        self.requests += 1
        case = self.case
        if discovery:
            if case == "noengine":
                reply = self.message(request, self.report(request_pdu, UNKNOWN_ENGINE), engine=b"")
            elif case == "longengine":
                reply = self.message(request, self.report(request_pdu, UNKNOWN_ENGINE),
                                     engine=b"\x80" + b"E" * 1000)
            elif case == "noreport":
                reply = self.message(request, self.response(request_pdu))
            elif case == "lastboot":
                # The engine's boots at their end (2^31 - 1): no message of it is ever in time.
                reply = self.message(request, self.report(request_pdu, UNKNOWN_ENGINE),
                                     boots=2 ** 31 - 1, time=2 ** 31 - 1)
            elif case == "badmsgid":
                reply = self.message(request, self.report(request_pdu, UNKNOWN_ENGINE),
                                     msg_id=int(request["msgGlobalData"]["msgID"]) + 1)
            else:
                reply = self.message(request, self.report(request_pdu, UNKNOWN_ENGINE))
        elif case == "notintime" or (case == "notintime3" and self.reported < 3):
            # Out of the engine's time window: always, or for the first three reads of the
            # module's (net-snmp asks again after the first two itself, the engine after the
            # third).
            self.reported += 1
            reply = self.message(request, self.report(request_pdu, NOT_IN_TIME))
        elif case == "wrongdigest":
            reply = self.message(request, self.report(request_pdu, WRONG_DIGEST))
        elif case == "unknownuser":
            reply = self.message(request, self.report(request_pdu, UNKNOWN_USER))
        elif case == "unsupportedlevel":
            reply = self.message(request, self.report(request_pdu, UNSUPPORTED_LEVEL))
        elif case == "decryption":
            reply = self.message(request, self.report(request_pdu, DECRYPTION))
        elif case == "unknowncontext":  # no usmStats counter: snmpUnknownContexts
            reply = self.message(request, self.report(request_pdu, 0, UNKNOWN_CONTEXTS))
        elif case == "emptyreport":  # a report of no counter at all
            reply = self.message(request, self.report(request_pdu, None))
        elif case == "otherengine":
            reply = self.message(request, self.response(request_pdu), engine=b"\x80\x00other")
        elif case == "privflags":
            # Said to be authenticated and encrypted, and neither.
            reply = self.message(request, self.response(request_pdu), flags=b"\x03")
        elif case == "truncated":
            reply = self.message(request, self.response(request_pdu))
            reply = reply[:len(reply) // 2]
        elif case == "otheruser":
            reply = self.message(request, self.response(request_pdu), user=b"someone-else")
        else:
            reply = self.message(request, self.response(request_pdu))
        self.socket.sendto(reply, peer)
