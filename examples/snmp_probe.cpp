// A device module's probe: takes an SNMP setting with the printer model's device defaults, reads a
// handful of properties from a real agent through net-snmp, and hands its findings back as a
// get-property-result list.
//
//   oxd_snmp_probe --agent HOST:PORT --v2c [--community NAME]
//   oxd_snmp_probe --agent HOST:PORT --usm [--user NAME] [--level noAuthNoPriv|authNoPriv|authPriv]
//                  [--auth MD5|SHA|SHA-224|SHA-256|SHA-384|SHA-512] [--priv
//                  DES|AES|AES-192|AES-256]
//
// Passwords never go on the command line: OXD_PROBE_AUTH_PASSWORD and OXD_PROBE_PRIV_PASSWORD give
// the live ones, OXD_PROBE_DEFAULT_AUTH_PASSWORD and OXD_PROBE_DEFAULT_PRIV_PASSWORD the device
// defaults, and OXD_PROBE_DEFAULT_COMMUNITY the default community. Whatever the caller leaves out
// is taken from the device defaults through the setting's default operations.
//
// Exit status: 0 read, 1 bad usage or setting, 2 no response, 3 authentication failed, 4 other
// error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <oxmDevCommon.h>

namespace {

using namespace NOxsSnmpPacket;

// The command line as text. An empty string means that the option was left out, and
// `apply_options` then asks for the default; names of levels and protocols are checked there, not
// during parsing.
struct Options {
    std::string agent;
    // False selects SNMPv2c, so that is what runs when neither `--v2c` nor `--usm` is given.
    bool usm = false;
    // Passing `--community ""` ends up the same as leaving the option out, because `apply_options`
    // hands over an empty string in both cases.
    bool have_community = false;
    std::string community, user, level, auth, priv;
};

// What this module reads from a printer, numbered as its properties.
struct Wanted {
    // Must run from 1 upwards without gaps, in table order: `probe` numbers the answers by
    // counting, and `print_results` finds the name at `wanted[id - 1]`.
    uint32_t id;
    const char* name;
    std::vector<oid> oid_value;
};

// Adding a row is enough to read another property. The request is built from this table and the
// room for the texts is sized by it.
const Wanted wanted[] = {
    {1, "sysDescr", {1, 3, 6, 1, 2, 1, 1, 1, 0}},
    {2, "sysName", {1, 3, 6, 1, 2, 1, 1, 5, 0}},
    {3, "sysLocation", {1, 3, 6, 1, 2, 1, 1, 6, 0}},
    {4, "sysUpTime", {1, 3, 6, 1, 2, 1, 1, 3, 0}},
    {5, "hrDeviceDescr.1", {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1}},
    {6, "prtMarkerLifeCount.1.1", {1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 4, 1, 1}},
};

// The value types this module puts into its results: `result_of` writes them and `print_results`
// reads them to decide whether the value is a number or an address.
const int32_t PROPERTY_INTEGER = 1;
const int32_t PROPERTY_STRING = 3;

// Returns 1, the exit status for bad usage, so that `main` can return the call directly.
// `apply_options` uses it only to print and discards the number.
int usage(const char* why) {
    fprintf(stderr,
            "oxd_snmp_probe: %s\nusage: oxd_snmp_probe --agent HOST:PORT (--v2c [--community NAME] "
            "| --usm "
            "[--user NAME] [--level L] [--auth P] [--priv P])\n",
            why);
    return 1;
}

// Reads the options into `o` and returns false for an unknown argument, an option without its
// value or a missing agent. A repeated option overwrites the earlier one, so with both `--v2c` and
// `--usm` the last one counts.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves the loop's own index past it.
        // With `--user` at index 3, the value is read at 4 and the loop goes on at 5. The value is
        // not inspected, so text beginning with "--" is accepted too.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--v2c")
            o.usm = false;
        else if (a == "--usm")
            o.usm = true;
        else if (a == "--agent") {
            if (!value(o.agent)) return false;
        } else if (a == "--community") {
            if (!value(o.community)) return false;
            o.have_community = true;
        } else if (a == "--user") {
            if (!value(o.user)) return false;
        } else if (a == "--level") {
            if (!value(o.level)) return false;
        } else if (a == "--auth") {
            if (!value(o.auth)) return false;
        } else if (a == "--priv") {
            if (!value(o.priv)) return false;
        } else
            return false;
    }
    return !o.agent.empty();
}

// Treats an empty variable like an unset one and returns null for both, so callers need only a
// null check.
const char* env(const char* name) {
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// Finds a name regardless of case and converts its position to the enumerator: "sha-256" is entry
// 4 of `auth_names` and becomes the enumerator with value 4. `count` must not exceed the table's
// length. Without a match `out` keeps its value.
template <typename E>
bool lookup(const std::string& text, const char* const names[], int count, E& out) {
    for (int i = 0; i < count; ++i) {
        if (strcasecmp(text.c_str(), names[i]) == 0) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

// Positions in these three tables stand for enumerator values, both when `lookup` reads an option
// and when `probe` prints the chosen names. Reordering them would silently select another level or
// protocol.
const char* const level_names[] = {"noAuthNoPriv", "authNoPriv", "authPriv"};
const char* const auth_names[] = {"none", "MD5", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
const char* const priv_names[] = {"none", "DES", "AES", "AES-192", "AES-256"};

// The device defaults that this module ships for its printer model. Secrets come from settings of
// the installation (here the environment), never from the code.
void fill_device_defaults(COxcSNMPSetting* d) {
    d->set_timeout_tick(100);  // ticks of 10 ms
    d->set_retry_times(1);
    // The read community always has a default because of this fallback, unlike the passwords
    // below.
    d->set_read_community(env("OXD_PROBE_DEFAULT_COMMUNITY") ? env("OXD_PROBE_DEFAULT_COMMUNITY")
                                                             : "public");
    d->set_security_name("printer-admin");
    d->set_security_level(SECURITY_LEVEL_AUTH_PRIV);
    d->set_auth_protocol(AUTH_PROTOCOL_SHA);
    d->set_priv_protocol(PRIV_PROTOCOL_AES128);
    // `env` passes null when the variable is unset or empty, so there is then no text that could
    // serve as the default password.
    d->set_auth_password(env("OXD_PROBE_DEFAULT_AUTH_PASSWORD"));
    d->set_priv_password(env("OXD_PROBE_DEFAULT_PRIV_PASSWORD"));
}

// Live values from the caller; every item left out takes its default. -7 tells which has none.
bool apply_options(COxdSNMPSetting* s, const Options& o) {
    // Timeout and retries, then the group as far as its defaults go; set_default_all stops at the
    // first item without one, and the per-item calls below say which that is.
    s->set_default_all();
    if (!o.usm) {
        // An empty community string asks the setting for the default.
        int32_t rc = s->set_read_community(o.have_community ? o.community.c_str() : "");
        if (rc != 0) {
            fprintf(stderr, "oxd_snmp_probe: no read community given and no default defined (%d)\n",
                    rc);
            return false;
        }
        return true;
    }
    void* found = nullptr;
    // The user items are set through this interface of the same setting, so `probe` later reads
    // them back from `s`. The view is not released separately.
    if (s->get_interface(OXD_IID_SNMP_USER_SETTING, &found) != 0) return false;
    IOxdSNMPUserSetting* user = static_cast<IOxdSNMPUserSetting*>(found);
    struct Item {
        const char* name;
        bool given;
        int32_t rc;
    };
    // These stay undefined unless the option was given and `lookup` recognised it. The item table
    // below passes them on only for a given option.
    ESecurityLevel level = SECURITY_LEVEL_UNDEFINED;
    EAuthProtocol auth = AUTH_PROTOCOL_UNDEFINED;
    EPrivProtocol priv = PRIV_PROTOCOL_UNDEFINED;
    // All three names are checked before the first item is set below. The comma expression prints
    // the usage and then returns false, which `main` turns into exit status 1.
    if (!o.level.empty() && !lookup(o.level, level_names, 3, level))
        return usage("unknown --level"), false;
    if (!o.auth.empty() && !lookup(o.auth, auth_names, 7, auth))
        return usage("unknown --auth"), false;
    if (!o.priv.empty() && !lookup(o.priv, priv_names, 5, priv))
        return usage("unknown --priv"), false;
    const char* auth_password = env("OXD_PROBE_AUTH_PASSWORD");
    const char* priv_password = env("OXD_PROBE_PRIV_PASSWORD");
    // The setters run while this array is being initialised, in the order written, and each leaves
    // its return code in `rc`. All six are called even if an early one fails, so the loop below
    // can report every problem in one run.
    Item items[] = {
        {"security name", !o.user.empty(),
         !o.user.empty() ? user->set_security_name(o.user.c_str())
                         : user->set_default_security_name()},
        {"security level", !o.level.empty(),
         !o.level.empty() ? user->set_security_level(level) : user->set_default_security_level()},
        {"auth protocol", !o.auth.empty(),
         !o.auth.empty() ? user->set_auth_protocol(auth) : user->set_default_auth_protocol()},
        {"priv protocol", !o.priv.empty(),
         !o.priv.empty() ? user->set_priv_protocol(priv) : user->set_default_priv_protocol()},
        {"auth password", auth_password != nullptr,
         auth_password ? user->set_auth_password(auth_password)
                       : user->set_default_auth_password()},
        {"priv password", priv_password != nullptr,
         priv_password ? user->set_priv_password(priv_password)
                       : user->set_default_priv_password()},
    };
    bool ok = true;
    for (const Item& item : items) {
        // Tested before the general failure case because -7 means that neither a value nor a
        // default exists. Skipping passwords depends on the word "password" in the item's name, so
        // renaming those items would change the behaviour.
        if (item.rc == -7) {
            // Passwords are needed only by the levels that use them; the check below decides.
            if (strstr(item.name, "password") != nullptr) continue;
            fprintf(stderr, "oxd_snmp_probe: no %s given and no default defined\n", item.name);
            ok = false;
        } else if (item.rc != 0) {
            fprintf(stderr, "oxd_snmp_probe: the %s was refused (%d)\n", item.name, item.rc);
            ok = false;
        }
    }
    return ok;
}

// Derives a key from a password for the session's authentication protocol, into a buffer of
// `capacity` bytes.
bool derive_key(const netsnmp_session& session, const char* password, u_char* key, size_t capacity,
                size_t* key_length) {
    *key_length = capacity;
    return generate_Ku(session.securityAuthProto, static_cast<u_int>(session.securityAuthProtoLen),
                       reinterpret_cast<const u_char*>(password), strlen(password), key,
                       key_length) == SNMPERR_SUCCESS;
}

// The stand-in's levels and protocols in net-snmp's terms; false for what net-snmp cannot do.
bool map_usm(const COxdSNMPSetting* s, netsnmp_session& session, std::string& why) {
    ESecurityLevel level = s->get_security_level();
    switch (level) {
        case SECURITY_LEVEL_NO_AUTH_NO_PRIV:
            // This level uses neither protocol nor password, so nothing else has to be set and
            // missing passwords do not matter.
            session.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
            return true;
        case SECURITY_LEVEL_AUTH_NO_PRIV: session.securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV; break;
        case SECURITY_LEVEL_AUTH_PRIV: session.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV; break;
        default: why = "no security level"; return false;
    }
    const char* auth_password = s->get_auth_password();
    // The protocol must be in the session before `derive_key` runs, because the key is derived
    // with the hash that it names.
    switch (s->get_auth_protocol()) {
        case AUTH_PROTOCOL_MD5: session.securityAuthProto = usmHMACMD5AuthProtocol; break;
        case AUTH_PROTOCOL_SHA: session.securityAuthProto = usmHMACSHA1AuthProtocol; break;
        case AUTH_PROTOCOL_SHA224: session.securityAuthProto = usmHMAC128SHA224AuthProtocol; break;
        case AUTH_PROTOCOL_SHA256: session.securityAuthProto = usmHMAC192SHA256AuthProtocol; break;
        case AUTH_PROTOCOL_SHA384: session.securityAuthProto = usmHMAC256SHA384AuthProtocol; break;
        case AUTH_PROTOCOL_SHA512: session.securityAuthProto = usmHMAC384SHA512AuthProtocol; break;
        default: why = "this security level needs an authentication protocol"; return false;
    }
    session.securityAuthProtoLen =
        USM_AUTH_PROTO_MD5_LEN;  // every authentication OID has this length
    // The null check guards `strlen`, as `apply_options` lets a missing password through. Eight
    // characters is also the minimum that `generate_Ku` accepts; testing it here gives a clearer
    // message.
    if (auth_password == nullptr || strlen(auth_password) < 8) {
        why = "this security level needs an authentication password of at least 8 characters";
        return false;
    }
    if (!derive_key(session, auth_password, session.securityAuthKey, sizeof session.securityAuthKey,
                    &session.securityAuthKeyLen)) {
        why = "net-snmp could not derive the authentication key";
        return false;
    }
    // With authNoPriv the work ends here, and a privacy protocol or password in the setting is
    // ignored.
    if (level != SECURITY_LEVEL_AUTH_PRIV) return true;
    const char* priv_password = s->get_priv_password();
    switch (s->get_priv_protocol()) {
        case PRIV_PROTOCOL_DES:
            session.securityPrivProto = usmDESPrivProtocol;
            session.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
            break;
        case PRIV_PROTOCOL_AES128:
            session.securityPrivProto = usmAESPrivProtocol;
            session.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
            break;
#ifdef NETSNMP_DRAFT_BLUMENTHAL_AES_04
        // Compiled only when net-snmp was built with its draft AES support. Otherwise AES-192 and
        // AES-256 fall to the default case and are reported as something net-snmp cannot do.
        case PRIV_PROTOCOL_AES192:
            session.securityPrivProto = usmAES192PrivProtocol;
            session.securityPrivProtoLen = OID_LENGTH(usmAES192PrivProtocol);
            break;
        case PRIV_PROTOCOL_AES256:
            session.securityPrivProto = usmAES256PrivProtocol;
            session.securityPrivProtoLen = OID_LENGTH(usmAES256PrivProtocol);
            break;
#endif
        case PRIV_PROTOCOL_NONE: why = "authPriv needs a privacy protocol"; return false;
        default: why = "net-snmp cannot do this privacy protocol"; return false;
    }
    if (priv_password == nullptr || strlen(priv_password) < 8) {
        why = "authPriv needs a privacy password of at least 8 characters";
        return false;
    }
    // The privacy key is derived with the authentication protocol's hash as well, as USM
    // prescribes, which is why the authentication part must come first.
    if (!derive_key(session, priv_password, session.securityPrivKey, sizeof session.securityPrivKey,
                    &session.securityPrivKeyLen)) {
        why = "net-snmp could not derive the privacy key";
        return false;
    }
    return true;
}

// Converts one variable of the response. Numbers are stored in the property itself; texts are
// appended to `texts` and the property holds the address of the characters, so `texts` must
// outlive the use of the result and must not move its strings.
OxdGetPropertyResult result_of(uint32_t id, const netsnmp_variable_list* v,
                               std::vector<std::string>& texts) {
    OxdGetPropertyResult r{{id, PROPERTY_STRING, 0, 0}, 0};
    switch (v->type) {
        case ASN_OCTET_STR:
            // The octets come with a length and need not end in NUL, so the length is passed on.
            // The string adds the terminator that `print_results` relies on.
            texts.emplace_back(reinterpret_cast<const char*>(v->val.string), v->val_len);
            break;
        case ASN_INTEGER:
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS:
            r.property = {id, PROPERTY_INTEGER, 0, static_cast<uintptr_t>(*v->val.integer)};
            return r;
        case ASN_OBJECT_ID: {
            char buffer[256];
            // `val_len` counts bytes, while the function wants the number of subidentifiers, hence
            // the division.
            snprint_objid(buffer, sizeof buffer, v->val.objid, v->val_len / sizeof(oid));
            texts.emplace_back(buffer);
            break;
        }
        default:
            // noSuchObject, noSuchInstance, endOfMibView: an error status and no value.
            r.status = v->type;
            return r;
    }
    // Reached only by the cases that have just appended a text, so `back()` is the string of this
    // variable.
    r.property.length = static_cast<uint32_t>(texts.back().size());
    r.property.value = reinterpret_cast<uintptr_t>(texts.back().data());
    return r;
}

const char* status_text(int32_t status) {
    switch (status) {
        case 0: return "ok";
        case SNMP_NOSUCHOBJECT: return "noSuchObject";
        case SNMP_NOSUCHINSTANCE: return "noSuchInstance";
        case SNMP_ENDOFMIBVIEW: return "endOfMibView";
        default: return "error";
    }
}

// Prints one line per result. The value is read only if the status is 0; a failed result carries
// no value and shows "-". The iterator belongs to the list and is given back to it at the end.
void print_results(IOxdGetPropertyResultList* list) {
    printf("  %-3s %-24s %-15s %s\n", "id", "property", "status", "value");
    IOxdListIterator* it = list->create_iterator(nullptr);
    for (OxdGetPropertyResult* r = list->get_item(it); r != nullptr;
         r = list->get_item(list->next_item(it))) {
        std::string value = "-";
        if (r->status == 0 && r->property.type == PROPERTY_STRING)
            value = reinterpret_cast<const char*>(r->property.value);
        if (r->status == 0 && r->property.type == PROPERTY_INTEGER)
            value = std::to_string(r->property.value);
        // `id - 1` is used as an index without a check, so the list must hold only ids from the
        // `wanted` table.
        printf("  %-3u %-24s %-15s %s\n", r->property.id, wanted[r->property.id - 1].name,
               status_text(r->status), value.c_str());
    }
    list->destroy_iterator(it);
}

// Sends one GET request for all wanted properties and returns the exit status of the program. The
// setting must already have passed `apply_options`, since the community or security name is used
// here without a null check.
int probe(const Options& o, COxdSNMPSetting* s) {
    netsnmp_session session;
    // Puts defaults into every field, so it has to come before the assignments below.
    snmp_sess_init(&session);
    // The session wants writable `char` pointers, so the strings are copied into vectors. They are
    // declared at function level to stay alive until `snmp_open` has read the session.
    std::vector<char> peer(o.agent.begin(), o.agent.end());
    peer.push_back('\0');
    session.peername = peer.data();
    // The setting counts ticks of 10 ms and net-snmp counts microseconds: the default of 100 ticks
    // becomes 1,000,000, one second. Retries come on top of the first attempt, so the default of 1
    // allows two transmissions.
    session.timeout = static_cast<long>(s->get_timeout_tick()) * 10000;
    session.retries = s->get_retry_times();
    std::vector<char> community, name;
    if (!o.usm) {
        session.version = SNMP_VERSION_2c;
        const char* c = s->get_read_community();
        // Copied without the NUL because the session carries the community's length separately.
        // The security name below is copied with its NUL, but its length leaves the NUL out.
        community.assign(c, c + strlen(c));
        session.community = reinterpret_cast<u_char*>(community.data());
        session.community_len = community.size();
        printf("Probing %s with SNMPv2c, community ********\n", o.agent.c_str());
    } else {
        session.version = SNMP_VERSION_3;
        const char* n = s->get_security_name();
        name.assign(n, n + strlen(n) + 1);
        session.securityName = name.data();
        session.securityNameLen = strlen(n);
        std::string why;
        if (!map_usm(s, session, why)) {
            fprintf(stderr, "oxd_snmp_probe: this USM setting cannot be used: %s\n", why.c_str());
            // No session is open yet, so there is nothing to close on this path.
            return 1;
        }
        // Held as plain integers for comparing and indexing. The level is one of the three that
        // `map_usm` accepted; the protocols may still be undefined when the level does not use
        // them, so negative values print as "-".
        int level = s->get_security_level();
        int auth = s->get_auth_protocol();
        int priv = s->get_priv_protocol();
        printf("Probing %s with SNMPv3, user %s, %s, auth %s, priv %s, passwords ********\n",
               o.agent.c_str(), n, level_names[level], auth >= 0 ? auth_names[auth] : "-",
               priv >= 0 ? priv_names[priv] : "-");
    }

    netsnmp_session* open = snmp_open(&session);
    if (open == nullptr) {
        fprintf(stderr, "oxd_snmp_probe: cannot open a session to %s\n", o.agent.c_str());
        return 4;
    }
    // One variable per table row, in table order. The agent answers a GET in the same order, which
    // is what allows the answers to be numbered by counting.
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    for (const Wanted& w : wanted)
        snmp_add_null_var(request, w.oid_value.data(), w.oid_value.size());
    netsnmp_pdu* response = nullptr;
    // This call takes over the request, so it is not freed here. The response, if there is one,
    // belongs to the caller.
    int status = snmp_synch_response(open, request, &response);
    int exit_code = 0;
    if (status == STAT_TIMEOUT) {
        fprintf(stderr,
                "oxd_snmp_probe: no response from %s (agent unreachable, or wrong community)\n",
                o.agent.c_str());
        exit_code = 2;
    } else if (status != STAT_SUCCESS) {
        // The error is read from the opened session, not from the local `session` that served as
        // its template. Errors about the user, key, decryption or level are grouped as
        // authentication failures with exit status 3.
        int err = open->s_snmp_errno;
        bool auth = err == SNMPERR_AUTHENTICATION_FAILURE || err == SNMPERR_UNKNOWN_USER_NAME ||
                    err == SNMPERR_USM_AUTHENTICATIONFAILURE ||
                    err == SNMPERR_USM_UNKNOWNSECURITYNAME || err == SNMPERR_USM_DECRYPTIONERROR ||
                    err == SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL;
        fprintf(stderr, "oxd_snmp_probe: %s: %s\n",
                auth ? "authentication failed" : "request failed", snmp_api_errstring(err));
        exit_code = auth ? 3 : 4;
    } else if (response->errstat != SNMP_ERR_NOERROR) {
        fprintf(stderr, "oxd_snmp_probe: the agent reported %s\n",
                snmp_errstring(static_cast<int>(response->errstat)));
        exit_code = 4;
    } else {
        IOxdGetPropertyResultList* results = oxd_create_get_property_result_list();
        std::vector<std::string> texts;
        // Each text result holds the address of characters in this vector. If the vector grew, its
        // strings would move, and short strings keep their characters inside the object, so
        // earlier addresses would dangle. The six table rows therefore get their room in advance.
        texts.reserve(sizeof wanted / sizeof wanted[0]);
        uint32_t id = 1;
        for (netsnmp_variable_list* v = response->variables; v != nullptr && results != nullptr;
             v = v->next_variable) {
            OxdGetPropertyResult r = result_of(id++, v, texts);
            // A failed insertion changes the exit status but does not stop the loop; the results
            // that did fit are still printed.
            if (results->add_tail(&r) != 0) exit_code = 4;
        }
        if (results != nullptr) {
            printf("%d properties read\n", results->get_count());
            print_results(results);
            results->destroy();
        } else {
            exit_code = 4;
        }
    }
    // Null after a timeout, hence the check. Every path after `snmp_open` succeeded comes through
    // here, so response and session are released once each.
    if (response != nullptr) snmp_free_pdu(response);
    snmp_close(open);
    return exit_code;
}

}  // namespace

// Prepares net-snmp, builds the setting and probes only if every needed item could be set. From
// the creation of the setting on there is no early return, so setting and library are shut down on
// success and failure alike.
int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage("bad arguments");

    // The probe reads no configuration files and keeps no state of net-snmp's.
    setenv("MIBS", "", 1);
    // These switches must be set before `init_snmp`, which acts on them when it loads
    // configuration and stored state.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    init_snmp("oxd_snmp_probe");

    COxdSNMPSetting* setting = new COxdSNMPSetting();
    // The type comes first, because the defaults and the interface that `apply_options` requests
    // are those of the chosen kind of setting.
    setting->set_type(options.usm ? OXD_TYPE_SNMP_USM : OXD_TYPE_SNMP_COMMUNITY);
    fill_device_defaults(setting->get_default_setting());
    int exit_code = apply_options(setting, options) ? probe(options, setting) : 1;
    // Only after `probe` has returned, since it works with pointers to strings obtained from the
    // setting, such as the security name.
    setting->destroy();
    snmp_shutdown("oxd_snmp_probe");
    return exit_code;
}
