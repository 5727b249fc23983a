// Fuzz target: its input is a datagram from the network, as the printer module's engine receives
// it, and, read another way, the variables of a well-formed reply. The SNMPv2c reader must take it
// or turn it away without reading past it; what it takes must agree with the scan for values wider
// than their type that SNMPv3 replies get, its names must come back from the request writer as they
// were, and every variable, read as every property of the catalogue takes it, must reach the JSON
// line as valid JSON, the table and problem forms with no control character raw, and the exporter's
// probe as the Prometheus text format.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <string>
#include <vector>

#include "exposition.h"
#include "judgement.h"
#include "output.h"
#include "poller.h"
#include "printer_mib.h"
#include "report.h"
#include "v2c_message.h"

using namespace oxd_module;

namespace {

[[noreturn]] void mismatch(const char* what) {
    fprintf(stderr, "reply mismatch: %s\n", what);
    abort();
}

#define CHECK(condition)                        \
    do {                                        \
        if (!(condition)) mismatch(#condition); \
    } while (0)

// The length of the UTF-8 sequence at `at` (its code point in `cp`), or 0 when it is not a valid
// one (overlong, a surrogate, beyond U+10FFFF, cut short).
size_t utf8_at(const std::string& s, size_t at, uint32_t& cp) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t b = byte(at);
    size_t n = b < 0x80             ? 1
               : (b & 0xE0) == 0xC0 ? 2
               : (b & 0xF0) == 0xE0 ? 3
               : (b & 0xF8) == 0xF0 ? 4
                                    : 0;
    if (n == 0 || at + n > s.size()) return 0;
    cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Text as a terminal may get it: valid UTF-8 with no control character (C0, DEL or C1), but line
// ends where `newlines` allows them.
bool clean_text(const std::string& s, bool newlines) {
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        size_t n = utf8_at(s, i, cp);
        if (n == 0) return false;
        if ((cp < 0x20 && !(newlines && cp == '\n')) || (cp >= 0x7F && cp <= 0x9F)) return false;
        i += n;
    }
    return true;
}

// A minimal JSON reader: true when `s` from `at` holds one value, as RFC 8259 has it.
struct Json {
    const std::string& s;
    size_t at = 0;
    int depth = 0;

    void space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    bool literal(const char* word) {
        size_t n = strlen(word);
        if (s.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    bool string() {
        if (at >= s.size() || s[at] != '"') return false;
        for (++at; at < s.size();) {
            uint8_t c = static_cast<uint8_t>(s[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++at >= s.size()) return false;
                char e = s[at++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i, ++at)
                        if (at >= s.size() || !isxdigit(static_cast<unsigned char>(s[at])))
                            return false;
                } else if (strchr("\"\\/bfnrt", e) == nullptr || e == 0) {
                    return false;
                }
                continue;
            }
            uint32_t cp = 0;
            size_t n = utf8_at(s, at, cp);
            if (n == 0) return false;
            at += n;
        }
        return false;
    }
    bool number() {
        size_t start = at;
        if (at < s.size() && s[at] == '-') ++at;
        if (at >= s.size() || !isdigit(static_cast<unsigned char>(s[at]))) return false;
        if (s[at] == '0') {
            ++at;
        } else {
            while (at < s.size() && isdigit(static_cast<unsigned char>(s[at]))) ++at;
        }
        if (at < s.size() && s[at] == '.') {
            ++at;
            if (at >= s.size() || !isdigit(static_cast<unsigned char>(s[at]))) return false;
            while (at < s.size() && isdigit(static_cast<unsigned char>(s[at]))) ++at;
        }
        return at > start;
    }
    bool value() {
        if (++depth > 64) return false;
        space();
        bool ok = false;
        if (at >= s.size()) {
            ok = false;
        } else if (s[at] == '{' || s[at] == '[') {
            char close = s[at] == '{' ? '}' : ']';
            bool object = close == '}';
            ++at;
            space();
            if (at < s.size() && s[at] == close) {
                ++at;
                ok = true;
            } else {
                for (;;) {
                    if (object) {
                        space();
                        if (!string()) break;
                        space();
                        if (at >= s.size() || s[at++] != ':') break;
                    }
                    if (!value()) break;
                    space();
                    if (at < s.size() && s[at] == ',') {
                        ++at;
                        continue;
                    }
                    ok = at < s.size() && s[at++] == close;
                    break;
                }
            }
        } else if (s[at] == '"') {
            ok = string();
        } else if (s[at] == 't' || s[at] == 'f' || s[at] == 'n') {
            ok = literal("true") || literal("false") || literal("null");
        } else {
            ok = number();
        }
        --depth;
        return ok;
    }
};

bool one_json_line(const std::string& line) {
    if (line.empty() || line.back() != '\n') return false;
    std::string body = line.substr(0, line.size() - 1);
    if (body.find('\n') != std::string::npos) return false;
    Json json{body};
    if (!json.value()) return false;
    json.space();
    return json.at == body.size();
}

// A line of the Prometheus text format: a comment (HELP or TYPE) or a sample, its label values
// quoted with only the format's three escapes, then a number.
bool exposition_line(const std::string& line) {
    if (line.compare(0, 7, "# HELP ") == 0 || line.compare(0, 7, "# TYPE ") == 0) return true;
    auto name_char = [](char c, bool first) {
        return isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
               (!first && isdigit(static_cast<unsigned char>(c)));
    };
    size_t at = 0;
    while (at < line.size() && name_char(line[at], at == 0)) ++at;
    if (at == 0) return false;
    if (at < line.size() && line[at] == '{') {
        ++at;
        while (at < line.size() && line[at] != '}') {
            size_t start = at;
            while (at < line.size() && name_char(line[at], at == start)) ++at;
            if (at == start || line.compare(at, 2, "=\"") != 0) return false;
            for (at += 2; at < line.size() && line[at] != '"'; ++at) {
                if (static_cast<uint8_t>(line[at]) < 0x20) return false;
                if (line[at] == '\\' &&
                    (++at >= line.size() || strchr("\\\"n", line[at]) == nullptr))
                    return false;
            }
            if (at >= line.size()) return false;
            ++at;  // the closing quote
            if (at < line.size() && line[at] == ',') ++at;
        }
        if (at >= line.size()) return false;
        ++at;
    }
    if (at >= line.size() || line[at] != ' ') return false;
    std::string number = line.substr(at + 1);
    if (number == "NaN" || number == "+Inf" || number == "-Inf") return true;
    char* end = nullptr;
    strtod(number.c_str(), &end);
    return !number.empty() && end == number.c_str() + number.size();
}

// The whole text clean, each of its lines one of the format's.
bool exposition(const std::string& text) {
    if (text.empty() || text.back() != '\n' || !clean_text(text, true)) return false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (!exposition_line(text.substr(at, end - at))) return false;
        at = end + 1;
    }
    return true;
}

bool is_integer_tag(uint8_t tag) {
    return tag == 0x02 || tag == 0x41 || tag == 0x42 || tag == 0x43;
}

// The contents' lengths of the variables' values, read anew from the message the reader took.
std::vector<size_t> value_lengths(const uint8_t* data, size_t size) {
    std::vector<size_t> lengths;
    Ber message{data, data + size}, body, field, pdu, list, bind, name, value;
    uint8_t tag = 0;
    if (!message.next(tag, body) || !body.next(tag, field) || !body.next(tag, field) ||
        !body.next(tag, pdu))
        return lengths;
    for (int i = 0; i < 3; ++i)
        if (!pdu.next(tag, field)) return lengths;
    if (!pdu.next(tag, list)) return lengths;
    while (list.next(tag, bind) && bind.next(tag, name) && bind.next(tag, value))
        lengths.push_back(static_cast<size_t>(value.end - value.at));
    return lengths;
}

// The bytes of the first OCTET STRING among the variables, as a device's error text would come.
std::string first_text(const Reply& reply) {
    for (const Binding& b : reply.bindings)
        if (b.value.type == 0x04 && b.value.bytes != nullptr)
            return std::string(reinterpret_cast<const char*>(b.value.bytes), b.value.length);
    return "\xC2\x9B\x1B[31mred\x7F";
}

// BER of one tag and its contents, the length in its shortest form.
std::string tlv(uint8_t tag, const std::string& contents) {
    std::string out(1, static_cast<char>(tag));
    size_t n = contents.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string bytes;
        for (; n != 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
        out += static_cast<char>(0x80 | bytes.size());
        out += bytes;
    }
    return out + contents;
}

// The input read as a reply's variables rather than as its bytes, so that values of every type
// and length come within well-formed messages: a byte for the PDU and its error status, then for
// each variable a value's tag, a name's length and sub-identifiers (below a prefix) and a value's
// length and contents.
std::string well_formed(const uint8_t* data, size_t size) {
    static const uint8_t pdus[4] = {PDU_RESPONSE, PDU_RESPONSE, PDU_REPORT, PDU_GET};
    size_t at = 0;
    auto take = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    uint8_t head = take();
    std::string list;
    while (at < size) {
        uint8_t tag = take();
        std::string name("\x2B\x06\x01\x02\x01", 5);  // 1.3.6.1.2.1
        for (size_t n = take() % 16; n > 0; --n) name += static_cast<char>(take() & 0x7F);
        std::string contents;
        for (size_t n = take() % 24; n > 0; --n) contents += static_cast<char>(take());
        list += tlv(0x30, tlv(0x06, name) + tlv(tag, contents));
    }
    std::string pdu = tlv(0x02, std::string(1, '\x2A')) +
                      tlv(0x02, std::string(1, static_cast<char>((head >> 2) & 0x07))) +
                      tlv(0x02, std::string(1, static_cast<char>(head >> 5))) + tlv(0x30, list);
    return tlv(0x30, tlv(0x02, std::string(1, '\x01')) + tlv(0x04, "public") +
                         tlv(pdus[head & 0x03], pdu));
}

void check_datagram(const uint8_t* data, size_t size) {
    Reply reply;
    bool read = read_reply(data, size, reply);
    std::vector<bool> wide = wide_values(data, size);
    if (!read) return;

    // Every name and OID value lies in the reply's own words, within the bound; every byte value
    // within the datagram.
    const uint32_t* words = reply.words.data();
    for (const Binding& b : reply.bindings) {
        CHECK(b.name_length <= MAX_SUBIDS);
        CHECK(b.name >= words && b.name + b.name_length <= words + reply.words.size());
        const Variable& v = b.value;
        if (v.bytes != nullptr) CHECK(v.bytes >= data && v.bytes + v.length <= data + size);
        if (v.oid_value != nullptr) {
            CHECK(v.oid_length <= MAX_SUBIDS);
            CHECK(v.oid_value >= words && v.oid_value + v.oid_length <= words + reply.words.size());
        }
    }

    // The scan for wide values, which SNMPv3 replies get, sees the same variables and calls the
    // same numbers too wide for their type as the reader does; the reader also refuses a number
    // with no contents, which the scan leaves to net-snmp's decoder.
    std::vector<size_t> lengths = value_lengths(data, size);
    CHECK(wide.size() == reply.bindings.size() && lengths.size() == wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        const Variable& v = reply.bindings[i].value;
        if (!is_integer_tag(v.type)) {
            CHECK(!wide[i]);
        } else {
            CHECK(wide[i] == (!v.fits && lengths[i] > 0));
        }
    }

    // The names, asked again, come back from the writer as they were.
    std::vector<std::vector<uint32_t>> names;
    bool writable = !reply.bindings.empty();
    for (const Binding& b : reply.bindings) {
        names.emplace_back(b.name, b.name + b.name_length);
        writable = writable && b.name_length >= 2;
    }
    if (writable) {
        std::vector<const std::vector<uint32_t>*> asked;
        for (const auto& n : names) asked.push_back(&n);
        std::string request;
        if (write_request(PDU_GETBULK, reply.request_id, "public", 1, 7, asked, 1 << 20, request)) {
            Reply again;
            CHECK(read_reply(reinterpret_cast<const uint8_t*>(request.data()), request.size(),
                             again));
            CHECK(again.pdu == PDU_GETBULK && again.request_id == reply.request_id);
            CHECK(again.bindings.size() == names.size());
            for (size_t i = 0; i < names.size(); ++i) {
                const Binding& b = again.bindings[i];
                CHECK(std::vector<uint32_t>(b.name, b.name + b.name_length) == names[i]);
                CHECK(b.value.type == 0x05 && b.value.fits);
            }
        }
    }

    // Each variable as a property of the catalogue takes it, into a report, out as text.
    const std::vector<Property>& properties = catalogue();
    Report report;
    report.code = reply.error_status == 0 ? CODE_OK : CODE_ERROR;
    if (report.code != CODE_OK) report.error = first_text(reply);
    for (size_t i = 0; i < reply.bindings.size(); ++i) {
        const Binding& b = reply.bindings[i];
        uint32_t last = b.name_length > 0 ? b.name[b.name_length - 1] : 0;
        const Property& p = properties[(i + last) % properties.size()];
        std::string text;
        int32_t status = 0;
        if (!value_text(p, b.value, text, status)) {
            CHECK(status == STATUS_NO_SUCH || status == STATUS_WRONG_TYPE);
            continue;
        }
        if (p.table == Table::none) {
            report.scalars[p.id] = text;
            continue;
        }
        std::vector<Row>& rows = p.table == Table::supplies ? report.supplies
                                 : p.table == Table::trays  ? report.trays
                                                            : report.alerts;
        if (rows.empty() || i % 3 == 0) {
            rows.emplace_back();
            rows.back().index = "1." + std::to_string(last);
        }
        rows.back().cells[p.id] = text;
    }
    if (reply.error_index != 0) report.incomplete.push_back(static_cast<uint32_t>(Table::supplies));
    const std::string name = first_text(reply);
    CHECK(one_json_line(json_line(name, report)));
    CHECK(clean_text(table_text(name, report), true));
    CHECK(clean_text(problems_text(name, report), true));
    CHECK(exposition(probe_exposition(report, judge(report, Thresholds()), 0.25)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_datagram(data, size);
    std::string message = well_formed(data, size);
    check_datagram(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    return 0;
}
