// Reads a fleet of printers: per target an optional engine discovery (USM), the writes asked for,
// one GET of the scalars and GETBULK walks of the tables, each variable matched to what was asked
// by its OID and everything else in a reply ignored.
#include "poller.h"

#include <errno.h>
#include <string.h>
#include <sys/select.h>

#include <map>
#include <memory>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "credentials.h"
#include "printer_mib.h"
#include "report.h"

namespace oxd_module {

namespace {

// Bounds that keep a hostile or broken agent from holding a target for ever.
constexpr size_t MAX_ROWS_PER_TABLE = 1024;
constexpr int MAX_REQUESTS_PER_TARGET = 512;
constexpr long FIRST_REPETITIONS = 8;

// usmStats counters (RFC 3414) whose reports answer a request that failed, by the last
// sub-identifier but one.
const oid USM_STATS[] = {1, 3, 6, 1, 6, 3, 15, 1, 1};
constexpr int USM_UNSUPPORTED_SEC_LEVELS = 1, USM_NOT_IN_TIME_WINDOWS = 2,
              USM_UNKNOWN_USER_NAMES = 3, USM_UNKNOWN_ENGINE_IDS = 4, USM_WRONG_DIGESTS = 5,
              USM_DECRYPTION_ERRORS = 6;

using Oid = std::vector<uint32_t>;

bool has_prefix(const oid* name, size_t length, const Oid& prefix) {
    if (length < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (name[i] != prefix[i]) return false;
    return true;
}

bool same_oid(const oid* name, size_t length, const Oid& other) {
    return length == other.size() && has_prefix(name, length, other);
}

Oid to_oid(const oid* name, size_t length) {
    return Oid(name, name + length);
}

std::string dotted(const Oid& o, size_t from) {
    std::string text;
    for (size_t i = from; i < o.size(); ++i) {
        if (i != from) text += '.';
        text += std::to_string(o[i]);
    }
    return text;
}

// A variable of net-snmp's in the decoder's terms; unsigned types are read as 32 bits.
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
            if (v->val.objid != nullptr) {
                static_assert(sizeof(oid) >= sizeof(uint32_t), "oid holds a sub-identifier");
                out.oid_length = v->val_len / sizeof(oid);
            }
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

// The decoder takes sub-identifiers as 32-bit words; net-snmp's may be wider.
bool value_of(const Property& p, const netsnmp_variable_list* v, std::string& text,
              int32_t& status) {
    Variable var = variable_of(v);
    std::vector<uint32_t> words;
    if (v->type == ASN_OBJECT_ID && v->val.objid != nullptr) {
        words.assign(v->val.objid, v->val.objid + var.oid_length);
        var.oid_value = words.data();
    }
    return value_text(p, var, text, status);
}

struct Column {
    const Property* property;
    Oid last;  // the last OID walked; the column's own at first
    bool done = false;
};

struct Cell {
    int32_t status = STATUS_MISSING;
    std::string text;
};

enum class Phase { discover, write, read, walk, done };

struct Target {
    size_t position;
    std::string spec, peer;
    netsnmp_session* session = nullptr;
    SessionStorage storage;
    Phase phase = Phase::read;
    size_t next_set = 0;
    int requests = 0;
    long repetitions = FIRST_REPETITIONS;
    int time_resends = 0;
    int request = 0;  // the id of the request in flight, 0 for none
    bool sending = false;
    int failed_in_send = 0;
    int32_t code = CODE_OK;
    std::string error;
    std::map<uint32_t, Cell> scalars;
    std::vector<Column> columns;
    std::vector<size_t> walked;  // the columns of the walk's request in flight, in its order
    std::map<Table, std::map<Oid, std::map<uint32_t, std::string>>> rows;
    std::vector<OxdSetPropertyResult> sets;
};

struct Fleet {
    const PollPlan* plan;
    std::vector<const Property*> scalars;  // asked, in order
    std::vector<const Property*> columns;
    std::vector<std::unique_ptr<Target>> active;  // the targets being polled
};

int on_reply(int operation, netsnmp_session* session, int request, netsnmp_pdu* pdu, void* magic);

void finish(Target& t, int32_t code, const std::string& error) {
    if (t.code == CODE_OK) {
        t.code = code;
        t.error = error;
    }
    t.phase = Phase::done;
}

// Sends `pdu` for `t`; on failure the pdu is freed and the target ends with an error.
bool send(Target& t, Fleet& fleet, netsnmp_pdu* pdu) {
    if (pdu == nullptr) {
        finish(t, CODE_ERROR, "out of memory");
        return false;
    }
    if (++t.requests > MAX_REQUESTS_PER_TARGET) {
        snmp_free_pdu(pdu);
        finish(t, CODE_ERROR, "too many requests: the agent's tables do not end");
        return false;
    }
    // net-snmp may report a failure it already knows of within the send itself; the callback
    // only notes it then, and it ends the target here.
    t.sending = true;
    t.failed_in_send = 0;
    t.request = snmp_async_send(t.session, pdu, on_reply, &fleet);
    t.sending = false;
    if (t.request == 0) snmp_free_pdu(pdu);
    if (t.failed_in_send != 0 || t.request == 0) {
        int failure = t.failed_in_send;
        t.request = 0;
        finish(t, failure == NETSNMP_CALLBACK_OP_TIMED_OUT ? CODE_NO_RESPONSE : CODE_ERROR,
               failure == NETSNMP_CALLBACK_OP_TIMED_OUT
                   ? "no response"
                   : std::string("cannot send: ") + snmp_api_errstring(snmp_errno));
        return false;
    }
    return true;
}

// The request that a target's phase asks for next, sent; a target with nothing left ends.
void advance(Target& t, Fleet& fleet) {
    const PollPlan& plan = *fleet.plan;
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
            usm_add_user(empty);
        }
        netsnmp_pdu* probe = snmp_pdu_create(SNMP_MSG_GET);
        if (probe != nullptr) {
            probe->version = SNMP_VERSION_3;
            probe->securityName = strdup("");
            probe->securityNameLen = 0;
            probe->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
            probe->securityModel = SNMP_SEC_MODEL_USM;
        }
        send(t, fleet, probe);
        return;
    }
    if (t.phase == Phase::write) {
        if (t.next_set >= plan.sets.size()) {
            t.phase = Phase::read;
        } else {
            const auto& set = plan.sets[t.next_set];
            const Property* p = find_property(set.first);
            netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
            if (pdu != nullptr && !plan.usm) {
                const char* write = plan.setting->get_write_community();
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
            send(t, fleet, pdu);
            return;
        }
    }
    if (t.phase == Phase::read) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        for (const Property* p : fleet.scalars) {
            if (pdu == nullptr) break;
            std::vector<oid> name(p->oid.begin(), p->oid.end());
            snmp_add_null_var(pdu, name.data(), name.size());
        }
        send(t, fleet, pdu);
        return;
    }
    if (t.phase == Phase::walk) {
        netsnmp_pdu* pdu = nullptr;
        t.walked.clear();
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const Column& c = t.columns[i];
            if (c.done) continue;
            t.walked.push_back(i);
            if (pdu == nullptr) {
                pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
                if (pdu == nullptr) return finish(t, CODE_ERROR, "out of memory");
                pdu->non_repeaters = 0;
                pdu->max_repetitions = t.repetitions;
            }
            std::vector<oid> name(c.last.begin(), c.last.end());
            snmp_add_null_var(pdu, name.data(), name.size());
        }
        if (pdu == nullptr) {
            t.phase = Phase::done;
            return;
        }
        send(t, fleet, pdu);
    }
}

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

void take_scalars(Target& t, const Fleet& fleet, const netsnmp_pdu* pdu) {
    for (const netsnmp_variable_list* v = pdu->variables; v != nullptr; v = v->next_variable) {
        for (const Property* p : fleet.scalars) {
            if (!same_oid(v->name, v->name_length, p->oid)) continue;
            Cell& cell = t.scalars[p->id];
            if (cell.status != STATUS_MISSING) break;  // the first answer for an OID counts
            std::string text;
            int32_t status = 0;
            if (value_of(*p, v, text, status)) cell.text = text;
            cell.status = status;
            break;
        }
    }
}

// Takes every variable of a walk's reply that lies in a column (the first value for a cell
// counts), and marks done the columns that the reply did not take further or showed the end of.
void take_rows(Target& t, const netsnmp_pdu* pdu) {
    std::vector<bool> advanced(t.columns.size(), false);
    for (const netsnmp_variable_list* v = pdu->variables; v != nullptr; v = v->next_variable) {
        if (v->type == SNMP_ENDOFMIBVIEW) continue;
        for (size_t i = 0; i < t.columns.size(); ++i) {
            Column& c = t.columns[i];
            const Oid& column_oid = c.property->oid;
            if (c.done || v->name_length <= column_oid.size() ||
                !has_prefix(v->name, v->name_length, column_oid))
                continue;
            Oid name = to_oid(v->name, v->name_length);
            auto& rows = t.rows[c.property->table];
            Oid index(name.begin() + static_cast<long>(column_oid.size()), name.end());
            if (rows.count(index) == 0 && rows.size() >= MAX_ROWS_PER_TABLE) {
                c.done = true;
                break;
            }
            std::string text;
            int32_t status = 0;
            auto& cells = rows[index];
            if (value_of(*c.property, v, text, status) && cells.count(c.property->id) == 0)
                cells[c.property->id] = text;
            // Only an OID past what the column has walked takes the walk further, so that a
            // reply going backwards or round in circles ends it.
            if (c.last < name) {
                c.last = name;
                advanced[i] = true;
            }
            break;
        }
    }
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (!advanced[i]) t.columns[i].done = true;
    // A reply in the usual order also tells where each column ends: the variable in its place
    // that lies outside it. Position only ends a walk early; it never names a value.
    size_t place = 0;
    for (const netsnmp_variable_list* v = pdu->variables; v != nullptr && !t.walked.empty();
         v = v->next_variable, ++place) {
        Column& c = t.columns[t.walked[place % t.walked.size()]];
        if (v->type == SNMP_ENDOFMIBVIEW || v->name_length <= c.property->oid.size() ||
            !has_prefix(v->name, v->name_length, c.property->oid))
            c.done = true;
    }
}

Target* target_of(Fleet& fleet, netsnmp_session* session);

int on_reply(int operation, netsnmp_session* session, int request, netsnmp_pdu* pdu, void* magic) {
    Fleet& fleet = *static_cast<Fleet*>(magic);
    Target* found = target_of(fleet, session);
    bool report = pdu != nullptr && pdu->command == SNMP_MSG_REPORT &&
                  (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE ||
                   operation == NETSNMP_CALLBACK_OP_SEC_ERROR);
    // net-snmp may call more than once for one request (a report comes as a security error and
    // as a message): only the first call for the target's current request counts. A report that
    // could not be authenticated comes with no request id; it answers the request in flight.
    if (found == nullptr || found->phase == Phase::done) return 1;
    if (operation == NETSNMP_CALLBACK_OP_RESEND) return 1;  // only news of a retry
    if (found->sending) {
        if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) found->failed_in_send = operation;
        return 1;
    }
    if (found->request == 0) return 1;
    if (request != found->request && !(report && request == 0)) return 1;
    Target& t = *found;
    t.request = 0;
    const PollPlan& plan = *fleet.plan;
    if (!report && (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr)) {
        if (t.phase == Phase::write) {
            for (size_t i = t.next_set; i < plan.sets.size(); ++i)
                t.sets.push_back(
                    {plan.sets[i].first, i == t.next_set ? SET_NO_RESPONSE : SET_NOT_SENT});
            t.next_set = plan.sets.size();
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
            advance(t, fleet);
            return 1;
        }
        if (which == USM_NOT_IN_TIME_WINDOWS && t.time_resends++ == 0) {
            // The report has told the engine's time; the same request goes again.
            advance(t, fleet);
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
        advance(t, fleet);
        return 1;
    }
    if (pdu->errstat == SNMP_ERR_TOOBIG && t.phase == Phase::walk && t.repetitions > 1) {
        t.repetitions /= 2;
        advance(t, fleet);
        return 1;
    }
    if (pdu->errstat != SNMP_ERR_NOERROR) {
        finish(t, CODE_ERROR,
               std::string("the agent reported ") + snmp_errstring(static_cast<int>(pdu->errstat)));
        return 1;
    }
    if (t.phase == Phase::read) {
        take_scalars(t, fleet, pdu);
        t.phase = Phase::walk;
    } else {
        take_rows(t, pdu);
    }
    advance(t, fleet);
    return 1;
}

Target* target_of(Fleet& fleet, netsnmp_session* session) {
    for (auto& t : fleet.active)
        if (t->session == session) return t.get();
    return nullptr;
}

// Opens a target's session and sends its first request.
void start(Target& t, Fleet& fleet) {
    const PollPlan& plan = *fleet.plan;
    netsnmp_session config;
    snmp_sess_init(&config);
    std::string why;
    if (!configure_session(plan.setting, plan.usm, config, t.storage, why)) {
        return finish(t, CODE_UNUSABLE, "this setting cannot be used: " + why);
    }
    std::vector<char> peer(t.peer.begin(), t.peer.end());
    peer.push_back('\0');
    config.peername = peer.data();
    config.callback = on_reply;
    config.callback_magic = &fleet;
    t.session = snmp_open(&config);
    if (t.session == nullptr) return finish(t, CODE_ERROR, "cannot open a session to the target");
    for (const Property* p : fleet.columns) t.columns.push_back({p, p->oid, false});
    t.phase = plan.usm ? Phase::discover : plan.sets.empty() ? Phase::read : Phase::write;
    advance(t, fleet);
}

// The target's findings as its lists; false when out of memory.
bool report_of(const Target& t, const Fleet& fleet, IOxdSettingResultList* list) {
    IOxdPropertyList* outcome = oxd_create_property_list();
    IOxdGetPropertyResultList* read = oxd_create_get_property_result_list();
    IOxdSetPropertyResultList* sets = oxd_create_set_property_result_list();
    auto drop = [&] {
        if (outcome != nullptr) outcome->destroy();
        if (read != nullptr) read->destroy();
        if (sets != nullptr) sets->destroy();
        return false;
    };
    if (outcome == nullptr || read == nullptr || sets == nullptr) return drop();
    OxdProperty code{OUTCOME_CODE, PROPERTY_TYPE_NUMBER, 0, static_cast<uintptr_t>(t.code)};
    OxdProperty error{OUTCOME_ERROR, OXD_PROPERTY_TYPE_STRING,
                      static_cast<uint32_t>(t.error.size()),
                      reinterpret_cast<uintptr_t>(t.error.data())};
    bool ok = outcome->add_tail(&code) == OXD_OK && outcome->add_tail(&error) == OXD_OK;
    for (const Property* p : fleet.scalars) {
        auto found = t.scalars.find(p->id);
        Cell cell = found != t.scalars.end() ? found->second : Cell{};
        ok = ok && add_result(read, p->id, cell.status, cell.text) == OXD_OK;
    }
    for (const auto& table : t.rows) {
        for (const auto& row : table.second) {
            ok = ok && add_result(read, row_id_of(table.first), 0, dotted(row.first, 0)) == OXD_OK;
            for (const auto& cell : row.second)
                ok = ok && add_result(read, cell.first, 0, cell.second) == OXD_OK;
        }
    }
    for (const OxdSetPropertyResult& s : t.sets) ok = ok && sets->add_tail(&s) == OXD_OK;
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
    return true;
}

}  // namespace

int32_t poll_fleet(const std::vector<std::string>& targets, const PollPlan& plan,
                   IOxdSettingResultList* fleet) {
    Fleet state{&plan, {}, {}, {}};
    // What to read: the asked identifiers that the supported list knows.
    IOxdListIterator* it = plan.asked->create_iterator(nullptr);
    if (it == nullptr) return OXD_E_NO_MEMORY;
    for (OxdPropertyId* id = plan.asked->get_item(it); id != nullptr;
         id = plan.asked->get_item(plan.asked->next_item(it))) {
        const Property* p = find_property(id->id);
        if (p == nullptr) continue;
        (p->table == Table::none ? state.scalars : state.columns).push_back(p);
    }
    plan.asked->destroy_iterator(it);

    std::vector<std::unique_ptr<Target>> all;
    for (size_t i = 0; i < targets.size(); ++i) {
        auto t = std::make_unique<Target>();
        t->position = i;
        t->spec = targets[i];
        peer_name(targets[i], t->peer);
        all.push_back(std::move(t));
    }
    std::vector<std::unique_ptr<Target>>& active = state.active;
    size_t next = 0, reported = 0;
    int32_t rc = OXD_OK;
    std::vector<bool> finished(all.size(), false);
    auto report_ready = [&] {
        // Reports go into the fleet list in the targets' order, as soon as each one's turn comes.
        while (reported < all.size() && finished[reported]) {
            Target& t = *all[reported];
            IOxdSettingResultList* list = oxd_create_setting_result_list();
            OxdSettingResult entry{static_cast<uint32_t>(t.position), list};
            if (list == nullptr || !report_of(t, state, list) ||
                fleet->add_tail(&entry) != OXD_OK) {
                if (list != nullptr) list->destroy();
                rc = OXD_E_NO_MEMORY;
            }
            all[reported].reset();
            ++reported;
        }
    };
    while (true) {
        while (static_cast<int>(active.size()) < plan.parallel && next < all.size()) {
            active.push_back(std::move(all[next]));
            start(*active.back(), state);
            ++next;
        }
        // Sessions of finished targets close outside net-snmp's callbacks.
        for (size_t i = 0; i < active.size();) {
            if (active[i]->phase != Phase::done) {
                ++i;
                continue;
            }
            if (active[i]->session != nullptr) snmp_close(active[i]->session);
            active[i]->session = nullptr;
            size_t position = active[i]->position;
            all[position] = std::move(active[i]);
            finished[position] = true;
            active.erase(active.begin() + static_cast<long>(i));
        }
        report_ready();
        if (active.empty() && next >= all.size()) break;
        if (active.empty()) continue;
        int fds = 0, block = 1;
        fd_set readable;
        FD_ZERO(&readable);
        struct timeval timeout = {0, 0};
        snmp_select_info(&fds, &readable, &timeout, &block);
        int count = select(fds, &readable, nullptr, nullptr, block ? nullptr : &timeout);
        if (count > 0) {
            snmp_read(&readable);
        } else if (count == 0) {
            snmp_timeout();
        } else if (errno != EINTR) {
            for (auto& t : active) finish(*t, CODE_ERROR, "select failed");
        }
    }
    return rc;
}

}  // namespace oxd_module
