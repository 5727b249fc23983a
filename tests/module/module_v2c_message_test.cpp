// The engine's own SNMPv2c messages: requests byte for byte as another encoder writes them, and
// replies from any sender, read only when they are well-formed and never past their bytes.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "poller.h"
#include "v2c_message.h"

namespace {

using namespace oxd_module;
using Oid = std::vector<uint32_t>;

std::string bytes_of(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Reads `message` from a buffer of exactly its size (a string has a NUL after its bytes, which
// would hide a read one byte past them from the sanitizers); the buffer lives as long as the
// program, so that the reply may point into it.
bool read(const std::string& message, Reply& reply) {
    static std::vector<std::vector<uint8_t>> kept;
    kept.emplace_back(message.begin(), message.end());
    return read_reply(kept.back().data(), kept.back().size(), reply);
}

// `request` (a GET) read back as if it were a response: its PDU's tag, past the message's
// header, the version and the community, made a response's.
bool read_back(std::string request, Reply& reply) {
    auto byte = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(request[at]));
    };
    auto header = [&](size_t at) -> size_t {  // the length of the header at `at`
        return 2 + (byte(at + 1) & 0x80 ? byte(at + 1) & 0x7F : 0);
    };
    size_t at = header(0) + 3;  // the community
    size_t length = byte(at + 1);
    if (header(at) > 2) {
        length = 0;
        for (size_t i = 2; i < header(at); ++i) length = (length << 8) | byte(at + i);
    }
    at += header(at) + length;
    if (request[at] != '\xa0') return false;
    request[at] = '\xa2';
    return read(request, reply);
}

Oid name_of(const Binding& b) {
    return Oid(b.name, b.name + b.name_length);
}

// Encoded by another SNMP implementation.
TEST(module_v2c_message, requests_are_encoded_as_another_encoder_encodes_them) {
    Oid descr{1, 3, 6, 1, 2, 1, 1, 1, 0}, wide{1, 3, 6, 1, 4, 1, 4294967295u, 200}, deep{2, 999, 1};
    std::string out;
    ASSERT_TRUE(write_request(PDU_GET, 0x1234, "public", 0, 0, {&descr, &wide}, 65507, out));
    EXPECT_EQ(hex_of(out),
              "303902010104067075626c6963a02c020212340201000201003020300c06082b060102010101000500"
              "3010060c2b060104018fffffff7f81480500");
    ASSERT_TRUE(write_request(PDU_GETBULK, 2147483647, "public", 0, 8, {&deep}, 65507, out));
    EXPECT_EQ(hex_of(out),
              "302402010104067075626c6963a51702047fffffff0201000201083009300706038837010500");
}

TEST(module_v2c_message, a_request_that_cannot_be_encoded_or_sent_is_refused) {
    Oid descr{1, 3, 6, 1, 2, 1, 1, 1, 0}, one{1}, bad_first{3, 1}, long_name(MAX_SUBIDS + 1, 1);
    std::string out;
    ASSERT_TRUE(write_request(PDU_GET, 1, "public", 0, 0, {&descr}, 65507, out));
    size_t size = out.size();
    EXPECT_TRUE(write_request(PDU_GET, 1, "public", 0, 0, {&descr}, size, out));
    EXPECT_FALSE(write_request(PDU_GET, 1, "public", 0, 0, {&descr}, size - 1, out));
    for (const Oid* name : {&one, &bad_first, &long_name})
        EXPECT_FALSE(write_request(PDU_GET, 1, "public", 0, 0, {name}, 65507, out));
    // The shortest and the longest names that can be sent, and ids at the widths' edges.
    Oid two{1, 3}, longest(MAX_SUBIDS, 1);
    Reply reply;
    for (const Oid* name : {&two, &longest}) {
        ASSERT_TRUE(write_request(PDU_GET, 1, "public", 0, 0, {name}, 65507, out));
        ASSERT_TRUE(read_back(out, reply));
        EXPECT_EQ(name_of(reply.bindings[0]), *name);
    }
    for (int32_t id : {127, 128, -128, -129, 32767, 32768, INT32_MAX, INT32_MIN}) {
        ASSERT_TRUE(write_request(PDU_GET, id, "public", 0, 0, {&descr}, 65507, out)) << id;
        ASSERT_TRUE(read_back(out, reply)) << id;
        EXPECT_EQ(reply.request_id, id);
    }
    // A length of exactly 128 takes the long form.
    ASSERT_TRUE(write_request(PDU_GET, 1, std::string(128, 'c'), 0, 0, {&descr}, 65507, out));
    EXPECT_EQ(out.substr(6, 3), bytes_of("048180"));  // after "30 81 LL 02 01 01"
    ASSERT_TRUE(read_back(out, reply));
    // Each width of a length at its edges, as the community's own header shows it.
    for (auto edge : std::vector<std::pair<size_t, const char*>>{
             {255, "0481ff"}, {256, "04820100"}, {65535, "0482ffff"}, {65536, "0483010000"}}) {
        ASSERT_TRUE(
            write_request(PDU_GET, 1, std::string(edge.first, 'c'), 0, 0, {&descr}, 1 << 20, out))
            << edge.first;
        size_t at = 2 + (static_cast<unsigned char>(out[1]) & 0x7F) + 3;  // past the version
        EXPECT_EQ(hex_of(out.substr(at, strlen(edge.second) / 2)), edge.second) << edge.first;
        ASSERT_TRUE(read_back(out, reply)) << edge.first;
        EXPECT_EQ(name_of(reply.bindings.at(0)), descr) << edge.first;
    }
    // A community and a name list long enough for two- and three-byte lengths.
    std::vector<const Oid*> many(3000, &descr);
    ASSERT_TRUE(write_request(PDU_GET, 1, std::string(300, 'c'), 0, 0, many, 65507, out));
    ASSERT_TRUE(read_back(out, reply));
    EXPECT_EQ(reply.bindings.size(), 3000u);
    EXPECT_EQ(name_of(reply.bindings.back()), descr);
}

// A response of pysnmp's with every type (and its non-minimal INTEGER for -2^31).
const char* const EVERY_TYPE =
    "3081a502010104067075626c6963a281970201fb02010002010030818b301006082b060102010101000404616200"
    "63301606082b06010201010200060a2b060104018fffffff7f300b06022b010205ff80000000300b06022b024105"
    "00ffffffff300706022b03420107300706022b04430164300f06022b05460900ffffffffffffffff300606022b06"
    "0500300a06022b0740040a010203300606022b088100300606022b098200";

TEST(module_v2c_message, a_reply_reads_as_flat_variables_of_every_type) {
    Reply reply;
    const std::string datagram = bytes_of(EVERY_TYPE);  // the strings' bytes point into it
    ASSERT_TRUE(read(datagram, reply));
    EXPECT_EQ(reply.pdu, PDU_RESPONSE);
    EXPECT_EQ(reply.request_id, -5);
    EXPECT_EQ(reply.error_status, 0);
    ASSERT_EQ(reply.bindings.size(), 11u);
    const auto& b = reply.bindings;
    EXPECT_EQ(name_of(b[0]), (Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b[0].value.bytes), b[0].value.length),
              std::string("ab\0c", 4));
    EXPECT_EQ(Oid(b[1].value.oid_value, b[1].value.oid_value + b[1].value.oid_length),
              (Oid{1, 3, 6, 1, 4, 1, 4294967295u}));
    EXPECT_EQ(b[2].value.integer, INT32_MIN);
    EXPECT_EQ(b[3].value.integer, 4294967295);
    EXPECT_EQ(b[4].value.integer, 7);
    EXPECT_EQ(b[5].value.integer, 100);
    EXPECT_EQ(b[6].value.counter64, UINT64_MAX);
    const uint8_t types[] = {0x04, 0x06, 0x02, 0x41, 0x42, 0x43, 0x46, 0x05, 0x40, 0x81, 0x82};
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(b[i].value.type, types[i]) << i;
        EXPECT_TRUE(b[i].value.fits) << i;
    }
    EXPECT_EQ(b[8].value.length, 4u);
}

// One variable's value in a response, read back: {type, fits, the number it reads as}.
struct ValueCase {
    const char* value;  // tag, length and contents, in hex
    uint8_t type;
    bool fits;
    int64_t integer;
};

// BER's tag, length and contents, the tag in hex.
std::string tlv(const char* tag, const std::string& contents) {
    std::string out = bytes_of(tag);
    size_t n = contents.size();
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else if (n < 0x100) {
        out += '\x81';
        out.push_back(static_cast<char>(n));
    } else {
        out += '\x82';
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    }
    return out + contents;
}

const std::string ZERO = bytes_of("020100");

std::string message(const std::string& version, const std::string& pdu) {
    return tlv("30", version + tlv("04", "p") + pdu);
}

std::string response(const std::string& request_id, const std::string& list,
                     const std::string& after = "") {
    return message(bytes_of("020101"),
                   tlv("a2", request_id + ZERO + ZERO + tlv("30", list) + after));
}

std::string binding(const std::string& name, const std::string& value) {
    return tlv("30", name + value);
}

// A response of one variable, 1.3.1, with the value given in hex.
std::string response_with(const std::string& value_hex) {
    return response(bytes_of("020101"), binding(bytes_of("06022b01"), bytes_of(value_hex)));
}

TEST(module_v2c_message, a_value_that_does_not_fit_its_type_is_a_wrong_type) {
    const ValueCase cases[] = {
        {"0204 7fffffff", 0x02, true, INT32_MAX},
        {"0205 0080000000", 0x02, false, 0},  // 2^31: beyond a 32-bit INTEGER
        {"0204 80000000", 0x02, true, INT32_MIN},
        {"0205 ff7fffffff", 0x02, false, 0},          // -2^31 - 1
        {"0209 000000000000000001", 0x02, true, 1},   // leading zeros
        {"0209 ffffffffffffffffff", 0x02, true, -1},  // leading sign bytes
        {"0209 010000000000000000", 0x02, false, 0},  // 2^64
        {"0201 00", 0x02, true, 0},
        {"0201 ff", 0x02, true, -1},
        {"0202 0080", 0x02, true, 128},
        {"0203 000080", 0x02, true, 128},
        {"0202 ff7f", 0x02, true, -129},
        {"0203 ffff7f", 0x02, true, -129},
        {"0200", 0x02, false, 0},  // no contents
        {"4105 00ffffffff", 0x41, true, 4294967295},
        {"4105 0100000000", 0x41, false, 0},  // 2^32
        {"4101 ff", 0x41, false, 0},          // negative
        {"4200", 0x42, false, 0},
        {"4306 000000000001", 0x43, true, 1},
        {"4609 010000000000000000", 0x46, false, 0},  // 2^64
        {"4608 8000000000000000", 0x46, false, 0},    // negative
        {"0501 00", 0x05, false, 0},                  // a NULL with contents
        {"8001 00", 0x80, false, 0},                  // an exception with contents
        {"8101 00", 0x81, false, 0},
        {"8201 00", 0x82, false, 0},
        {"048100", 0x04, true, 0},              // a long-form length ending its container
        {"0600", 0x06, false, 0},               // an empty OID value
        {"0602 2b81", 0x06, false, 0},          // cut off in a sub-identifier
        {"0606 2b9080808000", 0x06, false, 0},  // a sub-identifier of 2^32
        {"4700", 0x47, true, 0},                // a type of no use: taken as it is
        {"3000", 0x30, true, 0},
    };
    for (const ValueCase& c : cases) {
        std::string hex = c.value;
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        Reply reply;
        ASSERT_TRUE(read(response_with(hex), reply)) << c.value;
        ASSERT_EQ(reply.bindings.size(), 1u) << c.value;
        const Variable& v = reply.bindings[0].value;
        EXPECT_EQ(v.type, c.type) << c.value;
        EXPECT_EQ(v.fits, c.fits) << c.value;
        if (c.fits && c.type != 0x46) {
            EXPECT_EQ(v.integer, c.integer) << c.value;
        }
    }
}

TEST(module_v2c_message, an_oid_value_reads_its_first_two_sub_identifiers_from_one) {
    const struct {
        const char* contents;
        Oid read;  // empty: not an OID
    } cases[] = {
        {"00", {0, 0}},
        {"27", {0, 39}},
        {"28", {1, 0}},
        {"4f", {1, 39}},
        {"50", {2, 0}},
        {"8837", {2, 999}},
        {"8fffffff7f", {2, 4294967215u}},
        {"908080804f", {2, 4294967295u}},  // the largest: 80 + 2^32 - 1
        {"9080808050", {}},
        {"2b 8fffffff7f", {1, 3, 4294967295u}},
        {"2b 9080808000", {}},  // 2^32
    };
    for (const auto& c : cases) {
        std::string hex = c.contents;
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        Reply reply;
        ASSERT_TRUE(read(response_with(hex_of(tlv("06", bytes_of(hex)))), reply)) << c.contents;
        const Variable& v = reply.bindings[0].value;
        EXPECT_EQ(v.fits, !c.read.empty()) << c.contents;
        if (v.fits) {
            EXPECT_EQ(Oid(v.oid_value, v.oid_value + v.oid_length), c.read) << c.contents;
        }
    }
}

TEST(module_v2c_message, an_oid_of_the_most_sub_identifiers_reads_and_one_more_does_not) {
    std::string longest = bytes_of("2b");
    for (size_t i = 2; i < MAX_SUBIDS; ++i) longest += bytes_of("8fffffff7f");
    Reply reply;
    ASSERT_TRUE(read(response_with(hex_of(tlv("06", longest))), reply));
    EXPECT_TRUE(reply.bindings[0].value.fits);
    EXPECT_EQ(reply.bindings[0].value.oid_length, MAX_SUBIDS);
    EXPECT_EQ(reply.bindings[0].value.oid_value[MAX_SUBIDS - 1], 4294967295u);
    ASSERT_TRUE(read(response_with(hex_of(tlv("06", longest + '\x01'))), reply));
    EXPECT_FALSE(reply.bindings[0].value.fits);
    // As a variable's name, the longest is read and one more turns the reply away.
    std::string value = bytes_of("0500");
    ASSERT_TRUE(read(response(ZERO, binding(tlv("06", longest), value)), reply));
    EXPECT_EQ(reply.bindings[0].name_length, MAX_SUBIDS);
    EXPECT_FALSE(read(response(ZERO, binding(tlv("06", longest + '\x01'), value)), reply));
}

TEST(module_v2c_message, a_datagram_that_is_not_a_well_formed_v2c_message_is_turned_away) {
    const std::string good = bytes_of(EVERY_TYPE);
    Reply reply;
    // Every prefix of a message, and the message with a byte after it.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(read(good.substr(0, n), reply)) << n;
    EXPECT_FALSE(read(good + '\0', reply));
    const std::string id = bytes_of("020101"), null = bytes_of("0500"), name = bytes_of("06022b01"),
                      variable = binding(name, null);
    const std::string empty_pdu = tlv("a2", id + ZERO + ZERO + tlv("30", ""));
    const std::string body = bytes_of("020101") + tlv("04", "p") + empty_pdu;
    struct Case {
        const char* what;
        std::string datagram;
    } cases[] = {
        {"SNMPv1", message(bytes_of("020100"), empty_pdu)},
        {"SNMPv3's number", message(bytes_of("020103"), empty_pdu)},
        {"no community", tlv("30", bytes_of("020101") + empty_pdu)},
        {"an indefinite length", bytes_of("3080") + body + bytes_of("0000")},
        {"a length of five bytes",
         bytes_of("308500000000") + std::string(1, static_cast<char>(body.size())) + body},
        {"a tag of two bytes", response(id, binding(name, bytes_of("1f2a00")))},
        {"a request id of 5 bytes", response(bytes_of("02050100000000"), variable)},
        {"an empty request id", response(bytes_of("0200"), variable)},
        {"not a SEQUENCE of variables",
         message(bytes_of("020101"), tlv("a2", id + ZERO + ZERO + tlv("31", "")))},
        {"bytes after the variables", response(id, variable, null)},
        {"bytes after the PDU", tlv("30", body + null)},
        {"an empty name", response(id, binding(tlv("06", ""), null))},
        {"a name that is not an OID", response(id, binding(tlv("04", "ab"), null))},
        {"a variable without its value", response(id, tlv("30", name))},
        {"bytes after a value", response(id, binding(name, null + null))},
        {"a name's sub-identifier of 2^32",
         response(id, binding(bytes_of("06062b9080808000"), null))},
        {"a name cut off in a sub-identifier", response(id, binding(bytes_of("06022b81"), null))},
        {"a PDU that is not context-constructed",
         message(bytes_of("020101"), tlv("30", id + ZERO + ZERO + tlv("30", "")))},
    };
    for (const Case& c : cases) EXPECT_FALSE(read(c.datagram, reply)) << c.what;
    // The widest request ids are read; so is a multi-byte tag's lookalike only when it is not one.
    ASSERT_TRUE(read(response(bytes_of("020480000000"), variable), reply));
    EXPECT_EQ(reply.request_id, INT32_MIN);
    ASSERT_TRUE(read(response(bytes_of("02047fffffff"), variable), reply));
    EXPECT_EQ(reply.request_id, INT32_MAX);
    EXPECT_FALSE(read(response(id, binding(name, bytes_of("1f0100"))), reply));
    EXPECT_FALSE(read(response(id, binding(name, bytes_of("05"))), reply));  // a tag alone
    // The same parts put together rightly are read.
    ASSERT_TRUE(read(response(id, variable + variable), reply));
    EXPECT_EQ(reply.bindings.size(), 2u);
    ASSERT_TRUE(read(message(bytes_of("020101"), empty_pdu), reply));
    EXPECT_TRUE(reply.bindings.empty());
}

// Random changes to well-formed replies: whatever is read back lies within the reader's words and
// is no longer than an OID may be. (Run under the sanitizers, a read past the datagram shows.)
TEST(module_v2c_message, damaged_replies_never_read_outside_their_bytes) {
    std::mt19937 random(12345);
    const std::string seeds[] = {bytes_of(EVERY_TYPE), response_with("0602 2b01")};
    Reply reply;
    size_t accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string m = seeds[round % 2];
        int changes = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < changes; ++k) {
            size_t at = random() % m.size();
            switch (random() % 3) {
                case 0: m[at] = static_cast<char>(random()); break;
                case 1: m.erase(at, 1 + random() % 3); break;
                default: m.insert(at, 1, static_cast<char>(random())); break;
            }
            if (m.empty()) m.push_back('\x30');
        }
        // A copy of exactly the datagram's size, so that the sanitizers see a read past it.
        std::vector<uint8_t> datagram(m.begin(), m.end());
        if (!read_reply(datagram.data(), datagram.size(), reply)) continue;
        ++accepted;
        const uint32_t* first = reply.words.data();
        const uint32_t* last = first + reply.words.size();
        for (const Binding& b : reply.bindings) {
            ASSERT_LE(b.name_length, MAX_SUBIDS);
            ASSERT_TRUE(b.name >= first && b.name + b.name_length <= last);
            if (b.value.oid_length > 0) {
                ASSERT_TRUE(b.value.oid_value >= first &&
                            b.value.oid_value + b.value.oid_length <= last);
            }
            if (b.value.length > 0) {
                ASSERT_TRUE(b.value.bytes >= datagram.data() &&
                            b.value.bytes + b.value.length <= datagram.data() + datagram.size());
            }
        }
    }
    EXPECT_GT(accepted, 0u);  // some changes keep a message well-formed (a changed value byte)
}

}  // namespace

namespace {

// The positions net-snmp's sessions would narrow: each value's width read from the message as
// sent, in SNMPv1, v2c and v3 in the clear.
std::vector<bool> wide_of(const std::string& message) {
    std::vector<uint8_t> exact(message.begin(), message.end());
    return oxd_module::wide_values(exact.data(), exact.size());
}

TEST(module_wide_values, each_value_is_read_at_its_width_as_sent) {
    const struct {
        const char* value;  // hex, tag included
        bool wide;
    } cases[] = {
        {"020100", false},
        {"02047fffffff", false},  // INTEGER up to 2^31 - 1
        {"02050080000000", true},
        {"020480000000", false},  // 2^31; -2^31
        {"0205ff7fffffff", true},
        {"0205ffffffffff", false},         // -2^31 - 1; -1 in 5 bytes
        {"02080000000000000001", false},   // 1 padded with zeros
        {"0209000000000100000000", true},  // 2^32 padded
        {"41050100000000", true},
        {"410500ffffffff", false},  // Counter32: 2^32; 2^32 - 1
        {"4101ff", true},
        {"4100", false},  // negative; empty
        {"42050100000000", true},
        {"420400ffffff", false},  // Gauge32
        {"43050100000000", true},
        {"4304ffffffff", true},                 // TimeTicks; negative
        {"46090100000000000000000000", false},  // Counter64 is not narrowed
        {"0409010000000000000000", false},      // a string of any length
    };
    for (const auto& c : cases) {
        const std::string value = bytes_of(c.value);
        const std::string list = binding(bytes_of("06022b01"), bytes_of("020101")) +
                                 binding(bytes_of("06022b02"), value);
        EXPECT_EQ(wide_of(response(bytes_of("020101"), list)), (std::vector<bool>{false, c.wide}))
            << c.value;
    }
}

TEST(module_wide_values, versions_in_the_clear_are_read_and_anything_else_yields_none) {
    const std::string wide = bytes_of("02050080000000");
    const std::string list =
        tlv("30", binding(bytes_of("06022b01"), wide) + binding(bytes_of("06022b02"), ZERO) +
                      binding(bytes_of("06022b03"), wide));
    const std::string pdu = tlv("a2", bytes_of("020101") + ZERO + ZERO + list);
    const std::vector<bool> expected = {true, false, true};
    EXPECT_EQ(wide_of(tlv("30", bytes_of("020100") + tlv("04", "p") + pdu)), expected);  // v1
    EXPECT_EQ(wide_of(tlv("30", bytes_of("020101") + tlv("04", "p") + pdu)), expected);  // v2c
    // SNMPv3: global data, security parameters, then the scoped PDU: engine id, context, PDU.
    const std::string global = tlv("30", bytes_of("020101") + bytes_of("020300ffe3") +
                                             tlv("04", bytes_of("00")) + bytes_of("020103"));
    const std::string security = tlv("04", tlv("30", ""));
    const std::string scoped = tlv("30", tlv("04", "engine") + tlv("04", "") + pdu);
    EXPECT_EQ(wide_of(tlv("30", bytes_of("020103") + global + security + scoped)), expected);
    // Encrypted, the scoped PDU is a string: nothing can be read.
    EXPECT_TRUE(
        wide_of(tlv("30", bytes_of("020103") + global + security + tlv("04", "secret"))).empty());
    // A binding that is not a pair is not wide; the rest still are read.
    EXPECT_EQ(wide_of(response(bytes_of("020101"), tlv("30", bytes_of("06022b01")) +
                                                       binding(bytes_of("06022b02"), wide))),
              (std::vector<bool>{false, true}));
    const std::string good = tlv("30", bytes_of("020101") + tlv("04", "p") + pdu);
    const struct {
        const char* name;
        std::string bytes;
    } broken[] = {
        {"empty", ""},
        {"not a sequence", tlv("31", bytes_of("020101") + tlv("04", "p") + pdu)},
        {"a version of two bytes", tlv("30", bytes_of("02020001") + tlv("04", "p") + pdu)},
        {"a version that is not an INTEGER", tlv("30", bytes_of("040101") + tlv("04", "p") + pdu)},
        {"no PDU", tlv("30", bytes_of("020101") + tlv("04", "p"))},
        {"a PDU without its list", tlv("30", bytes_of("020101") + tlv("04", "p") +
                                                 tlv("a2", bytes_of("020101") + ZERO + ZERO))},
        {"a list that is not a sequence",
         tlv("30", bytes_of("020101") + tlv("04", "p") +
                       tlv("a2", bytes_of("020101") + ZERO + ZERO + tlv("31", "")))},
        {"v3 without its scoped PDU", tlv("30", bytes_of("020103") + global + security)},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a length of five bytes", bytes_of("3085000000000a")},
        {"an indefinite length", bytes_of("308002010100")},
    };
    for (const auto& b : broken) EXPECT_TRUE(wide_of(b.bytes).empty()) << b.name;
}

}  // namespace
