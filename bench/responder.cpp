// oxd_responder: a fast SNMPv2c responder for benchmarks and tests, serving one recording
// (snmpsim's .snmprec lines) on many UDP ports of one address from one epoll loop.
//
// It answers GET, GETNEXT and GETBULK as RFC 3416 says (noSuchObject, noSuchInstance,
// endOfMibView; a GETBULK cut to what fits; tooBig for a GET or GETNEXT that does not fit) and a
// SET with notWritable. Its BER reader is bounded by the datagram and drops whatever is not a
// well-formed SNMPv2c request. Replies are built from varbinds encoded once, when the recording is
// read. Loss and delay are simulated on request, loss from a seeded generator so that a run
// repeats.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Fixes the size of Requested::arcs, so decode_oid stops at this count before it stores another
// arc. parse_dotted and oid_contents hold recorded names to the same limit.
constexpr size_t MAX_SUBIDS = 128;        // the longest OID SNMP allows
// Several buffers are sized from this: list_ in Responder, and the request and reply slots in
// Batch. Options::max_size can be set lower but never higher, which is why a reply that passes
// fits() also fits those buffers.
constexpr size_t MAX_MESSAGE = 65507;     // the largest UDP payload over IPv4
constexpr size_t MIN_MESSAGE = 484;       // the least every SNMP entity must accept
constexpr size_t BATCH = 32;              // datagrams taken from a socket in one call
constexpr size_t MAX_DELAYED = 1u << 22;  // replies waiting for their time, at most
// Counts reply bytes only. MAX_DELAYED bounds the number of queue records separately, because each
// record also carries a peer address and bookkeeping that this total leaves out.
constexpr size_t MAX_DELAYED_BYTES = 512u << 20;
// In seconds. The longest wait computed in run() is then 86,400,000 ms, which still fits the int
// that epoll_pwait takes.
constexpr long MAX_LIFETIME = 86400;

constexpr unsigned char TAG_INTEGER = 0x02, TAG_OCTETS = 0x04, TAG_NULL = 0x05, TAG_OID = 0x06,
                        TAG_SEQUENCE = 0x30, TAG_NO_SUCH_OBJECT = 0x80, TAG_NO_SUCH_INSTANCE = 0x81,
                        TAG_END_OF_MIB_VIEW = 0x82;
constexpr unsigned char PDU_GET = 0xA0, PDU_GETNEXT = 0xA1, PDU_RESPONSE = 0xA2, PDU_SET = 0xA3,
                        PDU_GETBULK = 0xA5;
constexpr int ERR_TOO_BIG = 1, ERR_NOT_WRITABLE = 17;

// The handlers do nothing but store into these flags, and the loop in run() does the real work.
// That keeps stdio and the counters out of signal context, where they could be caught half
// updated.
volatile sig_atomic_t stop_signal = 0, counters_asked = 0;

void on_stop(int signal) {
    stop_signal = signal;
}

void on_counters(int) {
    counters_asked = 1;
}

// The monotonic clock does not jump when the wall clock is set, so the lifetime and the due times
// of delayed replies, both computed from it, stay in order.
int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// splitmix64: small, fast, and the same sequence for the same seed on every machine.
struct Random {
    // The whole state of the generator. Responder seeds it from Options::seed, and both request
    // loss and reply loss draw from this one sequence, so an added or removed draw shifts all
    // later decisions.
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // True with the probability `percent` / 100 (drawn at a resolution of 2^-53).
    bool chance(double percent) {
        // Returns before drawing, so with no loss configured the state does not move. At 100 the
        // answer is always true, since the scaled draw below stays under 100.
        if (percent <= 0) return false;
        // Dropping 11 of the 64 bits leaves 53, which a double holds exactly. The factor 100 /
        // 2^53 then maps the draw to the range from 0 up to but not including 100: with 25
        // percent, a draw of 2^51 gives exactly 25 and is not a hit, the one below it is.
        return static_cast<double>(next() >> 11) * (100.0 / 9007199254740992.0) < percent;
    }
};

// BER's length octets for `length`.
size_t length_size(size_t length) {
    // Up to 127 the length is its own single octet; above that comes a count octet and then the
    // length in as few octets as hold it: 127 takes 1, 128 takes 2, 256 takes 3, 65536 takes 4.
    // Four is the most returned, so lengths must stay below 2^24.
    return length < 0x80 ? 1 : length < 0x100 ? 2 : length < 0x10000 ? 3 : 4;
}

// Writes the length at `at` and returns the position after it, so calls can be chained. The caller
// provides the room, at most 4 octets. 300 becomes 82 01 2C: two length octets follow, high one
// first.
unsigned char* put_length(unsigned char* at, size_t length) {
    size_t extra = length_size(length) - 1;
    if (extra == 0) {
        *at++ = static_cast<unsigned char>(length);
        return at;
    }
    *at++ = static_cast<unsigned char>(0x80 | extra);
    // The test decrements i before the body uses it, so i runs from extra - 1 down to 0 and the
    // shifts go from the highest octet to the lowest.
    for (size_t i = extra; i-- > 0;) *at++ = static_cast<unsigned char>(length >> (8 * i));
    return at;
}

void append_tlv(std::string& out, unsigned char tag, const std::string& contents) {
    // One tag octet and at most four length octets.
    unsigned char head[5];
    head[0] = tag;
    unsigned char* end = put_length(head + 1, contents.size());
    out.append(reinterpret_cast<const char*>(head), static_cast<size_t>(end - head));
    out += contents;
}

// Gives the shortest two's complement form, as BER asks of an INTEGER: 0 is 00, 127 is 7F, 128 is
// 00 80, -128 is 80 and -129 is FF 7F. All eight bytes are laid out high byte first, then the
// redundant leading ones are skipped.
std::string signed_contents(int64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (56 - 8 * i));
    // A leading byte that only repeats the sign of the next one is left out.
    size_t skip = 0;
    // Stopping at 7 keeps at least one byte, so 0 and -1 still have contents. The top bit of the
    // following byte decides: for 200 the bytes end in 00 C8, and the 00 stays because without it
    // C8 would read as a negative number.
    while (skip < 7 && ((bytes[skip] == 0x00 && !(bytes[skip + 1] & 0x80)) ||
                        (bytes[skip] == 0xFF && (bytes[skip + 1] & 0x80))))
        ++skip;
    return std::string(reinterpret_cast<const char*>(bytes + skip), 8 - skip);
}

// BER has no unsigned integer, so a value whose top bit is set gets a zero octet in front. 300
// gives 01 2C, 200 gives 00 C8, 0 gives a single 00, and the largest 64-bit value takes nine
// octets.
std::string unsigned_contents(uint64_t value) {
    std::string bytes;
    int shift = 56;
    while (shift > 0 && ((value >> shift) & 0xFF) == 0) shift -= 8;
    if ((value >> shift) & 0x80) bytes.push_back('\0');  // stays positive
    for (; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    return bytes;
}

// Encodes the arcs as OID contents, without tag and length. It returns false, leaving `out` alone,
// for names BER cannot carry: the first two arcs share one number, so the first must be at most 2,
// and the second below 40 when the first is 0 or 1.
bool oid_contents(const std::vector<uint32_t>& arcs, std::string& out) {
    if (arcs.size() < 2 || arcs.size() > MAX_SUBIDS || arcs[0] > 2 ||
        (arcs[0] < 2 && arcs[1] >= 40))
        return false;
    out.clear();
    // Splits a number into groups of 7 bits, lowest first, then emits them in reverse with the
    // high bit set on all but the last. 311 is 2 * 128 + 55 and becomes 82 37. Ten groups are
    // enough for 64 bits.
    auto base128 = [&out](uint64_t v) {
        unsigned char digits[10];
        size_t n = 0;
        do {
            digits[n++] = static_cast<unsigned char>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n-- > 0) out.push_back(static_cast<char>(digits[n] | (n != 0 ? 0x80 : 0)));
    };
    // 1.3 becomes 1 * 40 + 3 = 43, one octet 2B. The sum is made in 64 bits because under first
    // arc 2 the second may be as large as 4294967295, and adding 80 would overflow 32 bits.
    base128(static_cast<uint64_t>(arcs[0]) * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
    return true;
}

// Accepts decimal arcs separated by single dots and fails on anything else: empty text, "1..3", a
// trailing dot, an arc over 4294967295 or more than MAX_SUBIDS arcs. After a failure `arcs` holds
// whatever was read so far.
bool parse_dotted(const std::string& text, std::vector<uint32_t>& arcs) {
    arcs.clear();
    const char* p = text.c_str();
    if (*p == '.') ++p;  // a leading dot, as some recordings write it
    for (;;) {
        if (*p < '0' || *p > '9') return false;
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<uint64_t>(*p++ - '0');
            // Checked after every digit, so v never exceeds 32 bits when it is multiplied again
            // and the 64-bit product cannot overflow.
            if (v > 0xFFFFFFFFu) return false;
        }
        arcs.push_back(static_cast<uint32_t>(v));
        if (arcs.size() > MAX_SUBIDS) return false;
        if (*p == '\0') return true;
        if (*p++ != '.') return false;
    }
}

// Two digits of either case make one byte, with no separators allowed. Empty text is valid and
// gives empty contents. On a bad digit `out` keeps the bytes decoded before it, so callers must
// look at the result first.
bool parse_hex(const std::string& text, std::string& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// Without allow_sign only digits are accepted and signed_value is left untouched. With it, one
// leading + or - is allowed, the result must fit int64_t, and unsigned_value holds the magnitude
// without its sign.
bool parse_number(const std::string& text, bool allow_sign, int64_t& signed_value,
                  uint64_t& unsigned_value) {
    if (text.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (allow_sign && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests v * 10 + digit against the 64-bit maximum without computing it, since the product
        // itself could wrap.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    unsigned_value = v;
    if (allow_sign) {
        // The negative side reaches one further than the positive: 9223372036854775808 is accepted
        // with a minus sign and refused without. Subtracting from zero in unsigned arithmetic
        // avoids negating a signed value that has no positive counterpart.
        if (negative ? v > 0x8000000000000000ull : v > 0x7FFFFFFFFFFFFFFFull) return false;
        signed_value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    }
    return true;
}

// One recorded variable: its OID, and the whole varbind as it goes into a reply.
struct Entry {
    // The decoded arcs serve ordering and searching; the encoded bytes in `varbind` are what is
    // sent.
    std::vector<uint32_t> name;
    std::string varbind;
    // With name 1.3.6.1.2.1.1.5.0 and a three-byte string, the name's contents are 8 bytes and its
    // triple 10. The value's triple is 5, so the pair is 15 and the whole varbind 17. That gives
    // name_offset 2, name_size 10 and name_contents 8.
    size_t name_offset = 0, name_size = 0;  // the name's TLV within the varbind
    size_t name_contents = 0;               // and its contents' size
};

// One .snmprec line's value as the contents and tag it is sent with. A tag ending in `x` takes
// its value in hex (the raw contents, for any tag); 128, 129 and 130 are the exceptions.
bool encode_value(const std::string& tag_text, const std::string& value, unsigned char& tag,
                  std::string& contents) {
    std::string number = tag_text;
    bool hex = !number.empty() && number.back() == 'x';
    if (hex) number.pop_back();
    int64_t s = 0;
    uint64_t u = 0;
    // The tag field is decimal, so "4x" is parsed as 4 with the hex flag set. A field that is
    // empty, or only "x", fails here.
    if (!parse_number(number, false, s, u)) return false;
    switch (u) {
        case 2: tag = TAG_INTEGER; break;
        case 4: tag = TAG_OCTETS; break;
        case 5: tag = TAG_NULL; break;
        case 6: tag = TAG_OID; break;
        case 64: tag = 0x40; break;
        case 65: tag = 0x41; break;
        case 66: tag = 0x42; break;
        case 67: tag = 0x43; break;
        case 68: tag = 0x44; break;
        case 70: tag = 0x46; break;
        case 128: tag = TAG_NO_SUCH_OBJECT; break;
        case 129: tag = TAG_NO_SUCH_INSTANCE; break;
        case 130: tag = TAG_END_OF_MIB_VIEW; break;
        default: return false;
    }
    // Hex skips the per-type parsing below: the bytes go out as given and are not checked against
    // the tag.
    if (hex) return parse_hex(value, contents);
    contents.clear();
    switch (tag) {
        case TAG_INTEGER:
            if (!parse_number(value, true, s, u)) return false;
            contents = signed_contents(s);
            return true;
        case 0x41:
        case 0x42:
        case 0x43:
        case 0x46:
            if (!parse_number(value, false, s, u)) return false;
            contents = unsigned_contents(u);
            return true;
        case TAG_OCTETS:
        case 0x44: contents = value; return true;
        case TAG_OID: {
            std::vector<uint32_t> arcs;
            return parse_dotted(value, arcs) && oid_contents(arcs, contents);
        }
        case 0x40: {
            in_addr a{};
            // inet_pton stores the four octets in network order, which is the order they are sent
            // in, so they are copied without swapping.
            if (inet_pton(AF_INET, value.c_str(), &a) != 1) return false;
            contents.assign(reinterpret_cast<const char*>(&a), 4);
            return true;
        }
        default: return true;  // NULL and the exceptions have no contents
    }
}

// Reads, encodes and sorts the whole recording, so that answering a request needs only lookups and
// copies. Any bad line fails the load as a whole, with `why` naming the file and, where one line
// is to blame, its number. An empty recording loads successfully with no entries.
bool load_recording(const char* path, std::vector<Entry>& entries, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::string("cannot read ") + path;
        return false;
    }
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the file.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t first = line.find('|');
        // Only the first two bars separate fields. Everything after the second is the value, so a
        // string may itself contain bars. If the first bar is missing, npos is carried over and
        // the check below rejects the line.
        size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        Entry e;
        unsigned char tag = 0;
        std::string name, value;
        // The order of the tests matters: the substrings are cut only once both bars are known to
        // exist, and oid_contents works on the arcs parse_dotted has just filled.
        if (second == std::string::npos || !parse_dotted(line.substr(0, first), e.name) ||
            !oid_contents(e.name, name) ||
            !encode_value(line.substr(first + 1, second - first - 1), line.substr(second + 1), tag,
                          value)) {
            why = std::string(path) + ":" + std::to_string(number) + ": not an OID|TAG|VALUE line";
            return false;
        }
        std::string bind;
        append_tlv(bind, TAG_OID, name);
        e.name_size = bind.size();
        e.name_contents = name.size();
        append_tlv(bind, tag, value);
        append_tlv(e.varbind, TAG_SEQUENCE, bind);
        // What the outer triple adds is its head, and the name comes straight after it, so the
        // difference in size is the name's offset.
        e.name_offset = e.varbind.size() - bind.size();
        if (e.varbind.size() > MAX_MESSAGE) {
            why = std::string(path) + ":" + std::to_string(number) + ": too long for a datagram";
            return false;
        }
        entries.push_back(std::move(e));
    }
    // The order is by arc value, so 1.3.9 comes before 1.3.10 and a name before its own
    // extensions. Every binary search in Responder depends on it, and so does GETBULK, which steps
    // from one index to the next.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // Equal names are neighbours after the sort, so comparing each with the one before is enough.
    // A duplicate would make a GETBULK return the same name twice in a row, and a client's walk
    // would not advance.
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].name == entries[i - 1].name) {
            why = std::string(path) + ": an OID recorded twice";
            return false;
        }
    return true;
}

// A bounded reader of BER triples within one datagram.
struct Reader {
    // A half-open range into someone else's buffer. Nothing is copied, so a Reader is usable only
    // as long as the datagram it points into.
    const unsigned char* at;
    const unsigned char* end;
    bool empty() const { return at == end; }
    // The next triple: its tag, its contents, and where the whole triple begins.
    bool next(unsigned char& tag, Reader& contents, const unsigned char** start = nullptr) {
        // Moves `at` past the triple only on success, and every length is checked against `end`
        // before `contents` is formed. A nested triple is read from its parent's `contents`, so it
        // cannot reach outside the parent.
        if (end - at < 2) return false;
        if (start != nullptr) *start = at;
        tag = at[0];
        if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags are never SNMP's
        size_t length = at[1];
        const unsigned char* p = at + 2;
        if (length & 0x80) {
            size_t bytes = length & 0x7F;
            // A count of 0 is BER's indefinite form, which is refused. Three length octets already
            // describe more than any datagram holds, so longer counts are refused as well. 82 01
            // 00 reads as length 256.
            if (bytes == 0 || bytes > 3 || static_cast<size_t>(end - p) < bytes) return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | *p++;
        }
        if (static_cast<size_t>(end - p) < length) return false;
        contents = Reader{p, p + length};
        at = p + length;
        return true;
    }
    // Reads one INTEGER of 1 to 8 octets, and a leading zero or sign octet is allowed. A triple
    // with another tag is consumed before the failure is reported, so callers give up on the
    // message rather than try again.
    bool integer(int64_t& value) {
        unsigned char tag;
        Reader c{nullptr, nullptr};
        if (!next(tag, c) || tag != TAG_INTEGER || c.empty() || c.end - c.at > 8) return false;
        // Starting from all ones for a negative number extends its sign: the single octet FF gives
        // -1, while 00 80 starts from zero and gives 128.
        uint64_t v = (*c.at & 0x80) ? ~uint64_t{0} : 0;
        for (const unsigned char* p = c.at; p < c.end; ++p) v = (v << 8) | *p;
        value = static_cast<int64_t>(v);
        return true;
    }
};

// The reverse of oid_contents, from a request. `arcs` must have room for MAX_SUBIDS values. Padded
// encodings (an arc starting with octet 80) are accepted, so two different byte strings can decode
// to the same name.
bool decode_oid(const Reader& c, uint32_t* arcs, size_t& count) {
    count = 0;
    if (c.empty()) return false;
    uint64_t v = 0;
    bool first = true;
    for (const unsigned char* p = c.at; p < c.end; ++p) {
        // Checked before the shift so that v stays small. The largest useful number is 4294967295
        // + 80, from a name under first arc 2; the exact limit for each arc is applied once its
        // last octet is in.
        if (v > (0xFFFFFFFFull + 80) >> 7) return false;
        v = (v << 7) | (*p & 0x7F);
        if (*p & 0x80) continue;
        if (first) {
            first = false;
            // Undoes the joined first octet: 43 is below 80, so it becomes 1 and 3. From 80
            // upwards the first arc is 2 whatever the size, so 120 becomes 2 and 40.
            uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
            if (v - top * 40 > 0xFFFFFFFFu) return false;
            arcs[count++] = static_cast<uint32_t>(top);
            arcs[count++] = static_cast<uint32_t>(v - top * 40);
        } else {
            if (v > 0xFFFFFFFFu || count == MAX_SUBIDS) return false;
            arcs[count++] = static_cast<uint32_t>(v);
        }
        v = 0;
    }
    // A last octet with its high bit set announces another that never comes, so the name is cut
    // short and refused.
    return (c.end[-1] & 0x80) == 0;
}

// A request's variable: its name as received, and decoded.
struct Requested {
    // `tlv` and `contents` point into the request and are valid only while it is being answered.
    // Only the first `count` values of `arcs` are set; the rest are left over from earlier
    // requests.
    const unsigned char* tlv;
    size_t tlv_size;
    const unsigned char* contents;
    size_t contents_size;
    uint32_t arcs[MAX_SUBIDS];
    size_t count;
};

// Compares a recorded name with n decoded arcs in OID order, where a proper prefix sorts before
// the longer name. Passing a smaller n compares with an ancestor, which the GET code uses to look
// for a parent.
bool less_than(const std::vector<uint32_t>& a, const uint32_t* b, size_t n) {
    return std::lexicographical_compare(a.begin(), a.end(), b, b + n);
}

bool greater_than(const std::vector<uint32_t>& a, const uint32_t* b, size_t n) {
    return std::lexicographical_compare(b, b + n, a.begin(), a.end());
}

struct Options {
    const char* recording = nullptr;
    std::string address = "127.0.0.1";
    long ports = 1;
    // While negative, run() binds port 0 and the system picks every port; otherwise the ports are
    // consecutive from here.
    long base_port = -1;
    const char* port_file = nullptr;
    // True until a community option is given. A flag is needed beside the string because an empty
    // community is itself a value that can be asked for.
    bool any_community = true;
    std::string community;
    long lifetime = 120;
    double drop_percent = 0;
    long delay_ms = 0;
    uint64_t seed = 1;
    size_t max_size = MAX_MESSAGE;
};

struct Counters {
    // `answered` counts replies that were built and not dropped, before they are sent or queued,
    // so those in `unsent` are part of it. A tooBig reply that goes out is counted under both
    // `too_big` and `answered`.
    uint64_t requests = 0, answered = 0, malformed = 0, wrong_community = 0, dropped_requests = 0,
             dropped_replies = 0, unsent = 0, too_big = 0;
};

// One line of what was received and done, on stderr: at the end, and on SIGUSR1.
void print_counters(const Counters& counters) {
    fprintf(stderr,
            "oxd_responder: %llu requests, %llu answered, %llu malformed, %llu wrong community, "
            "%llu requests and %llu replies dropped, %llu too big, %llu not sent\n",
            static_cast<unsigned long long>(counters.requests),
            static_cast<unsigned long long>(counters.answered),
            static_cast<unsigned long long>(counters.malformed),
            static_cast<unsigned long long>(counters.wrong_community),
            static_cast<unsigned long long>(counters.dropped_requests),
            static_cast<unsigned long long>(counters.dropped_replies),
            static_cast<unsigned long long>(counters.too_big),
            static_cast<unsigned long long>(counters.unsent));
    fflush(stderr);
}

struct Delayed {
    // On the clock of now_ns().
    int64_t due;
    int socket;
    sockaddr_storage peer;
    socklen_t peer_size;
    // A copy of its own, because the reply buffers in Batch are used again for the next datagrams
    // long before this one is due.
    std::string reply;
};

class Responder {
public:
    Responder(const Options& o, std::vector<Entry> recorded)
        : options(o), entries(std::move(recorded)), loss{o.seed} {
        // Made once at their largest (a datagram holds fewer varbinds of 7 bytes or more), so that
        // a request neither allocates nor clears them.
        names_.resize(MAX_MESSAGE / 7 + 1);
        positions_.resize(names_.size());
        starts_.resize(names_.size());
        // Names as they are encoded, for a GET to find without decoding or searching; the views
        // point into `entries`, which does not change from here on.
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            size_t head = e.name_size - e.name_contents;
            // The key is the name's contents only, without tag and length, which is the same part
            // of a request that Requested::contents covers. Changing, sorting or copying `entries`
            // afterwards would leave these views pointing at the wrong bytes.
            by_name_.emplace(
                std::string_view(e.varbind.data() + e.name_offset + head, e.name_contents), i);
        }
    }

    // The reply to one datagram in `out` (at most max_size bytes), or 0 for none.
    size_t answer(const unsigned char* data, size_t size, unsigned char* out);

    // Held by reference, so the Options object must outlive the Responder; here it belongs to
    // main().
    const Options& options;
    std::vector<Entry> entries;  // in OID order
    Random loss;
    Counters counters;

private:
    // The index of the first entry whose name is strictly greater, or entries.size() when there is
    // none. The name need not be recorded: asking after 1.3.6 finds the first entry below it. The
    // 0 is a placeholder for the search value, which the lambda captures instead.
    size_t index_after(const uint32_t* arcs, size_t n) const {
        auto it = std::upper_bound(entries.begin(), entries.end(), 0, [&](int, const Entry& e) {
            return greater_than(e.name, arcs, n);
        });
        return static_cast<size_t>(it - entries.begin());
    }
    // Adds the bytes whole or not at all. After a refusal list_ still ends on a complete varbind,
    // which lets a GETBULK send what it has gathered.
    bool append(const unsigned char* bytes, size_t n) {
        if (!fits(list_size_ + n)) return false;
        memcpy(list_ + list_size_, bytes, n);
        list_size_ += n;
        return true;
    }
    bool append_entry(size_t i) {
        const std::string& v = entries[i].varbind;
        return append(reinterpret_cast<const unsigned char*>(v.data()), v.size());
    }
    // A varbind of `name` (a whole OID triple) with an exception or NULL for its value.
    bool append_named(const unsigned char* name, size_t name_size, unsigned char value_tag) {
        unsigned char head[5];
        head[0] = TAG_SEQUENCE;
        // The 2 counts the value's tag and its zero length. For a name triple of 10 bytes the head
        // is 30 0C and the varbind takes 14 bytes.
        size_t head_size = static_cast<size_t>(put_length(head + 1, name_size + 2) - head);
        if (!fits(list_size_ + head_size + name_size + 2)) return false;
        memcpy(list_ + list_size_, head, head_size);
        memcpy(list_ + list_size_ + head_size, name, name_size);
        list_[list_size_ + head_size + name_size] = value_tag;
        list_[list_size_ + head_size + name_size + 1] = 0;
        list_size_ += head_size + name_size + 2;
        return true;
    }
    size_t message_size(size_t list_size) const {
        size_t pdu = request_id_size_ + 2 + 3 + 3 + 1 + length_size(list_size) + list_size;
        size_t body =
            3 + 1 + length_size(community_size_) + community_size_ + 1 + length_size(pdu) + pdu;
        return 1 + length_size(body) + body;
    }
    // Judges the complete reply, with community, request id and all heads, and not just the list.
    // Since max_size is at most MAX_MESSAGE, a list admitted here also fits list_ and the caller's
    // output buffer; the copies make no check of their own.
    bool fits(size_t list_size) const { return message_size(list_size) <= options.max_size; }
    size_t write(unsigned char* out, int error_status, int error_index, size_t list_size) const;
    bool decode_names(Reader list);

    // The request being answered: its community, id and variables, all within the datagram.
    const unsigned char* community_ = nullptr;
    size_t community_size_ = 0;
    const unsigned char* request_id_ = nullptr;  // the id's whole triple, echoed as it came
    size_t request_id_size_ = 0;
    std::unordered_map<std::string_view, size_t> by_name_;
    std::vector<Requested> names_;
    size_t count_ = 0;                        // of names_
    // Indexes into `entries`, filled for each name of a GETNEXT or GETBULK. Comparing the two
    // tells whether a repeater has returned anything yet.
    std::vector<size_t> positions_, starts_;  // each repeater's next entry, and its first
    unsigned char list_[MAX_MESSAGE];
    size_t list_size_ = 0;
};

// Fills names_ from the variable list and stops at the first malformed varbind. The values must be
// well-formed triples but are otherwise ignored, whatever the request type. An empty list is valid
// and leaves count_ at 0.
bool Responder::decode_names(Reader list) {
    count_ = 0;
    while (!list.empty()) {
        unsigned char tag;
        Reader bind{nullptr, nullptr}, name{nullptr, nullptr}, value{nullptr, nullptr};
        const unsigned char* start = nullptr;
        if (!list.next(tag, bind) || tag != TAG_SEQUENCE) return false;
        if (!bind.next(tag, name, &start) || tag != TAG_OID) return false;
        // Measured from the tag to the end of the contents, so a name whose length was written in
        // a longer form than needed is echoed with those same octets.
        size_t tlv_size = static_cast<size_t>(name.end - start);
        if (!bind.next(tag, value) || !bind.empty()) return false;
        if (count_ == names_.size()) return false;  // more than a datagram holds
        Requested& r = names_[count_++];
        r.tlv = start;
        r.tlv_size = tlv_size;
        r.contents = name.at;
        r.contents_size = static_cast<size_t>(name.end - name.at);
        if (!decode_oid(name, r.arcs, r.count)) return false;
    }
    return true;
}

size_t Responder::write(unsigned char* out, int error_status, int error_index,
                        size_t list_size) const {
    // Lengths come before contents in BER, so they are worked out from the inside first. With a
    // 6-byte id triple, a 6-byte community and a 20-byte list, pdu is 6 + 3 + 3 + 1 + 1 + 20 = 34,
    // body is 3 + 1 + 1 + 6 + 1 + 1 + 34 = 47, and the message is 49 bytes.
    size_t pdu = request_id_size_ + 3 + 3 + 1 + length_size(list_size) + list_size;
    size_t body =
        3 + 1 + length_size(community_size_) + community_size_ + 1 + length_size(pdu) + pdu;
    unsigned char* p = out;
    *p++ = TAG_SEQUENCE;
    p = put_length(p, body);
    *p++ = TAG_INTEGER;
    *p++ = 1;
    *p++ = 1;  // SNMPv2c
    *p++ = TAG_OCTETS;
    p = put_length(p, community_size_);
    memcpy(p, community_, community_size_);
    p += community_size_;
    *p++ = PDU_RESPONSE;
    p = put_length(p, pdu);
    memcpy(p, request_id_, request_id_size_);
    p += request_id_size_;
    *p++ = TAG_INTEGER;
    *p++ = 1;
    *p++ = static_cast<unsigned char>(error_status);
    *p++ = TAG_INTEGER;
    *p++ = 1;
    *p++ = static_cast<unsigned char>(error_index);
    *p++ = TAG_SEQUENCE;
    p = put_length(p, list_size);
    memcpy(p, list_, list_size);
    p += list_size;
    return static_cast<size_t>(p - out);
}

// Parses the whole message before acting on it, then checks community and loss, and only then
// builds the list. community_, request_id_ and names_ point into `data`, so `out` must not overlap
// it. A return of 0 covers malformed, unwanted and dropped requests, and a tooBig reply that would
// itself not fit.
size_t Responder::answer(const unsigned char* data, size_t size, unsigned char* out) {
    Reader datagram{data, data + size}, message{nullptr, nullptr}, field{nullptr, nullptr},
        pdu{nullptr, nullptr}, list{nullptr, nullptr};
    unsigned char tag, pdu_tag;
    int64_t version = 0, first = 0, second = 0;
    ++counters.requests;
    auto malformed = [this] {
        ++counters.malformed;
        return size_t{0};
    };
    if (!datagram.next(tag, message) || tag != TAG_SEQUENCE || !datagram.empty())
        return malformed();
    if (!message.integer(version) || version != 1) return malformed();
    if (!message.next(tag, field) || tag != TAG_OCTETS) return malformed();
    community_ = field.at;
    community_size_ = static_cast<size_t>(field.end - field.at);
    if (!message.next(pdu_tag, pdu) || !message.empty()) return malformed();
    if (pdu_tag != PDU_GET && pdu_tag != PDU_GETNEXT && pdu_tag != PDU_GETBULK &&
        pdu_tag != PDU_SET)
        return malformed();
    // The request id, an Integer32 (some encoders spend a fifth byte on it), is echoed as it came.
    request_id_ = pdu.at;
    int64_t request_id = 0;
    if (!pdu.integer(request_id) || request_id < INT32_MIN || request_id > INT32_MAX)
        return malformed();
    request_id_size_ = static_cast<size_t>(pdu.at - request_id_);
    // For a GETBULK these are the non-repeaters and the maximum repetitions. The other request
    // types carry error fields in the same two places, which are parsed but not used.
    if (!pdu.integer(first) || !pdu.integer(second)) return malformed();
    if (!pdu.next(tag, list) || tag != TAG_SEQUENCE || !pdu.empty()) return malformed();
    if (!decode_names(list)) return malformed();
    // The community is compared after parsing, so a broken message counts as malformed whatever
    // community it names. The sizes are compared first, which keeps memcmp within both strings.
    if (!options.any_community &&
        (community_size_ != options.community.size() ||
         memcmp(community_, options.community.data(), community_size_) != 0)) {
        ++counters.wrong_community;
        return 0;
    }
    // Drawn only for well-formed requests with an accepted community, so stray datagrams do not
    // shift the random sequence of a repeated run.
    if (loss.chance(options.drop_percent)) {
        ++counters.dropped_requests;
        return 0;
    }
    list_size_ = 0;
    bool whole = true;
    if (pdu_tag == PDU_SET) {
        // Nothing here is writable: the variables go back as they came.
        size_t n = static_cast<size_t>(list.end - list.at);
        // The list is copied as raw bytes, so names and values return in exactly the encoding the
        // client used. One that does not fit falls through to the tooBig reply at the end.
        if (!append(list.at, n)) whole = false;
        if (whole)
            return write(out, count_ == 0 ? 0 : ERR_NOT_WRITABLE, count_ == 0 ? 0 : 1, list_size_);
    } else if (pdu_tag == PDU_GET) {
        for (size_t i = 0; i < count_ && whole; ++i) {
            const Requested& r = names_[i];
            // Matches on encoded bytes, which covers every client that writes names in their
            // shortest form.
            auto hit = by_name_.find(
                std::string_view(reinterpret_cast<const char*>(r.contents), r.contents_size));
            if (hit != by_name_.end()) {
                whole = append_entry(hit->second);
                continue;
            }
            // Catches a name encoded with padding, whose bytes miss the table although its arcs
            // equal a recorded name. The reply then carries the recording's own encoding of it.
            auto it = std::lower_bound(entries.begin(), entries.end(), 0, [&](const Entry& e, int) {
                return less_than(e.name, r.arcs, r.count);
            });
            if (it != entries.end() && it->name.size() == r.count &&
                std::equal(it->name.begin(), it->name.end(), r.arcs)) {
                whole = append_entry(static_cast<size_t>(it - entries.begin()));
                continue;
            }
            // The object is known when something is recorded under the name's parent; then only
            // the instance is missing.
            size_t parent = r.count - 1;
            auto under = std::lower_bound(
                entries.begin(), entries.end(), 0,
                [&](const Entry& e, int) { return less_than(e.name, r.arcs, parent); });
            // The first entry not below the parent is the only one to test, since anything under
            // the parent sorts directly after it. The size test comes first so that the comparison
            // does not read past a shorter name.
            bool known = under != entries.end() && under->name.size() > parent &&
                         std::equal(r.arcs, r.arcs + parent, under->name.begin());
            whole =
                append_named(r.tlv, r.tlv_size, known ? TAG_NO_SUCH_INSTANCE : TAG_NO_SUCH_OBJECT);
        }
    } else {
        // GETNEXT is a GETBULK of non-repeaters only.
        size_t count = count_;
        size_t non_repeaters = count, repetitions = 0;
        if (pdu_tag == PDU_GETBULK) {
            // A negative count is taken as 0 and one beyond the list as the whole list. With 5
            // names and a count of 2, names 0 and 1 get one successor each and names 2 to 4
            // repeat; a count of 8 leaves no repeaters.
            non_repeaters = first < 0 ? 0 : std::min(static_cast<size_t>(first), count);
            repetitions =
                second < 0 ? 0 : static_cast<size_t>(std::min<int64_t>(second, INT32_MAX));
        }
        for (size_t i = 0; i < count && whole; ++i) {
            const Requested& r = names_[i];
            size_t at = index_after(r.arcs, r.count);
            // Set for repeaters too, ahead of the skip below, because the rounds that follow start
            // from these positions.
            positions_[i] = starts_[i] = at;
            if (i >= non_repeaters) continue;
            whole = at < entries.size() ? append_entry(at)
                                        : append_named(r.tlv, r.tlv_size, TAG_END_OF_MIB_VIEW);
        }
        // Repetitions go on until the reply is full or every repeater has reached the end.
        for (size_t round = 0; round < repetitions && whole && non_repeaters < count; ++round) {
            bool any = false;
            for (size_t i = non_repeaters; i < count; ++i) {
                size_t at = positions_[i];
                if (at < entries.size()) {
                    if (!append_entry(at)) {
                        whole = false;
                        break;
                    }
                    positions_[i] = at + 1;
                    any = true;
                    continue;
                }
                // Past the end: the last name this repeater reached, or the one asked for.
                bool ok;
                // Having moved on from its start, the repeater last returned the entry just before
                // `at`, and endOfMibView is reported under that name. If nothing followed the
                // requested name at all, the request's own name is used.
                if (at > starts_[i]) {
                    const Entry& last = entries[at - 1];
                    ok = append_named(reinterpret_cast<const unsigned char*>(last.varbind.data()) +
                                          last.name_offset,
                                      last.name_size, TAG_END_OF_MIB_VIEW);
                } else {
                    ok = append_named(names_[i].tlv, names_[i].tlv_size, TAG_END_OF_MIB_VIEW);
                }
                if (!ok) {
                    whole = false;
                    break;
                }
            }
            // A round in which every repeater was already at the end is still sent, and then the
            // loop stops; without this a large repetition count would fill the reply with
            // endOfMibView.
            if (!any) break;
        }
        // A GETBULK says what fits; a GETNEXT that does not fit is tooBig.
        if (pdu_tag == PDU_GETBULK) whole = true;
    }
    if (whole) return write(out, 0, 0, list_size_);
    ++counters.too_big;
    // tooBig goes out with an empty list. If even that exceeds max_size, as with a very long
    // community, there is no reply at all.
    if (!fits(0)) return 0;
    return write(out, ERR_TOO_BIG, 0, 0);
}

// Returns false both for errors and for --help; an empty `why` marks the latter, and main() then
// prints the usage and exits with 0. Each option other than --help takes the next argument as its
// value, and a repeated option overrides the earlier one.
bool parse_options(int argc, char** argv, Options& o, std::string& why) {
    auto number = [&](const char* text, long low, long high, long& out) {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old error would
        // otherwise reject a good number.
        errno = 0;
        long v = strtol(text, &end, 10);
        if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
        out = v;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            why.clear();
            return false;
        }
        if (i + 1 >= argc) {
            why = a + " needs a value";
            return false;
        }
        const char* v = argv[++i];
        long n = 0;
        bool ok = true;
        if (a == "--recording") {
            o.recording = v;
        } else if (a == "--address") {
            o.address = v;
        } else if (a == "--ports") {
            ok = number(v, 1, 65535, o.ports);
        } else if (a == "--base-port") {
            ok = number(v, 1, 65535, o.base_port);
        } else if (a == "--port-file") {
            o.port_file = v;
        } else if (a == "--community") {
            o.any_community = false;
            o.community = v;
        } else if (a == "--community-file") {
            std::ifstream in(v, std::ios::binary);
            ok = static_cast<bool>(in);
            if (ok) {
                // Only the first line is used, without its line ending, so a file written by an
                // editor works unchanged.
                std::getline(in, o.community);
                if (!o.community.empty() && o.community.back() == '\r') o.community.pop_back();
                o.any_community = false;
            }
        } else if (a == "--lifetime") {
            ok = number(v, 1, MAX_LIFETIME, o.lifetime);
        } else if (a == "--drop-percent") {
            char* end = nullptr;
            o.drop_percent = strtod(v, &end);
            // Written so that NaN fails, as it compares false with both limits.
            ok = end != v && *end == '\0' && o.drop_percent >= 0 && o.drop_percent <= 100;
        } else if (a == "--delay-ms") {
            ok = number(v, 0, 600000, o.delay_ms);
        } else if (a == "--seed") {
            ok = number(v, 0, 0x7FFFFFFF, n);
            o.seed = static_cast<uint64_t>(n);
        } else if (a == "--max-size") {
            ok = number(v, static_cast<long>(MIN_MESSAGE), static_cast<long>(MAX_MESSAGE), n);
            o.max_size = static_cast<size_t>(n);
        } else {
            why = "unknown option " + a;
            return false;
        }
        if (!ok) {
            why = "bad value for " + a;
            return false;
        }
    }
    if (o.recording == nullptr) {
        why = "--recording FILE is needed";
        return false;
    }
    // The last port is base + ports - 1: from 65000, 536 ports end exactly at 65535 and 537 are
    // refused. With no base port given the test does not apply.
    if (o.base_port > 0 && o.base_port + o.ports - 1 > 65535) {
        why = "--base-port and --ports go past port 65535";
        return false;
    }
    return true;
}

const char USAGE[] =
    "usage: oxd_responder --recording FILE [--address ADDR] [--ports N] [--base-port P]\n"
    "                     [--port-file FILE] [--community NAME | --community-file FILE]\n"
    "                     [--lifetime SECONDS] [--drop-percent X] [--delay-ms D] [--seed S]\n"
    "                     [--max-size BYTES]\n";

// Returns a bound, non-blocking socket, or -1 with errno set for the caller's message.
int open_socket(const sockaddr_storage& address, socklen_t size) {
    int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Room for the bursts a fleet of thousands in flight sends (beyond the system's limit when
    // allowed); memory is taken only for what waits.
    int buffer = 1 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        // close() may change errno, and the caller reports the reason bind() failed.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Asks the system which port was bound, since with port 0 only the kernel knows. The result is in
// host byte order.
uint16_t port_of(int fd) {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

struct Batch {
    // About 4 MB in all, so run() puts it on the heap. Slot i of `in`, in_iov, peers and requests
    // belongs to received datagram i, while `out`, out_iov and `replies` are filled without gaps,
    // one slot per reply sent.
    mmsghdr in[BATCH];
    iovec in_iov[BATCH];
    sockaddr_storage peers[BATCH];
    // The extra byte lets a datagram over MAX_MESSAGE show up as msg_len 65508 instead of looking
    // like one of the greatest allowed size.
    unsigned char requests[BATCH][MAX_MESSAGE + 1];
    mmsghdr out[BATCH];
    iovec out_iov[BATCH];
    unsigned char replies[BATCH][MAX_MESSAGE];
};

// Binds all ports, publishes them, then serves until the lifetime ends or a stop signal arrives.
// Returns 0 after a normal end, 2 for an address that is not numeric and 1 when a system call or
// an allocation fails.
int run(const Options& o, std::vector<Entry> entries) {
    sockaddr_storage address{};
    socklen_t address_size = 0;
    {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        if (inet_pton(AF_INET, o.address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            address_size = sizeof *v4;
        } else if (inet_pton(AF_INET6, o.address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            address_size = sizeof *v6;
        } else {
            fprintf(stderr, "oxd_responder: %s is not a numeric address\n", o.address.c_str());
            return 2;
        }
    }
    // Each port is a descriptor: as many as the hard limit allows.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        perror("oxd_responder: epoll");
        return 1;
    }
    std::vector<int> sockets;
    sockets.reserve(static_cast<size_t>(o.ports));
    for (long i = 0; i < o.ports; ++i) {
        uint16_t port = o.base_port > 0 ? static_cast<uint16_t>(o.base_port + i) : 0;
        if (address.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
        else
            reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
        int fd = open_socket(address, address_size);
        if (fd < 0) {
            fprintf(stderr, "oxd_responder: cannot bind port %ld of %ld (%u): %s\n", i + 1, o.ports,
                    port, strerror(errno));
            return 1;
        }
        // Edge-triggered: a socket is read until a call takes fewer than a batch, and a datagram
        // that comes later raises a new edge, so a drained socket is not polled again.
        epoll_event e{};
        e.events = EPOLLIN | EPOLLET;
        // The index this socket is about to take in `sockets`, so it must be read before the push.
        // The loop uses it to get from an event back to its descriptor.
        e.data.u32 = static_cast<uint32_t>(sockets.size());
        sockets.push_back(fd);
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) != 0) {
            perror("oxd_responder: epoll_ctl");
            return 1;
        }
    }
    // Written only after every socket is bound, so whoever finds the file can send to all its
    // ports at once; early datagrams wait in the socket buffers. One port a line, in the order of
    // `sockets`.
    if (o.port_file != nullptr) {
        // Written whole under another name first, so that a reader never sees part of it.
        std::string temporary = std::string(o.port_file) + ".part";
        FILE* f = fopen(temporary.c_str(), "w");
        bool ok = f != nullptr;
        for (size_t i = 0; ok && i < sockets.size(); ++i)
            ok = fprintf(f, "%u\n", port_of(sockets[i])) > 0;
        // Buffered output may fail only when it is flushed, so the result of fclose counts as well
        // before the rename publishes the file.
        if (f != nullptr && fclose(f) != 0) ok = false;
        if (!ok || rename(temporary.c_str(), o.port_file) != 0) {
            fprintf(stderr, "oxd_responder: cannot write %s\n", o.port_file);
            return 1;
        }
    }

    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    // The three signals stay blocked except inside epoll_pwait, which applies `waiting` for the
    // length of the call. Otherwise one arriving between the check of stop_signal and the wait
    // would set the flag and still leave the loop asleep until the next event. Taking them out of
    // `waiting` also covers a parent process that had them blocked.
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGUSR1);
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = on_counters;
    sigaction(SIGUSR1, &action, nullptr);

    auto* batch = new (std::nothrow) Batch;
    auto* responder = new (std::nothrow) Responder(o, std::move(entries));
    if (batch == nullptr || responder == nullptr) {
        fprintf(stderr, "oxd_responder: out of memory\n");
        return 1;
    }
    printf("ready: %zu ports on %s\n", sockets.size(), o.address.c_str());
    fflush(stdout);
    std::deque<Delayed> delayed;  // in the order they are due: every reply waits the same time
    size_t delayed_bytes = 0;
    Counters& counters = responder->counters;
    const int64_t delay = static_cast<int64_t>(o.delay_ms) * 1000000;
    const int64_t end = now_ns() + static_cast<int64_t>(o.lifetime) * 1000000000;
    // One batch from a socket; true when the batch was full and more may wait.
    auto serve = [&](int fd) {
        for (size_t i = 0; i < BATCH; ++i) {
            batch->in_iov[i] = {batch->requests[i], sizeof batch->requests[i]};
            msghdr& h = batch->in[i].msg_hdr;
            // Rebuilt for every call, because the kernel overwrites the name length and flags with
            // those of the datagram received.
            h = msghdr{};
            h.msg_name = &batch->peers[i];
            h.msg_namelen = sizeof batch->peers[i];
            h.msg_iov = &batch->in_iov[i];
            h.msg_iovlen = 1;
        }
        int got = recvmmsg(fd, batch->in, BATCH, MSG_DONTWAIT, nullptr);
        if (got <= 0) return false;
        unsigned sending = 0;
        for (int i = 0; i < got; ++i) {
            const mmsghdr& m = batch->in[i];
            // A datagram longer than any SNMP message is cut by the kernel: never answered.
            if (m.msg_len > MAX_MESSAGE || (m.msg_hdr.msg_flags & MSG_TRUNC)) {
                ++counters.requests;
                ++counters.malformed;
                continue;
            }
            // The reply is built in slot `sending`, not i. When it is then dropped or copied to
            // the queue, `sending` does not advance and the next reply reuses the slot.
            size_t n = responder->answer(batch->requests[i], m.msg_len, batch->replies[sending]);
            if (n == 0) continue;
            if (responder->loss.chance(o.drop_percent)) {
                ++counters.dropped_replies;
                continue;
            }
            ++counters.answered;
            if (delay > 0) {
                if (delayed.size() >= MAX_DELAYED || delayed_bytes + n > MAX_DELAYED_BYTES) {
                    ++counters.unsent;
                    continue;
                }
                try {
                    delayed.push_back(
                        {now_ns() + delay, fd, batch->peers[i], m.msg_hdr.msg_namelen,
                         std::string(reinterpret_cast<char*>(batch->replies[sending]), n)});
                    delayed_bytes += n;
                } catch (const std::bad_alloc&) {
                    ++counters.unsent;
                }
                continue;
            }
            batch->out_iov[sending] = {batch->replies[sending], n};
            msghdr& h = batch->out[sending].msg_hdr;
            h = msghdr{};
            h.msg_name = &batch->peers[i];
            h.msg_namelen = m.msg_hdr.msg_namelen;
            h.msg_iov = &batch->out_iov[sending];
            h.msg_iovlen = 1;
            ++sending;
        }
        for (unsigned sent = 0; sent < sending;) {
            // sendmmsg may take only part of the batch, so the loop goes on from the first message
            // not yet sent.
            int n = sendmmsg(fd, batch->out + sent, sending - sent, 0);
            if (n <= 0) {
                // A reply that cannot go now is lost, as on a network; the client retries.
                counters.unsent += sending - sent;
                break;
            }
            sent += static_cast<unsigned>(n);
        }
        // A full batch may have left datagrams behind, and an edge-triggered epoll does not report
        // those again. The caller must keep such a socket in `busy`, or they would sit there until
        // a new one arrived.
        return got == static_cast<int>(BATCH);
    };
    epoll_event events[256];
    std::vector<int> busy, still;  // sockets whose last batch was full, served again without a wait
    busy.reserve(sockets.size());
    still.reserve(sockets.size());
    for (;;) {
        int64_t now = now_ns();
        // The queue is ordered by due time, since the delay is constant and the clock does not go
        // back, so looking at the front is enough.
        while (!delayed.empty() && delayed.front().due <= now) {
            Delayed& d = delayed.front();
            if (sendto(d.socket, d.reply.data(), d.reply.size(), 0,
                       reinterpret_cast<const sockaddr*>(&d.peer), d.peer_size) < 0)
                ++counters.unsent;
            delayed_bytes -= d.reply.size();
            delayed.pop_front();
        }
        if (now >= end || stop_signal != 0) break;
        if (counters_asked != 0) {
            counters_asked = 0;
            print_counters(counters);
        }
        int64_t next = end;
        if (!delayed.empty() && delayed.front().due < next) next = delayed.front().due;
        // Rounded up to whole milliseconds: 1.2 ms left becomes a wait of 2. Rounding down would
        // give 0 for the last fraction and spin until the reply is due. The difference is positive
        // here, as due replies have been sent and the end has been checked. Busy sockets make it
        // 0, a poll without sleeping.
        int wait = busy.empty() ? static_cast<int>((next - now + 999999) / 1000000) : 0;
        // Returns -1 when a signal interrupts it; the loop over events is then skipped and the
        // flags are looked at on the next turn.
        int count = epoll_pwait(epoll, events, 256, wait, &waiting);
        // Each ready socket gets one batch a turn, so that a flooded port cannot starve the rest.
        for (int k = 0; k < count; ++k) {
            int fd = sockets[events[k].data.u32];
            if (serve(fd)) still.push_back(fd);
        }
        for (int fd : busy)
            if (serve(fd)) still.push_back(fd);
        // The sockets still full become the next turn's busy list. Swapping keeps both vectors'
        // storage instead of allocating each turn.
        busy.swap(still);
        still.clear();
    }
    print_counters(counters);
    for (int fd : sockets) close(fd);
    close(epoll);
    delete responder;
    delete batch;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string why;
    if (!parse_options(argc, argv, options, why)) {
        if (why.empty()) {
            fputs(USAGE, stdout);
            return 0;
        }
        fprintf(stderr, "oxd_responder: %s\n%s", why.c_str(), USAGE);
        return 2;
    }
    // Covers allocations in loading and in setting up the Responder, including those made inside
    // its constructor, which the nothrow form of new does not turn into a null pointer.
    try {
        std::vector<Entry> entries;
        if (!load_recording(options.recording, entries, why)) {
            fprintf(stderr, "oxd_responder: %s\n", why.c_str());
            return 2;
        }
        return run(options, std::move(entries));
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "oxd_responder: out of memory\n");
        return 1;
    }
}
