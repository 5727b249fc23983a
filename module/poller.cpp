// The fleet engine. Every target of an address family sends through one socket of the engine's,
// and a datagram is handed to a target only when it comes from the address and port that target's
// requests went to. An SNMPv2c read goes over the engine's own messages (v2c_message.h): each
// request encoded once, sent again as it stands on a retry, and each reply read in place into
// flat variables. SNMPv3 and writes go through a net-snmp session per target (requests, retries,
// BER work and USM) over a transport of the engine's own on the same sockets. Request and message
// ids come from the system's random source, so a target cannot tell another's from its own. One
// epoll loop waits on the sockets, the resolver's sockets and a wake-up descriptor, with a timer
// per target for its next retry and its deadline.
//
// Per target: its name resolved (c-ares, asynchronously), an engine discovery (USM), the writes
// asked for, one GET of the scalars and GETBULK walks of the tables, each variable matched to
// what was asked by its OID and everything else in a reply ignored.
#include "poller.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <ares.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <queue>
#include <unordered_map>

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "credentials.h"
#include "printer_mib.h"
#include "report.h"
#include "v2c_message.h"

namespace oxd_module {

namespace {

// Bounds that keep a hostile or broken agent from holding a target for ever.
constexpr size_t MAX_ROWS_PER_TABLE = 1024;
constexpr int MAX_REQUESTS_PER_TARGET = 512;
constexpr long FIRST_REPETITIONS = 8;
constexpr size_t MAX_DATAGRAM = 65535;
constexpr size_t MAX_REQUEST = 65507;  // the largest UDP payload over IPv4
constexpr size_t RECEIVE_BATCH = 16;   // datagrams read a system call
// Socket buffers, by the targets in flight: every one's reply may arrive at once (a walk's reply
// takes up to about 8 KiB of buffer), and every one's request may wait to go out together.
constexpr int64_t MIN_RECEIVE_BUFFER = 8 << 20, RECEIVE_BUFFER_PER_TARGET = 8 << 10,
                  MIN_SEND_BUFFER = 1 << 20, SEND_BUFFER_PER_TARGET = 2 << 10,
                  MAX_SOCKET_BUFFER = 256 << 20;

// usmStats counters (RFC 3414) whose reports answer a request that failed, by the last
// sub-identifier but one.
const oid USM_STATS[] = {1, 3, 6, 1, 6, 3, 15, 1, 1};
constexpr int USM_UNSUPPORTED_SEC_LEVELS = 1, USM_NOT_IN_TIME_WINDOWS = 2,
              USM_UNKNOWN_USER_NAMES = 3, USM_UNKNOWN_ENGINE_IDS = 4, USM_WRONG_DIGESTS = 5,
              USM_DECRYPTION_ERRORS = 6;

using Oid = std::vector<uint32_t>;
using Clock = std::chrono::steady_clock;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Ends a target's report that goes nowhere: its list, and the lists within it.
void end_report(const OxdSettingResult& report) {
    if (report.nested_list != nullptr)
        static_cast<IOxdSettingResultList*>(report.nested_list)->destroy();
}

bool has_prefix(const uint32_t* name, size_t length, const Oid& prefix) {
    if (length < prefix.size()) return false;
    // From the end: the OIDs compared share their first sub-identifiers and differ in their
    // last ones (columns of one table by the column's number), so a mismatch shows at once.
    for (size_t i = prefix.size(); i-- > 0;)
        if (name[i] != prefix[i]) return false;
    return true;
}

bool same_oid(const uint32_t* name, size_t length, const Oid& other) {
    return length == other.size() && has_prefix(name, length, other);
}

std::string dotted(const Oid& o) {
    std::string text;
    for (size_t i = 0; i < o.size(); ++i) {
        if (i != 0) text += '.';
        text += std::to_string(o[i]);
    }
    return text;
}

const char* table_name(Table table) {
    switch (table) {
        case Table::supplies: return "supplies";
        case Table::trays: return "trays";
        case Table::alerts: return "alerts";
        case Table::none: break;
    }
    return "?";
}

// A variable of net-snmp's in the decoder's terms.
Variable variable_of(const netsnmp_variable_list* v) {
    Variable out{v->type, nullptr, 0, nullptr, 0, 0, 0, true};
    switch (v->type) {
        case ASN_OCTET_STR:
        case ASN_IPADDRESS:
        case ASN_OPAQUE:
            out.bytes = v->val.string;
            out.length = v->val.string != nullptr ? v->val_len : 0;
            break;
        case ASN_OBJECT_ID:
            if (v->val.objid != nullptr) out.oid_length = v->val_len / sizeof(oid);
            break;
        case ASN_INTEGER:
            // net-snmp takes up to a long's width; a value beyond 32 bits is not an INTEGER.
            if (v->val.integer != nullptr) {
                long value = *v->val.integer;
                out.fits = value >= INT32_MIN && value <= INT32_MAX;
                out.integer = value;
            }
            break;
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS:
            if (v->val.integer != nullptr) {
                unsigned long value = static_cast<unsigned long>(*v->val.integer);
                out.fits = value <= UINT32_MAX;
                out.integer = static_cast<int64_t>(value & 0xFFFFFFFFu);
            }
            break;
        case ASN_COUNTER64:
            if (v->val.counter64 != nullptr)
                out.counter64 = (static_cast<uint64_t>(v->val.counter64->high) << 32) |
                                (v->val.counter64->low & 0xFFFFFFFFu);
            break;
        default: break;
    }
    return out;
}

// A reply's variables as net-snmp parsed them, in the engine's terms: sub-identifiers as 32-bit
// words (net-snmp's never exceed 32 bits), and the values at the positions `wide` marks taken as
// wrong types.
void bindings_of(const netsnmp_pdu* pdu, const std::vector<bool>& wide, Reply& out) {
    out.bindings.clear();
    out.words.clear();
    size_t words = 0;
    for (const netsnmp_variable_list* v = pdu->variables; v != nullptr; v = v->next_variable) {
        words += v->name_length;
        if (v->type == ASN_OBJECT_ID && v->val.objid != nullptr) words += v->val_len / sizeof(oid);
    }
    out.words.reserve(words);  // exactly: the bindings' pointers into it stay put
    size_t place = 0;
    for (const netsnmp_variable_list* v = pdu->variables; v != nullptr;
         v = v->next_variable, ++place) {
        size_t at = out.words.size();
        for (size_t i = 0; i < v->name_length; ++i)
            out.words.push_back(static_cast<uint32_t>(v->name[i]));
        Variable value = variable_of(v);
        if (value.oid_length > 0) {
            size_t value_at = out.words.size();
            for (size_t i = 0; i < value.oid_length; ++i)
                out.words.push_back(static_cast<uint32_t>(v->val.objid[i]));
            value.oid_value = out.words.data() + value_at;
        }
        if (place < wide.size() && wide[place]) value.fits = false;
        out.bindings.push_back({out.words.data() + at, v->name_length, value});
    }
}

}  // namespace

// net-snmp narrows an INTEGER or an unsigned 32-bit value that the agent sent wider to 32 bits,
// as if the agent had sent that. A message in the clear is read here first, so that those values
// are taken as wrong types.
std::vector<bool> wide_values(const unsigned char* data, size_t length) {
    std::vector<bool> wide;
    Ber message{data, data + length}, body, field;
    uint8_t tag;
    if (!message.next(tag, body) || tag != 0x30) return wide;
    if (!body.next(tag, field) || tag != 0x02 || field.end - field.at != 1) return wide;
    Ber pdu;
    if (*field.at == 3) {
        // SNMPv3: global data, security parameters, then a scoped PDU in the clear (a sequence)
        Ber scoped;
        if (!body.next(tag, field) || !body.next(tag, field) || !body.next(tag, scoped) ||
            tag != 0x30)
            return wide;
        if (!scoped.next(tag, field) || !scoped.next(tag, field) || !scoped.next(tag, pdu))
            return wide;
    } else {
        if (!body.next(tag, field) || !body.next(tag, pdu)) return wide;  // community, PDU
    }
    Ber list;
    for (int i = 0; i < 3; ++i)  // request id, error status, error index
        if (!pdu.next(tag, field)) return wide;
    if (!pdu.next(tag, list) || tag != 0x30) return wide;
    Ber bind;
    while (list.next(tag, bind)) {
        Ber name, value;
        uint8_t value_tag = 0;
        bool is_wide = false;
        if (tag == 0x30 && bind.next(tag, name) && bind.next(value_tag, value)) {
            size_t n = static_cast<size_t>(value.end - value.at);
            bool negative = n > 0 && (value.at[0] & 0x80);
            // The value's magnitude past its sign-filling leading bytes.
            size_t skip = 0;
            while (skip + 1 < n && value.at[skip] == (negative ? 0xFF : 0x00)) ++skip;
            size_t significant = n - skip;
            bool top_set = significant > 0 && (value.at[skip] & 0x80);
            if (value_tag == 0x02) {  // INTEGER: 32 bits, signed
                is_wide = significant > 4 || (significant == 4 && top_set != negative);
            } else if (value_tag == 0x41 || value_tag == 0x42 || value_tag == 0x43) {
                // Counter32, Gauge32, TimeTicks: 32 bits, unsigned
                is_wide = negative || significant > 4;
            }
        }
        wide.push_back(is_wide);
    }
    return wide;
}

namespace {

// Unpredictable 31-bit ids, never 0, read from the system's random source in blocks.
class RandomIds {
public:
    long next() {
        for (;;) {
            if (used_ == COUNT) refill();
            long id = static_cast<long>(words_[used_++] & 0x7FFFFFFFu);
            if (id != 0) return id;
        }
    }

private:
    static constexpr size_t COUNT = 512;
    void refill() {
        size_t got = 0;
        auto* bytes = reinterpret_cast<unsigned char*>(words_);
        while (got < sizeof words_) {
            ssize_t n = getrandom(bytes + got, sizeof words_ - got, 0);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (errno != EINTR)
                break;
        }
        if (got < sizeof words_) {
            // No random source: ids still differ between targets, if guessably.
            for (size_t i = got / sizeof(uint32_t); i < COUNT; ++i)
                words_[i] = static_cast<uint32_t>(now_ms() * 2654435761u + i * 40503u);
        }
        used_ = 0;
    }
    uint32_t words_[COUNT] = {};
    size_t used_ = COUNT;
};

struct Column {
    const Property* property;
    Oid last;  // the last OID walked; empty for none yet (the walk starts at the column's own)
    bool done = false;
    const Oid& from() const { return last.empty() ? property->oid : last; }
};

struct Cell {
    int32_t status = STATUS_MISSING;
    std::string text;
};

// A table's row: its index and its cells by property id, the first value of each.
struct TableRow {
    Oid index;
    std::vector<std::pair<uint32_t, std::string>> cells;
};

// A table's rows in the order of their indexes; a walk's reply usually names the row of the
// variable before it or the next one, tried before a search.
struct TableRows {
    Table table;
    size_t columns;  // asked: the cells a row may have
    std::vector<TableRow> rows;
    size_t last = 0;
};

// The order of indexes: -1, 0 or 1 as `a` lies before, at or after `b`.
int compare(const Oid& a, const uint32_t* b, size_t length) {
    size_t n = a.size() < length ? a.size() : length;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return a.size() < length ? -1 : a.size() > length ? 1 : 0;
}

// The row of `index` in `table`, made where it is new; NULL when it is new and the table has
// reached `bound` rows.
TableRow* row_of(TableRows& table, const uint32_t* index, size_t length, size_t bound) {
    std::vector<TableRow>& rows = table.rows;
    for (size_t k = table.last; k < rows.size() && k < table.last + 2; ++k) {
        int order = compare(rows[k].index, index, length);
        if (order == 0) {
            table.last = k;
            return &rows[k];
        }
        if (order > 0) break;
    }
    size_t low = 0, high = rows.size();  // the first row not before the index
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (compare(rows[middle].index, index, length) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == rows.size() || compare(rows[low].index, index, length) != 0) {
        if (rows.size() >= bound) return nullptr;
        TableRow row;
        row.index.assign(index, index + length);
        row.cells.reserve(table.columns);
        rows.insert(rows.begin() + static_cast<long>(low), std::move(row));
    }
    table.last = low;
    return &rows[low];
}

enum class Phase { resolve, discover, write, read, walk, done };

// An address and port as bytes, the key datagrams are routed by.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string key() const {
        std::string k;
        if (storage.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
            k.assign("4");
            k.append(reinterpret_cast<const char*>(&a->sin_port), sizeof a->sin_port);
            k.append(reinterpret_cast<const char*>(&a->sin_addr), sizeof a->sin_addr);
        } else if (storage.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
            k.assign("6");
            k.append(reinterpret_cast<const char*>(&a->sin6_port), sizeof a->sin6_port);
            k.append(reinterpret_cast<const char*>(&a->sin6_addr), sizeof a->sin6_addr);
            k.append(reinterpret_cast<const char*>(&a->sin6_scope_id), sizeof a->sin6_scope_id);
        }
        return k;
    }
};

// A profile's session settings, made once: key derivation is slow, and the same for every target.
struct SessionTemplate {
    bool made = false;
    bool ok = false;
    std::string why;
    netsnmp_session session;
    SessionStorage storage;
};

struct Target;

// The engine's transport for one session: net-snmp frees it as its own transport.
struct TargetTransport {
    netsnmp_transport base;
    Target* owner;
};

struct Target {
    Poller::State* engine = nullptr;
    uint64_t id = 0;
    TargetSpec spec;
    ReportDone done_callback;
    const Profile* profile = nullptr;
    std::string host;
    uint16_t port = 161;
    Address address;
    std::string key;  // the routing key while the session is open
    int socket = -1;
    void* session = nullptr;  // net-snmp's single-session handle
    // An SNMPv2c read goes without a session, over the engine's own messages: the request in
    // flight as sent (a retry sends it again), the retries it has left and when the next is due.
    bool direct = false;
    const SessionTemplate* settings = nullptr;
    std::string sent;
    int tries_left = 0;
    int64_t retry_at = -1;
    Phase phase = Phase::resolve;
    int64_t started_wall = 0, started = 0, deadline_at = 0, snmp_due = -1;
    size_t next_set = 0;
    // The scalars are asked all in one GET, or, after an agent found that answer too big for its
    // messages, in GETs of `scalar_chunk` from `next_scalar` on.
    size_t next_scalar = 0;
    size_t scalar_chunk = SIZE_MAX;
    std::vector<bool> unasked;  // scalars an agent refused by name (noSuchName), not asked again
    bool refused(size_t i) const { return i < unasked.size() && unasked[i]; }
    int requests = 0;
    long repetitions = FIRST_REPETITIONS;
    int time_resends = 0;
    long request = 0;  // the id of the request in flight, 0 for none
    bool sending = false;
    int failed_in_send = 0;
    int send_error = 0;     // net-snmp's error of the last send that failed
    bool finished = false;  // its report is made; its session closes outside net-snmp's calls
    int32_t code = CODE_OK;
    std::string error;
    std::map<uint32_t, Cell> scalars;
    std::vector<Column> columns;
    std::vector<size_t> walked;  // the columns of the walk's request in flight, in its order
    std::vector<TableRows> rows;
    std::vector<Table> cut;  // tables that had more rows than the bound
    std::vector<OxdSetPropertyResult> sets;
    const unsigned char* pending = nullptr;  // the datagram being handed to the session
    size_t pending_length = 0;
    std::vector<bool> wide;  // the positions of its variables that do not fit 32 bits
};

}  // namespace

struct Poller::State {
    PollPlan plan;
    std::vector<const Property*> scalars;  // asked, in order
    std::vector<const Property*> columns;
    std::vector<SessionTemplate> templates;
    bool ok = false;
    std::string why;
    int epoll = -1, wake = -1, socket4 = -1, socket6 = -1;
    netsnmp_large_fd_set readable;  // the two sockets, as net-snmp's read wants them
    netsnmp_large_fd_set scratch;
    bool sets_made = false;
    ares_channel resolver = nullptr;
    bool resolver_made = false;
    // A resolver socket the epoll set would not take (its errno): its answers would never be
    // heard, so the lookups in flight end, told why (`lookups_ended_why` while they do).
    int resolver_unwatched = 0;
    std::string lookups_ended_why;
    // Runs the tasks post() left, and empties the wake-up.
    void run_posted();
    // run_once()'s wait once the epoll set has failed: on the wake-up alone.
    bool wait_without_epoll(int wait, const sigset_t* mask);
    uint64_t next_id = 1;
    std::unordered_map<uint64_t, std::unique_ptr<Target>> targets;
    std::unordered_map<std::string, std::vector<Target*>> routes;
    using Timer = std::pair<int64_t, uint64_t>;  // when, target id
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
    std::vector<Target*> ended;  // finished, their sessions still to close and reports to give
    std::mutex posted_lock;
    std::vector<std::function<void()>> posted;
    RandomIds ids;
    Reply reply;            // the datagram being handled, read
    std::vector<bool> in_place;  // take_rows' scratch: which variables lie in their place's column
    std::vector<oid> name;  // a request's name in net-snmp's terms
    // Buffers for a batch of datagrams, left uninitialised: only what datagrams fill is touched.
    std::unique_ptr<unsigned char[]> datagrams{new unsigned char[RECEIVE_BATCH * MAX_DATAGRAM]};

    Target& add_target(const TargetSpec& spec, ReportDone done);
    void finish(Target& t, int32_t code, const std::string& error,
                uint32_t set_code = SET_NOT_SENT);
    bool send(Target& t, netsnmp_pdu* pdu);
    bool request(Target& t, bool bulk, const std::vector<const Oid*>& names);
    bool transmit(Target& t);
    void advance(Target& t);
    void answered(Target& t, int64_t error_status, int64_t error_index,
                  const std::vector<Binding>& bindings);
    void direct_reply(Target& t);
    void direct_timeout(Target& t);
    void take_scalars(Target& t, const std::vector<Binding>& bindings);
    void take_rows(Target& t, const std::vector<Binding>& bindings);
    int on_reply(Target& t, int operation, netsnmp_session* session, int request, netsnmp_pdu* pdu);
    void open_session(Target& t);
    void resolve(Target& t);
    void end_unheard_lookups();
    void arm(Target& t);
    void receive(int socket);
    void take(int socket, const Address& from, const unsigned char* datagram, size_t n);
    void receive_errors(int socket);
    size_t deliver();
    OxdSettingResult report_of(const Target& t) const;
    const SessionTemplate& session_template(size_t profile);
    bool make_resolver();
    void resolver_timer();
};

namespace {

int on_reply(int operation, netsnmp_session* session, int request, netsnmp_pdu* pdu, void* magic) {
    Target* t = static_cast<Target*>(magic);
    if (t == nullptr || t->engine == nullptr) return 1;
    // Nothing may unwind through net-snmp's C frames: running out of memory ends the target.
    try {
        return t->engine->on_reply(*t, operation, session, request, pdu);
    } catch (...) {
        try {
            t->engine->finish(*t, CODE_ERROR, "out of memory");
        } catch (...) {
            // Its deadline ends it later, when memory may be there again.
        }
        return 1;
    }
}

// The library's error of a session's last call.
int session_error(void* session) {
    int library = 0, system = 0;
    char* text = nullptr;
    snmp_sess_error(session, &system, &library, &text);
    free(text);
    return library;
}

Target* owner_of(netsnmp_transport* t) {
    return reinterpret_cast<TargetTransport*>(t)->owner;
}

// Sends a datagram from a shared socket: 0, or the error that is the datagram's own. A full send
// buffer loses it, as the network may (the retry sends it again). The socket's pending error, an
// ICMP error that any target of the socket caused, fails one send: the send is tried once more.
int send_datagram(int socket, const void* data, size_t size, const Address& to) {
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ssize_t n = sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to.storage),
                           to.length);
        if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return 0;
        error = errno;
        if (error != EINTR && attempt > 0) break;
    }
    return error;
}

int transport_send(netsnmp_transport* t, const void* buffer, int size, void**, int*) {
    Target* target = owner_of(t);
    int error = send_datagram(target->socket, buffer, static_cast<size_t>(size), target->address);
    if (error == 0) return size;
    errno = error;
    return -1;
}

int transport_recv(netsnmp_transport* t, void* buffer, int size, void** opaque, int* olength) {
    Target* target = owner_of(t);
    *opaque = nullptr;
    *olength = 0;
    if (target->pending == nullptr || size < 0 ||
        target->pending_length > static_cast<size_t>(size)) {
        errno = EAGAIN;
        return -1;
    }
    memcpy(buffer, target->pending, target->pending_length);
    target->pending = nullptr;
    return static_cast<int>(target->pending_length);
}

int transport_close(netsnmp_transport*) {
    return 0;  // the socket is the engine's
}

char* transport_address(netsnmp_transport* t, const void*, int) {
    return strdup(owner_of(t)->spec.spec.c_str());
}

// Splits HOST[:PORT], [IPv6]:PORT or a bare IPv6 address (peer_name has checked its syntax).
bool split_target(const std::string& spec, std::string& host, uint16_t& port) {
    std::string peer;
    if (!peer_name(spec, peer)) return false;
    // peer is udp:HOST:PORT or udp6:[HOST]:PORT
    size_t colon = peer.rfind(':');
    port = static_cast<uint16_t>(strtol(peer.c_str() + colon + 1, nullptr, 10));
    if (peer.compare(0, 5, "udp6:") == 0) {
        host = peer.substr(6, colon - 7);
    } else {
        host = peer.substr(4, colon - 4);
    }
    return true;
}

// A numeric address, or false for a name to resolve. An IPv6 address may name its zone, the
// interface a link-local address is reached through (fe80::1%eth0, or its index); `why` says so
// when that interface does not exist. The zone is kept only where the address needs one, as the
// system gives it on a reply, so that the reply is found by its address.
template <typename SocketAddress>
bool stored(Address& out, const SocketAddress& a) {
    memcpy(&out.storage, &a, sizeof a);
    out.length = sizeof a;
    return true;
}

bool numeric_address(const std::string& host, uint16_t port, Address& out, std::string& why) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) return stored(out, v4);
    sockaddr_in6 v6{};
    size_t percent = host.find('%');
    std::string bare;  // the address without its zone
    if (percent != std::string::npos) bare = host.substr(0, percent);
    const char* text = percent == std::string::npos ? host.c_str() : bare.c_str();
    if (inet_pton(AF_INET6, text, &v6.sin6_addr) != 1) return false;
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        // An IPv4 address written as IPv6 goes over IPv4, as the engine's IPv6 socket takes
        // IPv6 alone; its replies come from the IPv4 address.
        memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, sizeof v4.sin_addr);
        return stored(out, v4);
    }
    if (percent != std::string::npos) {
        std::string zone = host.substr(percent + 1);
        unsigned index = zone.empty() ? 0 : if_nametoindex(zone.c_str());
        if (index == 0 && !zone.empty() && zone.size() <= 9 &&
            zone.find_first_not_of("0123456789") == std::string::npos)
            index = static_cast<unsigned>(strtoul(zone.c_str(), nullptr, 10));
        if (index == 0) {
            why = "no such interface: " + zone;
            return false;
        }
        if (IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr) || IN6_IS_ADDR_MC_LINKLOCAL(&v6.sin6_addr))
            v6.sin6_scope_id = index;
    }
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return stored(out, v6);
}

int buffer_size(int64_t minimum, int64_t per_target, int parallel) {
    int64_t size = per_target * parallel;
    if (size < minimum) size = minimum;
    return static_cast<int>(size < MAX_SOCKET_BUFFER ? size : MAX_SOCKET_BUFFER);
}

int open_socket(int family, int parallel) {
    int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (family == AF_INET6) {
        int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    // Large buffers keep the replies and requests of many targets at once (beyond the system's
    // limits when allowed): a datagram they cannot take is lost, and costs a retry.
    int size = buffer_size(MIN_RECEIVE_BUFFER, RECEIVE_BUFFER_PER_TARGET, parallel);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    size = buffer_size(MIN_SEND_BUFFER, SEND_BUFFER_PER_TARGET, parallel);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // ICMP errors come back on the socket's error queue, with the address they answer.
    int on = 1;
    if (family == AF_INET)
        setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    else
        setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    return fd;
}

// Tags of the epoll events: the sockets and the wake-up, else a resolver socket (its fd).
constexpr uint64_t TAG_SOCKET4 = 1ull << 40, TAG_SOCKET6 = 2ull << 40, TAG_WAKE = 3ull << 40;

void resolver_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
    auto* state = static_cast<Poller::State*>(data);
    epoll_event e{};
    e.data.u64 = static_cast<uint64_t>(fd);
    e.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    if (!readable && !writable) {
        epoll_ctl(state->epoll, EPOLL_CTL_DEL, fd, nullptr);
    } else if (epoll_ctl(state->epoll, EPOLL_CTL_MOD, fd, &e) != 0 &&
               epoll_ctl(state->epoll, EPOLL_CTL_ADD, fd, &e) != 0) {
        state->resolver_unwatched = errno;  // ended outside the resolver's own calls
    }
}

}  // namespace

void Poller::State::finish(Target& t, int32_t code, const std::string& error, uint32_t set_code) {
    if (t.finished) return;
    // Whatever may run out of memory comes first: a target that cannot end now is left as it was,
    // for its deadline to end, never finished and yet not among those to report.
    t.sets.reserve(t.sets.size() + plan.sets.size() - t.next_set);
    ended.reserve(ended.size() + 1);
    std::string why = t.code == CODE_OK && code != CODE_OK ? error : std::string();
    if (t.code == CODE_OK && code != CODE_OK) {
        t.code = code;
        t.error.swap(why);
    }
    // Every asked write has its entry: the one in flight got no answer, the rest were not sent.
    for (size_t i = t.next_set; i < plan.sets.size(); ++i) {
        uint32_t c = set_code;
        if (i == t.next_set && t.phase == Phase::write && t.request != 0) c = SET_NO_RESPONSE;
        t.sets.push_back({plan.sets[i].first, c});
    }
    t.next_set = plan.sets.size();
    t.phase = Phase::done;
    t.finished = true;
    ended.push_back(&t);
}

// Sends `pdu` for `t`; on failure the pdu is freed and false returned, with `t.failed_in_send`
// or snmp_errno telling why.
bool Poller::State::send(Target& t, netsnmp_pdu* pdu) {
    if (pdu == nullptr) {
        finish(t, CODE_ERROR, "out of memory");
        return false;
    }
    if (++t.requests > MAX_REQUESTS_PER_TARGET) {
        snmp_free_pdu(pdu);
        finish(t, CODE_ERROR, "too many requests: the agent's tables do not end");
        return false;
    }
    pdu->reqid = ids.next();
    pdu->msgid = ids.next();
    // net-snmp may report a failure it already knows of within the send itself; the callback
    // only notes it then.
    t.sending = true;
    t.failed_in_send = 0;
    t.request = snmp_sess_async_send(t.session, pdu, oxd_module::on_reply, &t);
    t.sending = false;
    if (t.request == 0) {
        t.send_error = session_error(t.session);
        snmp_free_pdu(pdu);
    }
    if (t.failed_in_send != 0 || t.request == 0) {
        t.request = 0;
        return false;
    }
    return true;
}

namespace {

std::string send_failure(const Target& t) {
    if (t.failed_in_send == NETSNMP_CALLBACK_OP_TIMED_OUT) return "no response";
    return std::string("cannot send: ") + snmp_api_errstring(t.send_error);
}

// A request net-snmp timed out within the send itself got no response; any other that could not be
// sent is an error of this host's, whichever request it was.
int32_t send_failure_code(const Target& t) {
    return t.failed_in_send == NETSNMP_CALLBACK_OP_TIMED_OUT ? CODE_NO_RESPONSE : CODE_ERROR;
}

}  // namespace

// The request that a target's phase asks for next, sent; a target with nothing left ends.
void Poller::State::advance(Target& t) {
    if (t.finished) return;
    if (t.phase == Phase::discover) {
        // An empty GET from the empty user, as USM's discovery asks: the agent's report names its
        // engine, for which the user's keys are then made.
        if (usm_get_user(nullptr, 0, "") == nullptr) {
            struct usmUser* empty = usm_create_user();
            if (empty == nullptr) return finish(t, CODE_ERROR, "out of memory");
            SNMP_FREE(empty->name);
            SNMP_FREE(empty->secName);
            SNMP_FREE(empty->authProtocol);
            SNMP_FREE(empty->privProtocol);
            empty->name = strdup("");
            empty->secName = strdup("");
            empty->authProtocolLen = OID_LENGTH(usmNoAuthProtocol);
            empty->authProtocol = snmp_duplicate_objid(usmNoAuthProtocol, empty->authProtocolLen);
            empty->privProtocolLen = OID_LENGTH(usmNoPrivProtocol);
            empty->privProtocol = snmp_duplicate_objid(usmNoPrivProtocol, empty->privProtocolLen);
            if (empty->name == nullptr || empty->secName == nullptr ||
                empty->authProtocol == nullptr || empty->privProtocol == nullptr) {
                usm_free_user(empty);
                return finish(t, CODE_ERROR, "out of memory");
            }
            usm_add_user(empty);
        }
        netsnmp_pdu* probe = snmp_pdu_create(SNMP_MSG_GET);
        if (probe != nullptr) {
            probe->version = SNMP_VERSION_3;
            probe->securityNameLen = 0;
            probe->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
            probe->securityModel = SNMP_SEC_MODEL_USM;
            // Without its name the request would go out as no user's, and its answer never come.
            probe->securityName = strdup("");
            if (probe->securityName == nullptr) {
                snmp_free_pdu(probe);
                probe = nullptr;  // told as running out of memory
            }
        }
        if (!send(t, probe)) finish(t, send_failure_code(t), send_failure(t));
        return;
    }
    while (t.phase == Phase::write) {
        if (t.next_set >= plan.sets.size()) {
            t.phase = Phase::read;
            break;
        }
        const auto& set = plan.sets[t.next_set];
        const Property* p = find_property(set.first);
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
        if (pdu != nullptr && !t.profile->usm) {
            const char* write = t.profile->setting->get_write_community();
            size_t length = strlen(write);
            pdu->community = static_cast<u_char*>(malloc(length + 1));
            if (pdu->community == nullptr) {
                snmp_free_pdu(pdu);
                pdu = nullptr;
            } else {
                memcpy(pdu->community, write, length + 1);
                pdu->community_len = length;
            }
        }
        if (pdu != nullptr) {
            // A SET without its variable would be answered as a success: none is sent.
            std::vector<oid> name(p->oid.begin(), p->oid.end());
            if (snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR,
                                      set.second.data(), set.second.size()) == nullptr) {
                snmp_free_pdu(pdu);
                pdu = nullptr;
            }
        }
        if (pdu == nullptr) return finish(t, CODE_ERROR, "out of memory");
        if (send(t, pdu)) return;
        if (t.finished) return;
        // A write that cannot be sent (too long for a datagram) is told so; the rest go on.
        t.sets.push_back(
            {set.first, t.send_error == SNMPERR_TOO_LONG ? SET_TOO_LONG : SET_NOT_SENT});
        ++t.next_set;
    }
    std::vector<const Oid*> names;
    if (t.phase == Phase::read) {
        size_t end = scalars.size() - t.next_scalar > t.scalar_chunk
                         ? t.next_scalar + t.scalar_chunk
                         : scalars.size();
        for (size_t i = t.next_scalar; i < end; ++i)
            if (!t.refused(i)) names.push_back(&scalars[i]->oid);
        if (names.empty() && end > t.next_scalar) {
            // Each of these was refused: nothing to ask for them.
            t.next_scalar = end;
            if (t.next_scalar >= scalars.size()) t.phase = Phase::walk;
            return advance(t);
        }
        request(t, false, names);
        return;
    }
    if (t.phase == Phase::walk) {
        t.walked.clear();
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const Column& c = t.columns[i];
            if (c.done) continue;
            t.walked.push_back(i);
            names.push_back(&c.from());
        }
        if (names.empty()) {
            // Every walk has ended; a table cut at its bound makes the target's result an error.
            if (!t.cut.empty()) {
                std::string names;
                for (Table table : t.cut)
                    names += std::string(names.empty() ? "" : ", ") + table_name(table);
                return finish(
                    t, CODE_ERROR,
                    "table cut at " + std::to_string(MAX_ROWS_PER_TABLE) + " rows: " + names);
            }
            return finish(t, CODE_OK, std::string());
        }
        request(t, true, names);
    }
}

// Sends a read's request: a GET of `names`, or a GETBULK of them with the target's repetitions.
// False when it was not sent; the target has then ended.
bool Poller::State::request(Target& t, bool bulk, const std::vector<const Oid*>& names) {
    if (!t.direct) {
        netsnmp_pdu* pdu = snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GET);
        if (pdu != nullptr && bulk) {
            pdu->non_repeaters = 0;
            pdu->max_repetitions = t.repetitions;
        }
        for (const Oid* n : names) {
            if (pdu == nullptr) break;
            name.assign(n->begin(), n->end());
            if (snmp_add_null_var(pdu, name.data(), name.size()) == nullptr) {
                snmp_free_pdu(pdu);
                pdu = nullptr;
            }
        }
        if (send(t, pdu)) return true;
        finish(t, send_failure_code(t), send_failure(t));
        return false;
    }
    if (++t.requests > MAX_REQUESTS_PER_TARGET) {
        finish(t, CODE_ERROR, "too many requests: the agent's tables do not end");
        return false;
    }
    const netsnmp_session& settings = t.settings->session;
    t.request = ids.next();
    std::string community(reinterpret_cast<const char*>(settings.community),
                          settings.community_len);
    if (!write_request(bulk ? PDU_GETBULK : PDU_GET, static_cast<int32_t>(t.request), community, 0,
                       bulk ? static_cast<int32_t>(t.repetitions) : 0, names, MAX_REQUEST,
                       t.sent)) {
        t.request = 0;
        finish(t, CODE_ERROR, "cannot send: the request is too long for a datagram");
        return false;
    }
    t.tries_left = settings.retries > 0 ? settings.retries : 0;
    return transmit(t);
}

// Sends the target's request (again), and sets when its retry is due; false when it cannot be
// sent (the target has then ended).
bool Poller::State::transmit(Target& t) {
    int error = send_datagram(t.socket, t.sent.data(), t.sent.size(), t.address);
    if (error != 0) {
        t.request = 0;
        t.retry_at = -1;
        finish(t, CODE_ERROR, std::string("cannot send: ") + strerror(error));
        return false;
    }
    long timeout = t.settings->session.timeout;
    t.retry_at = now_ms() + (timeout > 0 ? (timeout + 999) / 1000 : 1000);
    return true;
}

// No answer within the timeout: the request goes again while it has retries left.
void Poller::State::direct_timeout(Target& t) {
    if (t.tries_left > 0) {
        --t.tries_left;
        transmit(t);
        return;
    }
    t.request = 0;
    t.retry_at = -1;
    finish(t, CODE_NO_RESPONSE, "no response");
}

namespace {

int32_t auth_report_code(const netsnmp_pdu* pdu, int& which) {
    which = 0;
    const netsnmp_variable_list* v = pdu->variables;
    if (v != nullptr && v->name_length == OID_LENGTH(USM_STATS) + 2 &&
        memcmp(v->name, USM_STATS, sizeof USM_STATS) == 0)
        which = static_cast<int>(v->name[OID_LENGTH(USM_STATS)]);
    switch (which) {
        case USM_UNSUPPORTED_SEC_LEVELS:
        case USM_UNKNOWN_USER_NAMES:
        case USM_WRONG_DIGESTS:
        case USM_DECRYPTION_ERRORS: return CODE_AUTH_FAILED;
        default: return CODE_ERROR;
    }
}

}  // namespace

void Poller::State::take_scalars(Target& t, const std::vector<Binding>& bindings) {
    for (size_t place = 0; place < bindings.size(); ++place) {
        const Binding& v = bindings[place];
        // In the usual order the variable answers the name asked in its place, tried first.
        for (size_t k = 0; k < scalars.size(); ++k) {
            const Property* p = scalars[(place + k) % scalars.size()];
            if (!same_oid(v.name, v.name_length, p->oid)) continue;
            Cell& cell = t.scalars[p->id];
            if (cell.status != STATUS_MISSING) break;  // the first answer for an OID counts
            std::string text;
            int32_t status = 0;
            if (value_text(*p, v.value, text, status)) cell.text = std::move(text);
            cell.status = status;
            break;
        }
    }
}

// Takes every variable of a walk's reply that lies in a column (the first value for a cell
// counts), and marks done the columns that the reply did not take further or showed the end of.
void Poller::State::take_rows(Target& t, const std::vector<Binding>& bindings) {
    std::vector<bool> advanced(t.columns.size(), false);
    in_place.assign(bindings.size(), false);
    for (size_t position = 0; position < bindings.size(); ++position) {
        const Binding* v = &bindings[position];
        if (v->value.type == SNMP_ENDOFMIBVIEW) continue;
        // At most one column holds a name (no column lies under another); in the usual order it
        // is the one in the variable's place, tried first.
        auto lies_in = [&](size_t i) {
            const Oid& column = t.columns[i].property->oid;
            return v->name_length > column.size() && has_prefix(v->name, v->name_length, column);
        };
        size_t i = t.columns.size();
        if (!t.walked.empty()) {
            size_t place = t.walked[position % t.walked.size()];
            in_place[position] = lies_in(place);
            if (in_place[position] && !t.columns[place].done) i = place;
        }
        for (size_t k = 0; k < t.columns.size() && i == t.columns.size(); ++k)
            if (!t.columns[k].done && lies_in(k)) i = k;
        if (i == t.columns.size()) continue;
        Column& c = t.columns[i];
        const Oid& column_oid = c.property->oid;
        Table table = c.property->table;
        TableRows* rows = nullptr;
        for (TableRows& r : t.rows)
            if (r.table == table) rows = &r;
        if (rows == nullptr) {
            size_t count = 0;
            for (const Column& other : t.columns) count += other.property->table == table;
            t.rows.push_back({table, count, {}, 0});
            rows = &t.rows.back();
        }
        TableRow* row = row_of(*rows, v->name + column_oid.size(),
                               v->name_length - column_oid.size(), MAX_ROWS_PER_TABLE);
        if (row == nullptr) {
            // A row past the bound: the table is cut, and told so.
            for (Column& other : t.columns)
                if (other.property->table == table) other.done = true;
            bool known = false;
            for (Table c2 : t.cut) known = known || c2 == table;
            if (!known) t.cut.push_back(table);
            continue;
        }
        uint32_t id = c.property->id;
        auto cell = row->cells.begin();
        while (cell != row->cells.end() && cell->first < id) ++cell;
        std::string text;
        int32_t status = 0;
        if ((cell == row->cells.end() || cell->first != id) &&  // the first value counts
            value_text(*c.property, v->value, text, status))
            row->cells.emplace(cell, id, std::move(text));
        // Only an OID past what the column has walked takes the walk further, so that a
        // reply going backwards or round in circles ends it.
        const Oid& walked = c.from();
        if (std::lexicographical_compare(walked.begin(), walked.end(), v->name,
                                         v->name + v->name_length)) {
            c.last.assign(v->name, v->name + v->name_length);
            advanced[i] = true;
        }
    }
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (!advanced[i]) t.columns[i].done = true;
    // A reply in the usual order also tells where each column ends: the variable in its place
    // that lies outside it. Position only ends a walk early; it never names a value.
    for (size_t place = 0; place < bindings.size() && !t.walked.empty(); ++place)
        if (!in_place[place]) t.columns[t.walked[place % t.walked.size()]].done = true;
}

int Poller::State::on_reply(Target& t, int operation, netsnmp_session* session, int request,
                            netsnmp_pdu* pdu) {
    bool report = pdu != nullptr && pdu->command == SNMP_MSG_REPORT &&
                  (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE ||
                   operation == NETSNMP_CALLBACK_OP_SEC_ERROR);
    // net-snmp may call more than once for one request (a report comes as a security error and
    // as a message): only the first call for the target's current request counts. A report that
    // could not be authenticated comes with no request id; it answers the request in flight.
    if (t.finished) return 1;
    if (operation == NETSNMP_CALLBACK_OP_RESEND) return 1;  // only news of a retry
    if (t.sending) {
        if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) t.failed_in_send = operation;
        return 1;
    }
    if (t.request == 0) return 1;
    if (request != t.request && !(report && request == 0)) return 1;
    t.request = 0;
    if (!report && (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr)) {
        if (t.phase == Phase::write) {
            // A write that got no answer does not stop the read, which may use other credentials
            // (the read community); the writes after it are not sent.
            t.sets.push_back({plan.sets[t.next_set].first, SET_NO_RESPONSE});
            for (size_t i = t.next_set + 1; i < plan.sets.size(); ++i)
                t.sets.push_back({plan.sets[i].first, SET_AFTER_SILENCE});
            t.next_set = plan.sets.size();
            t.phase = Phase::read;
            advance(t);
            return 1;
        }
        finish(t, CODE_NO_RESPONSE,
               operation == NETSNMP_CALLBACK_OP_TIMED_OUT
                   ? "no response"
                   : "no response: the request failed (port closed or host unreachable)");
        return 1;
    }
    if (report) {
        int which = 0;
        int32_t code = auth_report_code(pdu, which);
        // Discovery is done once the session knows the engine: from the report itself, or from
        // net-snmp, which learns it from the first report and asks again (the empty user's answer
        // is then unknownUserNames).
        if (t.phase == Phase::discover &&
            (which == USM_UNKNOWN_ENGINE_IDS || which == USM_UNKNOWN_USER_NAMES)) {
            if (session->securityEngineIDLen == 0 && pdu->securityEngineIDLen > 0) {
                session->securityEngineID = static_cast<u_char*>(malloc(pdu->securityEngineIDLen));
                if (session->securityEngineID == nullptr) {
                    finish(t, CODE_ERROR, "out of memory");
                    return 1;
                }
                memcpy(session->securityEngineID, pdu->securityEngineID, pdu->securityEngineIDLen);
                session->securityEngineIDLen = pdu->securityEngineIDLen;
            }
            if (session->securityEngineIDLen == 0 ||
                usm_create_user_from_session(session) != SNMPERR_SUCCESS) {
                finish(t, CODE_ERROR, "USM engine discovery failed");
                return 1;
            }
            t.phase = plan.sets.empty() ? Phase::read : Phase::write;
            advance(t);
            return 1;
        }
        if (which == USM_NOT_IN_TIME_WINDOWS && t.time_resends++ == 0) {
            // The report has told the engine's time; the same request goes again.
            advance(t);
            return 1;
        }
        finish(t, code,
               code == CODE_AUTH_FAILED ? "authentication failed" : "the agent sent a report");
        return 1;
    }
    if (t.phase == Phase::discover) {
        finish(t, CODE_ERROR, "USM engine discovery got no report");
        return 1;
    }
    if (t.phase == Phase::write) {
        t.sets.push_back({plan.sets[t.next_set].first, static_cast<uint32_t>(pdu->errstat)});
        ++t.next_set;
        advance(t);
        return 1;
    }
    bindings_of(pdu, t.wide, reply);
    answered(t, pdu->errstat, pdu->errindex, reply.bindings);
    return 1;
}

// A read's answer: its values taken, and the next request sent.
void Poller::State::answered(Target& t, int64_t error_status, int64_t error_index,
                             const std::vector<Binding>& bindings) {
    if (error_status == SNMP_ERR_TOOBIG && t.phase == Phase::walk && t.repetitions > 1) {
        t.repetitions /= 2;
        return advance(t);
    }
    size_t asked =
        t.phase == Phase::read ? std::min(t.scalar_chunk, scalars.size() - t.next_scalar) : 0;
    if (error_status == SNMP_ERR_TOOBIG && asked > 1) {
        // An agent whose messages cannot hold every scalar's answer is asked for fewer at once.
        t.scalar_chunk = (asked + 1) / 2;
        return advance(t);
    }
    if ((error_status == SNMP_ERR_NOSUCHNAME || error_status == SNMP_ERR_GENERR) && asked > 0 &&
        error_index >= 1) {
        // Some agents answer a GET of a name they do not have (or cannot read) as SNMPv1 would,
        // failing the whole request and naming the variable: that one is left unread and the
        // rest asked again.
        int64_t k = 0;
        for (size_t i = t.next_scalar; i < t.next_scalar + asked; ++i) {
            if (t.refused(i)) continue;
            if (++k < error_index) continue;
            if (t.unasked.size() <= i) t.unasked.resize(scalars.size(), false);
            t.unasked[i] = true;
            return advance(t);
        }
    }
    if (error_status != SNMP_ERR_NOERROR) {
        int status = error_status >= INT_MIN && error_status <= INT_MAX
                         ? static_cast<int>(error_status)
                         : -1;
        return finish(t, CODE_ERROR, std::string("the agent reported ") + snmp_errstring(status));
    }
    if (t.phase == Phase::read) {
        take_scalars(t, bindings);
        t.next_scalar += asked;
        if (t.next_scalar >= scalars.size()) t.phase = Phase::walk;
    } else {
        take_rows(t, bindings);
    }
    advance(t);
}

// The reply in `reply` to a direct target's request in flight. A message of another kind with
// the request's id is no answer and is dropped.
void Poller::State::direct_reply(Target& t) {
    if (t.finished || t.request == 0 || reply.request_id != t.request) return;
    if (reply.pdu != PDU_RESPONSE && reply.pdu != PDU_REPORT) return;
    t.request = 0;
    t.retry_at = -1;
    if (reply.pdu == PDU_REPORT) return finish(t, CODE_ERROR, "the agent sent a report");
    answered(t, reply.error_status, reply.error_index, reply.bindings);
}

const SessionTemplate& Poller::State::session_template(size_t profile) {
    SessionTemplate& s = templates[profile];
    if (!s.made) {
        // Made once it is made whole: one that ran out of memory is made again for the next target.
        snmp_sess_init(&s.session);
        const Profile& p = plan.profiles[profile];
        s.ok = p.setting != nullptr &&
               configure_session(p.setting, p.usm, s.session, s.storage, s.why);
        if (s.ok && p.usm && !p.context.empty()) {
            s.storage.context.assign(p.context.begin(), p.context.end());
            s.storage.context.push_back('\0');
            s.session.contextName = s.storage.context.data();
            s.session.contextNameLen = p.context.size();
        }
        s.made = true;
    }
    return s;
}

// Opens the target's session once its address is known, and sends its first request.
void Poller::State::open_session(Target& t) {
    const SessionTemplate& tpl = session_template(t.spec.profile);
    if (!tpl.ok) return finish(t, CODE_UNUSABLE, "this setting cannot be used: " + tpl.why);
    t.socket = t.address.storage.ss_family == AF_INET ? socket4 : socket6;
    if (t.socket < 0) return finish(t, CODE_ERROR, "cannot open a socket for this address family");
    t.settings = &tpl;
    if (!t.profile->usm && plan.sets.empty() && tpl.session.version == SNMP_VERSION_2c) {
        // A read alone in SNMPv2c: the engine's own messages, no session.
        t.direct = true;
        t.key = t.address.key();
        routes[t.key].push_back(&t);
        t.columns.reserve(columns.size());
        for (const Property* p : columns) t.columns.push_back({p, Oid(), false});
        t.phase = Phase::read;
        return advance(t);
    }
    netsnmp_session config = tpl.session;
    config.callback = oxd_module::on_reply;
    config.callback_magic = &t;
    config.flags |= SNMP_FLAGS_DONT_PROBE;
    auto* transport = static_cast<TargetTransport*>(calloc(1, sizeof(TargetTransport)));
    if (transport == nullptr) return finish(t, CODE_ERROR, "out of memory");
    transport->owner = &t;
    netsnmp_transport& base = transport->base;
    // The domain only labels the transport's PDUs; UDP's serves both families here.
    base.domain = netsnmpUDPDomain;
    base.domain_length = netsnmpUDPDomain_len;
    base.sock = t.socket;
    base.msgMaxSize = 65507;
    base.f_send = transport_send;
    base.f_recv = transport_recv;
    base.f_close = transport_close;
    base.f_fmtaddr = transport_address;
    // net-snmp takes the transport over, also when it fails.
    t.session = snmp_sess_add(&config, &base, nullptr, nullptr);
    if (t.session == nullptr) return finish(t, CODE_ERROR, "cannot open a session to the target");
    // net-snmp clears this once the session is added; without it, a send would discover the
    // engine itself, synchronously, and hold up the whole fleet.
    snmp_sess_session(t.session)->flags |= SNMP_FLAGS_DONT_PROBE;
    t.key = t.address.key();
    routes[t.key].push_back(&t);
    t.columns.reserve(columns.size());
    for (const Property* p : columns) t.columns.push_back({p, Oid(), false});
    t.phase = t.profile->usm ? Phase::discover : plan.sets.empty() ? Phase::read : Phase::write;
    advance(t);
}

bool Poller::State::make_resolver() {
    if (resolver_made) return resolver != nullptr;
    resolver_made = true;
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return false;
    ares_options options{};
    options.sock_state_cb = resolver_socket_state;
    options.sock_state_cb_data = this;
    if (ares_init_options(&resolver, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS) {
        resolver = nullptr;
        return false;
    }
    return true;
}

namespace {

struct Lookup {
    Poller::State* state;
    uint64_t id;
};

// A lookup's answer, which it frees before anything that may run out of memory.
void take_lookup(Poller::State& state, Target& t, int status, struct ares_addrinfo* result) {
    const ares_addrinfo_node* chosen = nullptr;
    for (const ares_addrinfo_node* n = result != nullptr ? result->nodes : nullptr; n != nullptr;
         n = n->ai_next) {
        if (n->ai_family != AF_INET && n->ai_family != AF_INET6) continue;
        if (n->ai_addrlen > sizeof(sockaddr_storage)) continue;
        // IPv4 first where a name has both, as the system's own resolver usually orders them.
        if (chosen == nullptr || (chosen->ai_family != AF_INET && n->ai_family == AF_INET))
            chosen = n;
    }
    if (status != ARES_SUCCESS || chosen == nullptr) {
        if (result != nullptr) ares_freeaddrinfo(result);
        std::string why = status == ARES_ECANCELLED && !state.lookups_ended_why.empty()
                              ? state.lookups_ended_why
                          : status != ARES_SUCCESS ? ares_strerror(status)
                                                   : "no address";
        state.finish(t, CODE_ERROR, "cannot resolve " + t.host + ": " + why);
        return;
    }
    memcpy(&t.address.storage, chosen->ai_addr, chosen->ai_addrlen);
    t.address.length = static_cast<socklen_t>(chosen->ai_addrlen);
    ares_freeaddrinfo(result);
    if (t.address.storage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&t.address.storage)->sin_port = htons(t.port);
    else
        reinterpret_cast<sockaddr_in6*>(&t.address.storage)->sin6_port = htons(t.port);
    state.open_session(t);
    state.arm(t);
}

void resolved(void* arg, int status, int, struct ares_addrinfo* result) {
    std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(arg));
    Poller::State& state = *lookup->state;
    auto found = state.targets.find(lookup->id);
    if (found == state.targets.end() || found->second->finished || status == ARES_EDESTRUCTION) {
        if (result != nullptr) ares_freeaddrinfo(result);
        return;
    }
    Target& t = *found->second;
    // Nothing may unwind through c-ares's C frames: running out of memory ends the target.
    try {
        take_lookup(state, t, status, result);
    } catch (...) {
        try {
            state.finish(t, CODE_ERROR, "out of memory");
        } catch (...) {
            // Its deadline ends it later, when memory may be there again.
        }
    }
}

}  // namespace

void Poller::State::end_unheard_lookups() {
    if (resolver_unwatched == 0) return;
    lookups_ended_why =
        std::string("cannot wait for the resolver's socket: ") + strerror(resolver_unwatched);
    resolver_unwatched = 0;
    ares_cancel(resolver);  // each lookup's callback, now: its target ends with the reason
    lookups_ended_why.clear();
}

void Poller::State::resolve(Target& t) {
    if (!make_resolver())
        return finish(t, CODE_ERROR, "cannot resolve " + t.host + ": no resolver");
    auto* lookup = new (std::nothrow) Lookup{this, t.id};
    if (lookup == nullptr) return finish(t, CODE_ERROR, "out of memory");
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    ares_getaddrinfo(resolver, t.host.c_str(), nullptr, &hints, resolved, lookup);
}

// The target's next timer: its session's next retry or its deadline, whichever comes first.
void Poller::State::arm(Target& t) {
    if (t.finished) return;
    t.snmp_due = -1;
    if (t.direct) {
        t.snmp_due = t.retry_at;
    } else if (t.session != nullptr) {
        int fds = 0, block = 1;
        timeval wait{0, 0};
        snmp_sess_select_info2_flags(t.session, &fds, &scratch, &wait, &block,
                                     NETSNMP_SELECT_NOALARMS);
        if (!block) t.snmp_due = now_ms() + wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000;
    }
    int64_t due = t.snmp_due >= 0 && t.snmp_due < t.deadline_at ? t.snmp_due : t.deadline_at;
    try {
        timers.push({due, t.id});
    } catch (const std::bad_alloc&) {
        finish(t, CODE_ERROR, "out of memory");  // without a timer it would never end
    }
}

// Reads every datagram waiting on `socket`, a batch a call, and hands each to its sender's targets.
void Poller::State::receive(int socket) {
    mmsghdr messages[RECEIVE_BATCH];
    iovec parts[RECEIVE_BATCH];
    Address from[RECEIVE_BATCH];
    for (int budget = 4096 / RECEIVE_BATCH; budget > 0; --budget) {
        for (size_t i = 0; i < RECEIVE_BATCH; ++i) {
            parts[i] = {datagrams.get() + i * MAX_DATAGRAM, MAX_DATAGRAM};
            messages[i].msg_hdr = msghdr{};
            messages[i].msg_hdr.msg_name = &from[i].storage;
            messages[i].msg_hdr.msg_namelen = sizeof from[i].storage;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int got = recvmmsg(socket, messages, RECEIVE_BATCH, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            receive_errors(socket);  // an ICMP error is waiting; datagrams may follow it
            continue;
        }
        for (int i = 0; i < got; ++i) {
            from[i].length = messages[i].msg_hdr.msg_namelen;
            // A datagram that cannot be read for want of memory is dropped, as a lost one is: the
            // request is sent again.
            try {
                take(socket, from[i], static_cast<const unsigned char*>(parts[i].iov_base),
                     messages[i].msg_len);
            } catch (const std::bad_alloc&) {
            }
        }
        if (got < static_cast<int>(RECEIVE_BATCH)) return;  // none left for now
    }
}

// A datagram from `from`: each target at that address and port takes it if it answers its
// request.
void Poller::State::take(int socket, const Address& from, const unsigned char* datagram, size_t n) {
    auto route = routes.find(from.key());
    if (route == routes.end()) return;  // not from any target: dropped
    // Several targets may share an address; each takes only its own request's reply. (Targets
    // leave the routes only outside the engine's reading, so the route stays as it is.) The
    // datagram is read once for the direct targets, and once for the sessions' check of wide
    // values.
    bool read = false, well_formed = false, scanned = false;
    std::vector<bool> wide;
    for (Target* t : route->second) {
        if (t->finished) continue;
        if (t->direct) {
            if (t->request == 0) continue;
            if (!read) {
                read = true;
                well_formed = read_reply(datagram, n, reply);
            }
            if (!well_formed || reply.request_id != t->request) continue;
            // Running out of memory ends the target; the engine goes on.
            try {
                direct_reply(*t);
            } catch (...) {
                try {
                    finish(*t, CODE_ERROR, "out of memory");
                } catch (...) {
                    // Its deadline ends it later, when memory may be there again.
                }
            }
            arm(*t);
            continue;
        }
        if (t->session == nullptr) continue;
        if (!scanned) {
            scanned = true;
            wide = wide_values(datagram, n);
        }
        t->wide = wide;
        t->pending = datagram;
        t->pending_length = n;
        NETSNMP_LARGE_FD_SET(socket, &readable);  // net-snmp clears it as it reads
        snmp_sess_read2(t->session, &readable);
        t->pending = nullptr;
        arm(*t);
    }
}

// A port-unreachable error from the target's own address ends the targets at that address and
// port at once, as no response (any other ICMP error, or one from elsewhere, is left to the
// retries: it may be forged).
void Poller::State::receive_errors(int socket) {
    for (int budget = 1024; budget > 0; --budget) {
        Address to;
        char control[512];
        char byte;
        iovec io{&byte, sizeof byte};
        msghdr message{};
        message.msg_name = &to.storage;
        message.msg_namelen = sizeof to.storage;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(socket, &message, MSG_ERRQUEUE) < 0) return;
        to.length = message.msg_namelen;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
            bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
            if (!v4 && !v6) continue;
            sock_extended_err error;
            memcpy(&error, CMSG_DATA(c), sizeof error);
            bool unreachable = v4 ? error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_type == 3 &&
                                        error.ee_code == 3
                                  : error.ee_origin == SO_EE_ORIGIN_ICMP6 && error.ee_type == 1 &&
                                        error.ee_code == 4;
            if (!unreachable) continue;
            // The offender's address follows the error; it must be the target's own.
            const auto* offender =
                reinterpret_cast<const sockaddr*>(CMSG_DATA(c) + sizeof(sock_extended_err));
            bool same = false;
            if (v4 && offender->sa_family == AF_INET && to.storage.ss_family == AF_INET) {
                same = memcmp(&reinterpret_cast<const sockaddr_in*>(offender)->sin_addr,
                              &reinterpret_cast<const sockaddr_in*>(&to.storage)->sin_addr,
                              sizeof(in_addr)) == 0;
            } else if (v6 && offender->sa_family == AF_INET6 && to.storage.ss_family == AF_INET6) {
                same = memcmp(&reinterpret_cast<const sockaddr_in6*>(offender)->sin6_addr,
                              &reinterpret_cast<const sockaddr_in6*>(&to.storage)->sin6_addr,
                              sizeof(in6_addr)) == 0;
            }
            if (!same) continue;
            auto route = routes.find(to.key());
            if (route == routes.end()) continue;
            for (Target* t : route->second)
                if (!t->finished && t->request != 0)
                    finish(*t, CODE_NO_RESPONSE, "no response: the port is closed");
        }
    }
}

OxdSettingResult Poller::State::report_of(const Target& t) const {
    OxdSettingResult entry{t.spec.position, nullptr};
    IOxdSettingResultList* list = oxd_create_setting_result_list();
    IOxdPropertyList* outcome = oxd_create_property_list();
    IOxdGetPropertyResultList* read = oxd_create_get_property_result_list();
    IOxdSetPropertyResultList* sets = oxd_create_set_property_result_list();
    auto drop = [&] {
        if (list != nullptr) list->destroy();
        if (outcome != nullptr) outcome->destroy();
        if (read != nullptr) read->destroy();
        if (sets != nullptr) sets->destroy();
        return entry;
    };
    if (list == nullptr || outcome == nullptr || read == nullptr || sets == nullptr) return drop();
    // The report's texts and the tables' list are made here too: running out of memory for them
    // leaves no report, and nothing of it behind.
    bool ok = false;
    try {
        auto number = [&](uint32_t id, int64_t value) {
            OxdProperty p{id, PROPERTY_TYPE_NUMBER, 0, static_cast<uintptr_t>(value)};
            return outcome->add_tail(&p) == OXD_OK;
        };
        OxdProperty error{OUTCOME_ERROR, OXD_PROPERTY_TYPE_STRING,
                          static_cast<uint32_t>(t.error.size()),
                          reinterpret_cast<uintptr_t>(t.error.data())};
        ok = number(OUTCOME_CODE, t.code) && outcome->add_tail(&error) == OXD_OK;
        ok = ok && number(OUTCOME_STARTED, t.started_wall) &&
             number(OUTCOME_MILLISECONDS, t.started != 0 ? now_ms() - t.started : 0);
        for (const Property* p : scalars) {
            auto found = t.scalars.find(p->id);
            Cell cell = found != t.scalars.end() ? found->second : Cell{};
            ok = ok && add_result(read, p->id, cell.status, cell.text) == OXD_OK;
        }
        // A table is reported only when its walk ended whole; otherwise it is named incomplete.
        std::vector<Table> tables;
        for (const Property* p : columns) {
            bool seen = false;
            for (Table table : tables) seen = seen || table == p->table;
            if (!seen) tables.push_back(p->table);
        }
        for (Table table : tables) {
            bool whole = true;
            for (const Column& c : t.columns)
                if (c.property->table == table && !c.done) whole = false;
            if (t.columns.empty()) whole = false;
            for (Table c : t.cut) whole = whole && c != table;
            if (!whole) {
                ok = ok && number(OUTCOME_INCOMPLETE, static_cast<int64_t>(table));
                continue;
            }
            for (const TableRows& rows : t.rows) {
                if (rows.table != table) continue;
                for (const TableRow& row : rows.rows) {
                    ok = ok && add_result(read, row_id_of(table), 0, dotted(row.index)) == OXD_OK;
                    for (const auto& cell : row.cells)
                        ok = ok && add_result(read, cell.first, 0, cell.second) == OXD_OK;
                }
            }
        }
        for (const OxdSetPropertyResult& s : t.sets) ok = ok && sets->add_tail(&s) == OXD_OK;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) return drop();
    // Each list, once its part is added, ends with the target's list; one not added yet ends here.
    OxdSettingResult part{PART_OUTCOME, outcome};
    if (list->add_tail(&part) != OXD_OK) return drop();
    outcome = nullptr;
    part = {PART_READ, read};
    if (list->add_tail(&part) != OXD_OK) return drop();
    read = nullptr;
    part = {PART_SET, sets};
    if (list->add_tail(&part) != OXD_OK) return drop();
    entry.nested_list = list;
    return entry;
}

// Closes the sessions of finished targets (outside net-snmp's calls) and gives their reports.
size_t Poller::State::deliver() {
    size_t count = 0;
    while (!ended.empty()) {
        std::vector<Target*> batch;
        batch.swap(ended);
        for (Target* t : batch) {
            if (!t->key.empty()) {
                auto route = routes.find(t->key);
                if (route != routes.end()) {
                    auto& list = route->second;
                    for (size_t i = 0; i < list.size(); ++i)
                        if (list[i] == t) {
                            list.erase(list.begin() + static_cast<long>(i));
                            break;
                        }
                    if (list.empty()) routes.erase(route);
                }
                t->key.clear();
            }
            if (t->session != nullptr) {
                snmp_sess_close(t->session);
                t->session = nullptr;
            }
            ++count;
            OxdSettingResult report = report_of(*t);
            ReportDone done = std::move(t->done_callback);
            targets.erase(t->id);  // t ends here
            if (done)
                done(report);
            else
                end_report(report);
        }
    }
    return count;
}

void Poller::State::resolver_timer() {
    if (resolver != nullptr) ares_process_fd(resolver, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

Poller::Poller(const PollPlan& plan) : state_(new State) {
    State& s = *state_;
    s.plan = plan;
    s.templates.resize(plan.profiles.size());
    if (plan.asked != nullptr) {
        OxdIteratorPtr it(plan.asked->create_iterator(nullptr));
        if (!it) throw std::bad_alloc();  // else nothing would be asked
        for (OxdPropertyId* id = plan.asked->get_item(it.get()); id != nullptr;
             id = plan.asked->get_item(plan.asked->next_item(it.get()))) {
            const Property* p = find_property(id->id);
            if (p == nullptr) continue;
            (p->table == Table::none ? s.scalars : s.columns).push_back(p);
        }
    }
    s.epoll = epoll_create1(EPOLL_CLOEXEC);
    s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s.socket4 = open_socket(AF_INET, plan.parallel);
    s.socket6 = open_socket(AF_INET6, plan.parallel);  // none where the system has no IPv6
    if (s.epoll < 0 || s.wake < 0 || s.socket4 < 0) {
        s.why = std::string("cannot make the engine's sockets: ") + strerror(errno);
        return;
    }
    int top = s.socket4 > s.socket6 ? s.socket4 : s.socket6;
    netsnmp_large_fd_set_init(&s.readable, top + 1);
    netsnmp_large_fd_set_init(&s.scratch, top + 1);
    s.sets_made = true;
    NETSNMP_LARGE_FD_SET(s.socket4, &s.readable);
    if (s.socket6 >= 0) NETSNMP_LARGE_FD_SET(s.socket6, &s.readable);
    // A descriptor the engine cannot wait on would leave every reply to it unheard.
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = TAG_SOCKET4;
    bool watched = epoll_ctl(s.epoll, EPOLL_CTL_ADD, s.socket4, &e) == 0;
    if (watched && s.socket6 >= 0) {
        e.data.u64 = TAG_SOCKET6;
        watched = epoll_ctl(s.epoll, EPOLL_CTL_ADD, s.socket6, &e) == 0;
    }
    e.data.u64 = TAG_WAKE;
    if (!watched || epoll_ctl(s.epoll, EPOLL_CTL_ADD, s.wake, &e) != 0) {
        s.why = std::string("cannot make the engine's sockets: ") + strerror(errno);
        return;
    }
    s.ok = true;
}

Poller::~Poller() {
    State& s = *state_;
    try {
        stop_all("ended", SET_NOT_SENT);
    } catch (...) {
        // A target that cannot end for want of memory goes unreported, its session left open.
    }
    if (s.resolver != nullptr) {
        ares_destroy(s.resolver);
        ares_library_cleanup();
    }
    if (s.sets_made) {
        netsnmp_large_fd_set_cleanup(&s.readable);
        netsnmp_large_fd_set_cleanup(&s.scratch);
    }
    for (SessionTemplate& t : s.templates) {
        // The keys were derived from passwords: they go before the memory does.
        volatile unsigned char* auth = t.session.securityAuthKey;
        for (size_t i = 0; i < sizeof t.session.securityAuthKey; ++i) auth[i] = 0;
        volatile unsigned char* priv = t.session.securityPrivKey;
        for (size_t i = 0; i < sizeof t.session.securityPrivKey; ++i) priv[i] = 0;
    }
    for (int fd : {s.epoll, s.wake, s.socket4, s.socket6})
        if (fd >= 0) close(fd);
}

bool Poller::ok() const {
    return state_->ok;
}

const std::string& Poller::why() const {
    return state_->why;
}

size_t Poller::active() const {
    return state_->targets.size();
}

Target& Poller::State::add_target(const TargetSpec& spec, ReportDone done) {
    auto owned = std::make_unique<Target>();
    Target& t = *owned;
    t.engine = this;
    t.id = next_id++;
    t.spec = spec;
    t.done_callback = std::move(done);
    t.started_wall = wall_ms();
    targets.emplace(t.id, std::move(owned));
    return t;
}

void Poller::start(const TargetSpec& spec, ReportDone done) {
    State& s = *state_;
    Target& t = s.add_target(spec, std::move(done));
    t.started = now_ms();
    double deadline = spec.deadline > 0 ? spec.deadline : s.plan.deadline;
    t.deadline_at = t.started + static_cast<int64_t>(deadline * 1000 + 0.5);
    // Once the target is made, running out of memory ends it and no more: left half-begun, with no
    // timer, it would never end.
    try {
        if (!s.ok) return s.finish(t, CODE_ERROR, s.why);
        if (spec.profile >= s.plan.profiles.size())
            return s.finish(t, CODE_UNUSABLE, "no such profile");
        t.profile = &s.plan.profiles[spec.profile];
        if (!split_target(spec.spec, t.host, t.port))
            return s.finish(t, CODE_ERROR, "not a target");
        std::string why;
        if (numeric_address(t.host, t.port, t.address, why)) {
            s.open_session(t);
        } else if (!why.empty()) {
            return s.finish(t, CODE_ERROR, why);
        } else {
            s.resolve(t);
        }
        s.arm(t);
    } catch (const std::bad_alloc&) {
        s.finish(t, CODE_ERROR, "out of memory");
    }
}

void Poller::State::run_posted() {
    uint64_t n = 0;
    while (read(wake, &n, sizeof n) > 0) {
    }
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(posted_lock);
        tasks.swap(posted);
    }
    // A task that runs out of memory is lost (a probe's waiter has its own bound); the tasks
    // after it still run.
    for (auto& task : tasks) {
        try {
            task();
        } catch (const std::bad_alloc&) {
        }
    }
}

namespace {

// Sleeps out `bound`, from 1 ms to 100 ms (100 ms where there is none), with `mask` as the signal
// mask: false when a signal came. Where even an empty ppoll is refused, the mask is set by hand
// around a plain sleep, so that a signal still ends it and the caller never spins.
bool pause_within(const timespec* bound, const sigset_t* mask) {
    timespec nap{0, 100000000L};
    if (bound != nullptr && bound->tv_sec == 0 && bound->tv_nsec < nap.tv_nsec)
        nap.tv_nsec = bound->tv_nsec > 1000000L ? bound->tv_nsec : 1000000L;
    if (ppoll(nullptr, 0, &nap, mask) >= 0) return true;
    if (errno == EINTR) return false;
    sigset_t old;
    bool masked = mask != nullptr && pthread_sigmask(SIG_SETMASK, mask, &old) == 0;
    int slept = nanosleep(&nap, nullptr);
    int error = errno;
    if (masked) pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return !(slept < 0 && error == EINTR);
}

}  // namespace

// An engine whose epoll set failed still runs what is posted to it (a probe's targets then end at
// once, told why) and waits, on the wake-up alone, as long as it was asked to: it never spins. A
// wake-up gone bad too (POLLNVAL, POLLERR at once), or a ppoll refused (ENOMEM), leaves the wait
// a pause of at most 100 ms after which what is posted runs.
bool Poller::State::wait_without_epoll(int wait, const sigset_t* mask) {
    pollfd woken{wake, POLLIN, 0};
    timespec limit{wait / 1000, (wait % 1000) * 1000000L};
    const timespec* bound = wait < 0 ? nullptr : &limit;
    int count = ppoll(&woken, 1, bound, mask);
    if (count < 0 && errno == EINTR) return false;
    if (count != 0) {
        if ((count < 0 || !(woken.revents & POLLIN)) && !pause_within(bound, mask)) return false;
        run_posted();
    }
    deliver();
    return true;
}

bool Poller::run_once(int wait_ms, const sigset_t* mask) {
    State& s = *state_;
    s.end_unheard_lookups();
    // Reports of targets that ended outside a wait are given first, without waiting.
    if (s.deliver() > 0) return true;
    // The next timer: the earliest target's, or the resolver's.
    int64_t now = now_ms();
    int wait = wait_ms;
    while (!s.timers.empty()) {
        auto top = s.timers.top();
        auto found = s.targets.find(top.second);
        if (found == s.targets.end() || found->second->finished) {
            s.timers.pop();
            continue;
        }
        int64_t delay = top.first - now;
        if (delay < 0) delay = 0;
        if (wait < 0 || delay < wait) wait = static_cast<int>(delay);
        break;
    }
    if (s.resolver != nullptr) {
        timeval tv{0, 0};
        if (ares_timeout(s.resolver, nullptr, &tv) != nullptr) {
            int delay = static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
            if (wait < 0 || delay < wait) wait = delay;
        }
    }
    if (!s.ended.empty()) wait = 0;
    epoll_event events[64];
    if (!s.ok) return s.wait_without_epoll(wait, mask);
    int count = epoll_pwait(s.epoll, events, 64, wait, mask);
    if (count < 0) {
        int error = errno;
        if (error == EINTR) return false;
        // The set cannot be waited on: no reply or timer would ever be heard again, so the
        // targets in flight end now, told why, and every later one as it starts.
        s.ok = false;
        s.why = std::string("cannot wait for the engine's sockets: ") + strerror(error);
        stop_all(s.why, SET_NOT_SENT);
        return true;
    }
    for (int i = 0; i < count; ++i) {
        uint64_t tag = events[i].data.u64;
        if (tag == TAG_SOCKET4 || tag == TAG_SOCKET6) {
            int socket = tag == TAG_SOCKET4 ? s.socket4 : s.socket6;
            if (events[i].events & EPOLLERR) s.receive_errors(socket);
            s.receive(socket);
        } else if (tag == TAG_WAKE) {
            s.run_posted();
        } else if (s.resolver != nullptr) {
            auto fd = static_cast<ares_socket_t>(tag);
            uint32_t what = events[i].events;
            ares_process_fd(s.resolver,
                            (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) ? fd : ARES_SOCKET_BAD,
                            (what & EPOLLOUT) ? fd : ARES_SOCKET_BAD);
        }
    }
    s.resolver_timer();
    s.end_unheard_lookups();
    // Timers that are due: a session's retry or timeout, or a target's deadline.
    now = now_ms();
    while (!s.timers.empty() && s.timers.top().first <= now) {
        uint64_t id = s.timers.top().second;
        s.timers.pop();
        auto found = s.targets.find(id);
        if (found == s.targets.end() || found->second->finished) continue;
        Target& t = *found->second;
        if (now >= t.deadline_at) {
            double seconds = static_cast<double>(t.deadline_at - t.started) / 1000;
            char text[64];
            snprintf(text, sizeof text, "deadline of %g s passed", seconds);
            // A name still being looked up says so: the agent was never asked.
            if (t.phase == Phase::resolve)
                s.finish(t, CODE_ERROR, text + (" while resolving " + t.host));
            else
                s.finish(t, CODE_ERROR, text);
            continue;
        }
        if (t.direct && t.retry_at >= 0 && now >= t.retry_at) {
            s.direct_timeout(t);
            s.arm(t);
        } else if (t.session != nullptr && t.snmp_due >= 0 && now >= t.snmp_due) {
            snmp_sess_timeout(t.session);
            s.arm(t);
        }
    }
    s.deliver();
    return true;
}

void Poller::skip(const TargetSpec& spec, ReportDone done, const std::string& error,
                  uint32_t set_code) {
    State& s = *state_;
    s.finish(s.add_target(spec, std::move(done)), CODE_ERROR, error, set_code);
    s.deliver();
}

void Poller::stop_all(const std::string& error, uint32_t set_code) {
    State& s = *state_;
    for (auto& entry : s.targets) {
        Target& t = *entry.second;
        if (t.finished) continue;
        // What it had read is not reported: an interrupted target reports only the reason.
        t.scalars.clear();
        t.rows.clear();
        t.columns.clear();
        t.code = CODE_OK;
        s.finish(t, CODE_ERROR, error, set_code);
    }
    s.deliver();
}

void Poller::post(std::function<void()> task) {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.posted_lock);
        s.posted.push_back(std::move(task));
    }
    uint64_t one = 1;
    ssize_t n = write(s.wake, &one, sizeof one);
    (void)n;
}

void raise_descriptor_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void init_netsnmp(const char* program) {
    setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    init_snmp(program);
}

namespace {

volatile sig_atomic_t* stop_flag = nullptr;  // a handler can reach nothing else

void on_stop_signal(int number) {
    if (stop_flag != nullptr) *stop_flag = number;
}

}  // namespace

void catch_stop_signals(volatile sig_atomic_t* signalled) {
    stop_flag = signalled;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

namespace {

// Polls `targets` in order, at most plan.parallel at once. `make(report, item)` takes each report
// as its target ends, in any order; the item waits for its turn and goes to `emit(item)` in the
// targets' order, then to `drop(item)` (also when it never goes out).
template <class Item, class Make, class Emit, class Drop>
int32_t run_fleet(const std::vector<TargetSpec>& targets, const PollPlan& plan, Make make,
                  Emit emit, Drop drop, volatile sig_atomic_t* signalled, std::string& why,
                  const std::function<bool()>& written) {
    // Set once the run is over, however it ends: a report that comes after it (from the engine's
    // own end, when an exception left the run) is let go, for the items are gone by then.
    bool over = false;
    Poller engine(plan);
    if (!engine.ok()) {
        why = engine.why();
        return CODE_ERROR;
    }
    // Items wait here for their turn; targets start no further ahead of the first unreported one
    // than this, so that memory is bounded by the parallel, not by the fleet.
    const size_t window = static_cast<size_t>(plan.parallel) * 4 + 64;
    std::map<uint32_t, Item> ready;
    size_t next = 0, reported = 0;
    bool sink_failed = false;
    auto flush = [&] {
        bool any = false;
        while (!sink_failed && reported < targets.size()) {
            auto found = ready.find(targets[reported].position);
            if (found == ready.end()) break;
            if (!emit(found->second)) sink_failed = true;
            drop(found->second);
            ready.erase(found);
            ++reported;
            any = true;
        }
        if (any && !sink_failed && written && !written()) sink_failed = true;
    };
    auto done = [&](const OxdSettingResult& r) {
        if (over) return end_report(r);
        Item* item;
        try {
            item = &ready[r.param];
        } catch (...) {
            end_report(r);
            throw;
        }
        make(r, *item);
    };
    // Targets still in flight end here, and their reports go, before the items: also when an
    // exception leaves the run. The items, and any not written, end unwritten.
    struct End {
        bool& over;
        Poller& engine;
        std::map<uint32_t, Item>& ready;
        Drop& drop;
        ~End() {
            over = true;
            try {
                engine.stop_all("output failed", SET_NOT_SENT);
            } catch (...) {
                // Those it could not end now end with the engine.
            }
            for (auto& entry : ready) drop(entry.second);
        }
    } end{over, engine, ready, drop};
    // SIGINT and SIGTERM, blocked by the caller, are let in only while the engine waits.
    sigset_t wait_mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);
    int32_t code = CODE_OK;
    while (reported < targets.size() && !sink_failed) {
        while (static_cast<int>(engine.active()) < plan.parallel && next < targets.size() &&
               next - reported < window && (signalled == nullptr || *signalled == 0)) {
            engine.start(targets[next], done);
            ++next;
        }
        flush();
        if (reported >= targets.size() || sink_failed) break;
        if (signalled != nullptr && *signalled != 0) {
            code = *signalled == SIGTERM ? CODE_TERMINATED : CODE_INTERRUPTED;
            engine.stop_all("interrupted", SET_INTERRUPTED);
            flush();
            // The targets not yet started are reported as interrupted too, in order, one by one.
            for (; next < targets.size() && !sink_failed; ++next) {
                engine.skip(targets[next], done, "interrupted", SET_INTERRUPTED);
                flush();
            }
            break;
        }
        engine.run_once(-1, signalled != nullptr ? &wait_mask : nullptr);
    }
    if (sink_failed) {
        if (why.empty()) why = "cannot write the output";
        return CODE_ERROR;
    }
    // An engine that failed on the way has reported its targets so; the run says why, too.
    if (code == CODE_OK && !engine.ok()) {
        why = engine.why();
        return CODE_ERROR;
    }
    return code;
}

}  // namespace

int32_t poll_fleet(const std::vector<TargetSpec>& targets, const PollPlan& plan,
                   const std::function<bool(const OxdSettingResult&)>& sink,
                   volatile sig_atomic_t* signalled, std::string& why,
                   const std::function<bool()>& written) {
    auto make = [](const OxdSettingResult& r, OxdSettingResult& item) { item = r; };
    auto emit = [&](const OxdSettingResult& r) {
        if (r.nested_list == nullptr) {
            why = "out of memory for a target's report";
            return false;
        }
        return sink(r);
    };
    auto drop = [](const OxdSettingResult& r) { end_report(r); };
    return run_fleet<OxdSettingResult>(targets, plan, make, emit, drop, signalled, why, written);
}

int32_t poll_fleet_rendered(const std::vector<TargetSpec>& targets, const PollPlan& plan,
                            const std::function<void(const OxdSettingResult&, Rendered&)>& render,
                            const std::function<bool(const Rendered&)>& emit,
                            volatile sig_atomic_t* signalled, std::string& why,
                            const std::function<bool()>& written) {
    auto make = [&](const OxdSettingResult& r, Rendered& item) {
        item.made = false;
        if (r.nested_list != nullptr) {
            // Out of memory while rendering leaves the item unmade; the run stops at its turn.
            try {
                render(r, item);
                item.made = true;
            } catch (const std::bad_alloc&) {
                item.text.clear();
                item.text.shrink_to_fit();
            }
            static_cast<IOxdSettingResultList*>(r.nested_list)->destroy();
        }
    };
    auto out = [&](const Rendered& item) {
        if (!item.made) {
            why = "out of memory for a target's report";
            return false;
        }
        return emit(item);
    };
    auto drop = [](Rendered&) {};
    return run_fleet<Rendered>(targets, plan, make, out, drop, signalled, why, written);
}

}  // namespace oxd_module
