// SNMPv2c messages of the engine's own: the GET and GETBULK requests of a read encoded, and a
// reply read in place into flat variables (no allocation per variable). A reply is untrusted: the
// reader never reads past the datagram, takes every length from within its container and turns
// away whatever is not a well-formed SNMPv2c message.
#ifndef OXD_MODULE_V2C_MESSAGE_H
#define OXD_MODULE_V2C_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "printer_mib.h"

namespace oxd_module {

constexpr uint8_t PDU_GET = 0xA0, PDU_GETNEXT = 0xA1, PDU_RESPONSE = 0xA2, PDU_GETBULK = 0xA5,
                  PDU_REPORT = 0xA8;
constexpr size_t MAX_SUBIDS = 128;  // sub-identifiers of an OID at most, as net-snmp takes them

// One variable of a reply: its name and its value in the decoder's terms (an OBJECT IDENTIFIER's
// sub-identifiers in value.oid_value). Both point into the Reply they came from.
struct Binding {
    const uint32_t* name;
    size_t name_length;
    Variable value;
};

struct Reply {
    uint8_t pdu = 0;  // PDU_RESPONSE, PDU_REPORT or another PDU's tag
    int32_t request_id = 0;
    int64_t error_status = 0;
    int64_t error_index = 0;
    std::vector<Binding> bindings;
    std::vector<uint32_t> words;  // room for every name's and OID value's sub-identifiers
};

// A bounded reader of BER's tag-length-value triples; it never reads past its end.
struct Ber {
    const uint8_t* at;
    const uint8_t* end;
    bool empty() const { return at == end; }
    // The next triple: its tag and its contents; false when the bytes are not one (a tag of more
    // than one byte, an indefinite length or one of more than four bytes, contents past the end).
    [[gnu::always_inline]] bool next(uint8_t& tag, Ber& contents) {
        if (end - at < 2) return false;
        tag = at[0];
        if ((tag & 0x1F) == 0x1F) return false;
        size_t length = at[1];
        const uint8_t* p = at + 2;
        if (length & 0x80) {
            size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - p) < bytes) return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | *p++;
        }
        if (static_cast<size_t>(end - p) < length) return false;
        contents = {p, p + length};
        at = p + length;
        return true;
    }
    [[gnu::always_inline]] bool expect(uint8_t want, Ber& contents) {
        uint8_t tag = 0;
        return next(tag, contents) && tag == want;
    }
};

// Reads `data` as an SNMPv2c message. False, with `out` unusable, when it is not one: another
// version, a length past its container, bytes after the message, a tag of more than one byte, an
// OID of more than MAX_SUBIDS sub-identifiers or with one beyond 32 bits, a request id or status
// that is not an INTEGER of at most 32 bits. A value that does not fit its type (an INTEGER beyond
// 32 bits, a Counter32, Gauge32 or TimeTicks beyond 32 unsigned bits, a Counter64 beyond 64, a
// NULL or exception with contents) reads as a wrong type: `fits` false.
bool read_reply(const uint8_t* data, size_t length, Reply& out);

// An SNMPv2c GET (non-repeaters and max-repetitions 0) or GETBULK of `names`, each with a NULL
// value, into `out`. False when the message would be larger than `max_size`.
bool write_request(uint8_t pdu, int32_t request_id, const std::string& community,
                   int32_t non_repeaters, int32_t max_repetitions,
                   const std::vector<const std::vector<uint32_t>*>& names, size_t max_size,
                   std::string& out);

}  // namespace oxd_module

#endif
