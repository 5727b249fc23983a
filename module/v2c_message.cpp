/*
 * Encodes SNMPv2c requests and decodes replies, both in BER. Decoding peels one container after
 * another with Ber, each reader bounded by the contents of the one around it, and turns every
 * binding's name and value into a Binding. Sub-identifiers go into the reply's shared `words`,
 * filled from the front through a running `used` count, while other byte values stay in the
 * datagram. Encoding runs in two passes: the length helpers first work out every size from the
 * inside out, then the writers fill a buffer of exactly that size from front to back. The helpers
 * and writers must therefore agree on every byte.
 */
#include "v2c_message.h"

#include <string.h>

namespace oxd_module {

namespace {

constexpr uint8_t TAG_INTEGER = 0x02, TAG_OCTETS = 0x04, TAG_NULL = 0x05, TAG_OID = 0x06,
                  TAG_SEQUENCE = 0x30, TAG_COUNTER32 = 0x41, TAG_GAUGE32 = 0x42,
                  TAG_TIMETICKS = 0x43, TAG_COUNTER64 = 0x46, TAG_NO_SUCH_OBJECT = 0x80,
                  TAG_END_OF_MIB_VIEW = 0x82;
constexpr uint64_t MAX_SUBID = 0xFFFFFFFFu;

// Contents as a signed number: false when they are empty or do not fit 64 bits.
bool signed_value(const Ber& c, int64_t& value) {
    size_t n = static_cast<size_t>(c.end - c.at);
    if (n == 0) return false;
    bool negative = (c.at[0] & 0x80) != 0;
    // A byte is skipped only if the next one still shows the same sign. FF FF 7F loses one byte
    // and reads as -129, while 00 80 keeps its zero and reads as 128.
    size_t skip = 0;  // sign-filling leading bytes
    while (skip + 1 < n && c.at[skip] == (negative ? 0xFF : 0x00) &&
           ((c.at[skip + 1] & 0x80) != 0) == negative)
        ++skip;
    if (n - skip > 8) return false;
    // Starting from all ones for a negative number extends its sign when fewer than eight bytes
    // follow.
    uint64_t bits = negative ? ~uint64_t{0} : 0;
    for (size_t i = skip; i < n; ++i) bits = (bits << 8) | c.at[i];
    value = static_cast<int64_t>(bits);
    return true;
}

// Contents as an unsigned number of at most `bytes` bytes: false when negative or wider.
bool unsigned_value(const Ber& c, size_t bytes, uint64_t& value) {
    size_t n = static_cast<size_t>(c.end - c.at);
    if (n == 0 || (c.at[0] & 0x80) != 0) return false;
    // Leading zeros do not count toward the width: 00 FF FF FF FF fits four bytes as 4294967295.
    // Without its zero the same number is refused above as negative.
    size_t skip = 0;
    while (skip + 1 < n && c.at[skip] == 0) ++skip;
    if (n - skip > bytes) return false;
    value = 0;
    for (size_t i = skip; i < n; ++i) value = (value << 8) | c.at[i];
    return true;
}

// Takes the next triple as an INTEGER of 32 bits. `value` is set only on success, but the reader
// may have moved on even when this fails.
bool integer32(Ber& from, int32_t& value) {
    Ber c;
    int64_t v = 0;
    if (!from.expect(TAG_INTEGER, c) || !signed_value(c, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// An OID's contents as sub-identifiers at `words[used]` on; false when they are not an OID of at
// most MAX_SUBIDS sub-identifiers of 32 bits. read_reply leaves room for them: each takes at least
// a byte, and the first byte two of them.
bool read_oid(const Ber& c, std::vector<uint32_t>& words, size_t& used, size_t& count) {
    size_t n = static_cast<size_t>(c.end - c.at);
    // The last byte must end a sub-identifier. The loops below rely on this: they read until a
    // byte with its top bit clear, so they stop at the end of the contents at the latest.
    if (n == 0 || (c.end[-1] & 0x80) != 0 || words.size() - used < n + 1) return false;
    uint32_t* start = words.data() + used;
    uint32_t* out = start;
    const uint8_t* p = c.at;
    // The first two sub-identifiers share one: 40 * X + Y, with X at most 2.
    uint64_t value = 0;
    for (;;) {
        uint8_t byte = *p++;
        value = (value << 7) | (byte & 0x7F);
        // The largest first value is 2 * 40 + 4294967295. Checking at each byte also keeps the
        // 64-bit value from overflowing on a long run of bytes.
        if (value > MAX_SUBID + 80) return false;
        if ((byte & 0x80) == 0) break;
    }
    // 43 gives 1.3. From 80 on X is 2 and the rest is Y, so 120 gives 2.40.
    uint64_t x = value < 40 ? 0 : value < 80 ? 1 : 2;
    *out++ = static_cast<uint32_t>(x);
    *out++ = static_cast<uint32_t>(value - 40 * x);
    while (p != c.end) {
        uint8_t byte = *p++;
        if ((byte & 0x80) == 0) {
            *out++ = byte;  // the usual sub-identifier: one byte
            continue;
        }
        value = byte & 0x7F;
        do {
            byte = *p++;
            value = (value << 7) | (byte & 0x7F);
            if (value > MAX_SUBID) return false;
        } while (byte & 0x80);
        *out++ = static_cast<uint32_t>(value);
    }
    count = static_cast<size_t>(out - start);
    if (count > MAX_SUBIDS) return false;
    // The space is taken only on success; after a failure the next OID writes over it.
    used += count;
    return true;
}

// Decodes one value by its tag. A value that does not suit its type only clears `fits`; it does
// not make the whole reply unreadable.
Variable value_of(uint8_t tag, const Ber& c, std::vector<uint32_t>& words, size_t& used) {
    Variable v{tag, nullptr, 0, nullptr, 0, 0, 0, true};
    switch (tag) {
        case TAG_INTEGER: {
            int64_t value = 0;
            v.fits = signed_value(c, value) && value >= INT32_MIN && value <= INT32_MAX;
            if (v.fits) v.integer = value;
            break;
        }
        case TAG_COUNTER32:
        case TAG_GAUGE32:
        case TAG_TIMETICKS: {
            uint64_t value = 0;
            v.fits = unsigned_value(c, 4, value);
            // Kept in 64 bits, since an unsigned value up to 4294967295 would not fit a signed
            // 32-bit number.
            if (v.fits) v.integer = static_cast<int64_t>(value);
            break;
        }
        case TAG_COUNTER64: v.fits = unsigned_value(c, 8, v.counter64); break;
        case TAG_OID: {
            size_t at = used, count = 0;
            v.fits = read_oid(c, words, used, count);
            if (v.fits) {
                v.oid_value = words.data() + at;
                v.oid_length = count;
            }
            break;
        }
        case TAG_NULL: v.fits = c.empty(); break;
        default:
            // The range takes in the tag between the two named ones as well; these exceptions
            // carry no contents.
            if (tag >= TAG_NO_SUCH_OBJECT && tag <= TAG_END_OF_MIB_VIEW) {
                v.fits = c.empty();
            } else {  // OCTET STRING, IpAddress, Opaque, and any other type, wrong for every use
                // Points into the datagram itself, so the received bytes must outlive the bindings
                // read from them.
                v.bytes = c.at;
                v.length = static_cast<size_t>(c.end - c.at);
            }
            break;
    }
    return v;
}

// Bytes of a tag and its length field: 2 below 128, then one more for each length byte. For 200 it
// is 3: the tag, 0x81 and 0xC8.
size_t header_length(size_t length) {
    return length < 0x80        ? 2
           : length < 0x100     ? 3
           : length < 0x10000   ? 4
           : length < 0x1000000 ? 5
                                : 6;
}

size_t base128_length(uint64_t value) {
    size_t n = 1;
    while (value >>= 7) ++n;
    return n;
}

// Widened to 64 bits, as 2 * 40 plus a large second sub-identifier can pass 32 bits. The name must
// hold at least two sub-identifiers.
uint64_t first_subid(const std::vector<uint32_t>& name) {
    return uint64_t{name[0]} * 40 + name[1];
}

size_t oid_length(const std::vector<uint32_t>& name) {
    size_t n = base128_length(first_subid(name));
    for (size_t i = 2; i < name.size(); ++i) n += base128_length(name[i]);
    return n;
}

// The shortest two's complement form: 127 takes one byte, but 128 takes two, since a lone 0x80
// would read back as -128.
size_t integer_length(int32_t value) {
    size_t n = 1;
    for (int64_t v = value; v < -128 || v > 127; v >>= 8) ++n;
    return n;
}

// Writers into a buffer sized beforehand: each returns where it stopped.
uint8_t* put_header(uint8_t* out, uint8_t tag, size_t length) {
    *out++ = tag;
    if (length < 0x80) {
        *out++ = static_cast<uint8_t>(length);
        return out;
    }
    // The long form: 0x80 plus the number of length bytes, then the length, high byte first. A
    // length of 300 gives 0x82 0x01 0x2C.
    size_t bytes = header_length(length) - 2;
    *out++ = static_cast<uint8_t>(0x80 | bytes);
    for (size_t i = bytes; i-- > 0;) *out++ = static_cast<uint8_t>(length >> (8 * i));
    return out;
}

uint8_t* put_base128(uint8_t* out, uint64_t value) {
    if (value < 0x80) {
        *out++ = static_cast<uint8_t>(value);
        return out;
    }
    size_t n = base128_length(value);
    // Seven bits a byte, highest group first, with the top bit set on all but the last: 311 gives
    // 0x82 0x37.
    for (size_t i = n; i-- > 1;) *out++ = static_cast<uint8_t>(0x80 | ((value >> (7 * i)) & 0x7F));
    *out++ = static_cast<uint8_t>(value & 0x7F);
    return out;
}

uint8_t* put_integer(uint8_t* out, int32_t value) {
    size_t n = integer_length(value);
    out = put_header(out, TAG_INTEGER, n);
    for (size_t i = n; i-- > 0;)
        *out++ = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    return out;
}

// The header is always two bytes here, as a 32-bit value has at most four bytes of contents.
size_t integer_tlv(int32_t value) {
    return 2 + integer_length(value);
}

}  // namespace

bool read_reply(const uint8_t* data, size_t length, Reply& out) {
    out.bindings.clear();
    // Each sub-identifier takes at least a byte, and the first byte of an OID two of them: the
    // words are never more than this, and the bindings point into them.
    if (out.words.size() < 2 * length + 2) out.words.resize(2 * length + 2);
    // `words` must not be resized from here on: that could move it and leave the pointers of
    // earlier bindings dangling.
    size_t used = 0;
    Ber datagram{data, data + length}, message, field, pdu, list;
    int32_t version = 0;
    // The message must fill the datagram exactly; the emptiness checks below hold the inner
    // containers to the same rule.
    if (!datagram.expect(TAG_SEQUENCE, message) || !datagram.empty()) return false;
    if (!integer32(message, version) || version != 1) return false;
    if (!message.expect(TAG_OCTETS, field)) return false;  // the community
    if (!message.next(out.pdu, pdu) || !message.empty()) return false;
    // Takes any PDU tag that is context-specific and constructed, 0xA0 to 0xBE; telling a response
    // from a report is left to the caller, through `pdu`.
    if ((out.pdu & 0xE0) != 0xA0) return false;
    int32_t status = 0, index = 0;
    if (!integer32(pdu, out.request_id) || !integer32(pdu, status) || !integer32(pdu, index))
        return false;
    out.error_status = status;
    out.error_index = index;
    if (!pdu.expect(TAG_SEQUENCE, list) || !pdu.empty()) return false;
    Ber binding;
    while (!list.empty()) {
        Ber name, value;
        uint8_t tag = 0;
        if (!list.expect(TAG_SEQUENCE, binding) || !binding.expect(TAG_OID, name) ||
            !binding.next(tag, value) || !binding.empty())
            return false;
        size_t at = used, count = 0;
        if (!read_oid(name, out.words, used, count)) return false;
        // An OID value is stored right behind its name in `words`, through the same `used`.
        Variable v = value_of(tag, value, out.words, used);
        out.bindings.push_back({out.words.data() + at, count, v});
    }
    return true;
}

bool write_request(uint8_t pdu, int32_t request_id, const std::string& community,
                   int32_t non_repeaters, int32_t max_repetitions,
                   const std::vector<const std::vector<uint32_t>*>& names, size_t max_size,
                   std::string& out) {
    out.clear();
    size_t list = 0;
    for (const std::vector<uint32_t>* name : names) {
        // first_subid reads the first two elements, so shorter names are turned away before any
        // size is worked out. `out` is then left empty.
        if (name->size() < 2 || (*name)[0] > 2 || name->size() > MAX_SUBIDS) return false;
        size_t o = oid_length(*name);
        // The 2 is the NULL value's tag and zero length. For 1.3.6.1.2.1.1.1.0 the OID takes 8
        // bytes, the binding 12, and the list grows by 14.
        size_t binding = header_length(o) + o + 2;
        list += header_length(binding) + binding;
    }
    size_t body = integer_tlv(request_id) + integer_tlv(non_repeaters) +
                  integer_tlv(max_repetitions) + header_length(list) + list;
    // The 3 is the version: tag, length and one byte of value.
    size_t message =
        3 + header_length(community.size()) + community.size() + header_length(body) + body;
    size_t total = header_length(message) + message;
    // Tested before the buffer is made, so a request that is too large costs no allocation for it.
    if (total > max_size) return false;
    out.resize(total);
    uint8_t* at = reinterpret_cast<uint8_t*>(&out[0]);
    at = put_header(at, TAG_SEQUENCE, message);
    at = put_integer(at, 1);  // SNMPv2c
    at = put_header(at, TAG_OCTETS, community.size());
    memcpy(at, community.data(), community.size());
    at += community.size();
    at = put_header(at, pdu, body);
    at = put_integer(at, request_id);
    at = put_integer(at, non_repeaters);
    at = put_integer(at, max_repetitions);
    at = put_header(at, TAG_SEQUENCE, list);
    // The same sizes are worked out again in the same order. The writers check no bounds, so a
    // change to a binding's layout has to be made in both loops.
    for (const std::vector<uint32_t>* name : names) {
        size_t o = oid_length(*name);
        at = put_header(at, TAG_SEQUENCE, header_length(o) + o + 2);
        at = put_header(at, TAG_OID, o);
        at = put_base128(at, first_subid(*name));
        for (size_t i = 2; i < name->size(); ++i) at = put_base128(at, (*name)[i]);
        *at++ = TAG_NULL;
        *at++ = 0;
    }
    return true;
}

}  // namespace oxd_module
