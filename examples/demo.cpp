// What a device module does with the library: report properties read from a printer in a
// get-property-result list, and prepare SNMP settings from the printer's device defaults.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include <oxmDevCommon.h>

namespace {

// Property identifiers and value types as this module numbers them.
enum : uint32_t {
    // The underlying type matches the `id` field of a result, which `text_result` takes as a
    // `uint32_t` and the report prints with `%u`.
    PROP_DESCRIPTION = 1,
    PROP_PAGE_COUNT = 2,
    PROP_SERIAL = 3,
    PROP_MAC = 4,
    PROP_TONER = 5
};
// An inline type of this module's: the value is the number itself.
constexpr int32_t TYPE_INTEGER = 1;

// Packs a C string into a successful result (status 0). The property carries only the address of
// the text, as an integer, so the text must outlive every use of that address; the string literal
// passed below does. The length leaves out the terminating NUL: "Office printer, 2nd floor" gives
// 25.
OxdGetPropertyResult text_result(uint32_t id, const char* text) {
    return {{id, OXD_PROPERTY_TYPE_STRING, static_cast<uint32_t>(strlen(text)),
             reinterpret_cast<uintptr_t>(text)},
            0};
}

// Turns a result into display text according to its type. The returned string is a copy, so it
// does not depend on the memory that the property points to.
std::string value_of(const OxdGetPropertyResult& r) {
    const OxdProperty& p = r.property;
    // The status has to be tested before the type. The serial number below has type string, value
    // 0 and status -5; read as a string it would be a null pointer, whereas here it becomes "-".
    if (r.status != OXD_OK) return "-";
    if (p.type == OXD_PROPERTY_TYPE_STRING) return reinterpret_cast<const char*>(p.value);
    if (p.type == OXD_PROPERTY_TYPE_BYTES) {
        std::string hex;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p.value);
        for (uint32_t i = 0; i < p.length; ++i) {
            // Room for a colon, two hex digits and the NUL. The first byte gets no colon, so the
            // six bytes of the MAC below become "00:1b:a9:4c:02:7e". A length of 0 yields an empty
            // string.
            char part[4];
            snprintf(part, sizeof part, i == 0 ? "%02x" : ":%02x", bytes[i]);
            hex += part;
        }
        return hex;
    }
    // Any other type is taken as a number held in the value itself. The cast back to 32 bits
    // restores the sign of a negative number that was stored in the unsigned, possibly wider,
    // field.
    return std::to_string(static_cast<int32_t>(p.value));
}

// Fills a list, walks it with an iterator and then takes one element out of it. Returns 1 as soon
// as the list, an element or the iterator cannot be made, and `main` then stops before the SNMP
// part. The owning pointers clean up on each of these early returns.
int report_properties() {
    OxdListPtr<OxdGetPropertyResult> results(oxd_create_get_property_result_list());
    if (!results) return 1;

    // Static, so the address stored in the MAC property stays valid even after this function
    // returns.
    static const uint8_t mac[] = {0x00, 0x1b, 0xa9, 0x4c, 0x02, 0x7e};
    const OxdGetPropertyResult read[] = {
        text_result(PROP_DESCRIPTION, "Office printer, 2nd floor"),
        {{PROP_PAGE_COUNT, TYPE_INTEGER, 0, 48213}, 0},
        {{PROP_SERIAL, OXD_PROPERTY_TYPE_STRING, 0, 0}, -5},  // the device answered with an error
        {{PROP_MAC, OXD_PROPERTY_TYPE_BYTES, sizeof mac, reinterpret_cast<uintptr_t>(mac)}, 0},
        {{PROP_TONER, TYPE_INTEGER, 0, 62}, 0},
    };
    for (const OxdGetPropertyResult& r : read) {
        if (results->add_tail(&r) != OXD_OK) return 1;  // OXD_E_NO_MEMORY; the list is unchanged
    }

    printf("Properties read from the device (%d results)\n", results->get_count());
    printf("  %-4s %-6s %-7s %s\n", "id", "type", "status", "value");
    int32_t rc = 0;
    // Declared after `results` and therefore destroyed before it, so the iterator never outlives
    // the list it walks. The outcome of the creation arrives through `rc`.
    OxdIteratorPtr it(results->create_iterator(&rc));
    if (rc != OXD_OK) return 1;
    for (OxdGetPropertyResult* r = results->get_item(it.get()); r != nullptr;
         r = results->get_item(results->next_item(it.get()))) {
        printf("  %-4u %-6d %-7d %s\n", r->property.id, r->property.type, r->status,
               value_of(*r).c_str());
    }

    // Hand the first result to another part of the module: it leaves the list unreleased and is
    // ended by the list's own element manager.
    results->reset_iterator(it.get());
    // The loop above left the iterator past the end, hence the reset. The element is fetched
    // before `detach_item`, while the iterator still stands on it; afterwards `first` is the only
    // way to reach it. Of the five results added, property 1 leaves the list and four remain.
    OxdGetPropertyResult* first = results->get_item(it.get());
    results->detach_item(it.get());
    OxdElementPtr<OxdGetPropertyResult> detached = oxd_adopt_element(results.get(), first);
    printf("Detached property %u (\"%s\"); %d results remain\n\n", detached->property.id,
           value_of(*detached).c_str(), results->get_count());
    detached.reset();  // released through the list's manager while the list still lives
    return 0;
}

// Gives `printf` a printable string, since passing null for `%s` is undefined. An empty string
// stays empty and so remains distinguishable from a missing one.
const char* text(const char* s) {
    return s == nullptr ? "(none)" : s;
}
// Shows whether a secret is set without giving away its text or its length: the mask is eight
// asterisks whatever the secret is.
const char* masked(const char* s) {
    return s == nullptr ? "(none)" : "********";
}

const char* level_name(NOxsSnmpPacket::ESecurityLevel level) {
    switch (level) {
        case NOxsSnmpPacket::SECURITY_LEVEL_NO_AUTH_NO_PRIV: return "noAuthNoPriv";
        case NOxsSnmpPacket::SECURITY_LEVEL_AUTH_NO_PRIV: return "authNoPriv";
        case NOxsSnmpPacket::SECURITY_LEVEL_AUTH_PRIV: return "authPriv";
        default: return "(none)";
    }
}

// Uses the enumerator as an index, so the table must keep the order of the enum and end with the
// entry for `AUTH_PROTOCOL_SHA512`. The range check comes first and maps anything outside the
// table to "(none)", which differs from the entry "none" at index 0.
const char* auth_name(NOxsSnmpPacket::EAuthProtocol protocol) {
    static const char* const names[] = {"none",    "MD5",     "SHA",    "SHA-224",
                                        "SHA-256", "SHA-384", "SHA-512"};
    return protocol >= 0 && protocol <= NOxsSnmpPacket::AUTH_PROTOCOL_SHA512 ? names[protocol]
                                                                             : "(none)";
}

// Works like `auth_name`: table and enum must stay in step, and a protocol added after
// `PRIV_PROTOCOL_AES256` needs both a new entry and a new upper bound.
const char* priv_name(NOxsSnmpPacket::EPrivProtocol protocol) {
    static const char* const names[] = {"none", "DES", "AES-128", "AES-192", "AES-256"};
    return protocol >= 0 && protocol <= NOxsSnmpPacket::PRIV_PROTOCOL_AES256 ? names[protocol]
                                                                             : "(none)";
}

// Prints the fields of both kinds of setting whatever the type is. Communities and passwords go
// through `masked`, the security name through `text`; a new secret field must be masked as well.
void print_setting(const char* title, COxdSNMPSetting& s) {
    printf("%s\n", title);
    printf("  %-18s %d\n  %-18s %d\n", "timeout tick", s.get_timeout_tick(), "retries",
           s.get_retry_times());
    printf("  %-18s %s\n", "read community", masked(s.get_read_community()));
    printf("  %-18s %s\n", "write community", masked(s.get_write_community()));
    printf("  %-18s %s\n", "trap community", masked(s.get_trap_community()));
    printf("  %-18s %s\n", "security name", text(s.get_security_name()));
    printf("  %-18s %s\n", "security level", level_name(s.get_security_level()));
    printf("  %-18s %s\n  %-18s %s\n", "auth protocol", auth_name(s.get_auth_protocol()),
           "priv protocol", priv_name(s.get_priv_protocol()));
    printf("  %-18s %s\n  %-18s %s\n", "auth password", masked(s.get_auth_password()),
           "priv password", masked(s.get_priv_password()));
}

// The device defaults a module ships for its printer model. Secrets never live in code: they come
// from the environment here, and from the suite's own secret store in a real module. The demo talks
// to no device, so a secret that the environment does not give is made up for this run.
std::string secret(const char* name) {
    // A variable that is set but empty counts as not given.
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
    std::random_device random;
    // Two 32-bit random numbers at eight hex digits each make 16 characters, plus the NUL. The
    // result differs on each call, so a made-up secret cannot be fetched a second time by its
    // name.
    char made[17];
    snprintf(made, sizeof made, "%08x%08x", random(), random());
    return made;
}

// Builds one setting of each type in the same order: set the type, fill the defaults, apply them
// with `set_default_all`, then override single live values through the matching interface. Return
// codes are printed for show and do not end the run; the function returns 0.
int prepare_settings() {
    COxdSNMPSetting* usm = new COxdSNMPSetting();
    usm->set_type(OXD_TYPE_SNMP_USM);
    // Borrowed from the setting: it is not released here, and the variable is pointed at the
    // second setting's defaults further down.
    COxcSNMPSetting* defaults = usm->get_default_setting();
    defaults->set_timeout_tick(30);
    defaults->set_retry_times(2);
    defaults->set_security_name("printer-admin");
    defaults->set_security_level(NOxsSnmpPacket::SECURITY_LEVEL_AUTH_PRIV);
    defaults->set_auth_protocol(NOxsSnmpPacket::AUTH_PROTOCOL_SHA256);
    defaults->set_priv_protocol(NOxsSnmpPacket::PRIV_PROTOCOL_AES128);
    // The temporary string made by `secret` lives until the end of this statement, so the pointer
    // handed over is valid only during the call.
    defaults->set_auth_password(secret("OXD_DEMO_AUTH_PASSWORD").c_str());
    defaults->set_priv_password(secret("OXD_DEMO_PRIV_PASSWORD").c_str());
    int32_t rc = usm->set_default_all();
    printf("USM setting: set_default_all() = %d\n", rc);
    void* view = nullptr;
    if (usm->get_interface(OXD_IID_SNMP_USER_SETTING, &view) == OXD_OK) {
        // The view is the same setting seen through its user interface, so the change shows up
        // when `*usm` is printed. It follows `set_default_all` so that applying the defaults
        // cannot put "printer-admin" over "operator".
        IOxdSNMPUserSetting* user = static_cast<IOxdSNMPUserSetting*>(view);
        user->set_security_name("operator");  // a live value the module chose over the default
    }
    void* community_view = nullptr;
    printf("  community view of a USM setting: %d (refused by type)\n",
           usm->get_interface(OXD_IID_SNMP_COMMUNITY_SETTING, &community_view));
    print_setting("  live values:", *usm);
    // Ends the setting, so `defaults` and `view` must not be used from here until `defaults` is
    // assigned again.
    usm->destroy();

    COxdSNMPSetting* v2c = new COxdSNMPSetting();
    v2c->set_type(OXD_TYPE_SNMP_COMMUNITY);
    defaults = v2c->get_default_setting();
    defaults->set_timeout_tick(10);
    defaults->set_retry_times(3);
    defaults->set_read_community(secret("OXD_DEMO_READ_COMMUNITY").c_str());
    defaults->set_write_community(secret("OXD_DEMO_WRITE_COMMUNITY").c_str());
    defaults->set_trap_community(secret("OXD_DEMO_TRAP_COMMUNITY").c_str());
    rc = v2c->set_default_all();
    printf("\nCommunity setting: set_default_all() = %d\n", rc);
    void* found = nullptr;
    if (v2c->get_interface(OXD_IID_SNMP_COMMUNITY_SETTING, &found) == OXD_OK) {
        IOxdSNMPCommunitySetting* community = static_cast<IOxdSNMPCommunitySetting*>(found);
        community->set_write_community(secret("OXD_DEMO_SITE_WRITE_COMMUNITY").c_str());
        // The call runs while the arguments of `printf` are evaluated, so this line changes the
        // setting as well as reporting on it. The values printed below are those left after this
        // second call.
        printf("  an empty write community asks for the default: %d\n",
               community->set_write_community(""));
    }
    print_setting("  live values:", *v2c);
    v2c->destroy();
    return 0;
}

}  // namespace

// Only the first argument is looked at. Help goes to stdout with exit status 0; any other argument
// prints the same text to stderr and exits with 2. Without arguments the two parts run in turn.
int main(int argc, char** argv) {
    if (argc > 1) {
        bool help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
        fprintf(
            help ? stdout : stderr,
            "usage: oxd_demo\n"
            "Builds a get-property-result list and two SNMP settings as a device module would.\n"
            "Secrets come from OXD_DEMO_AUTH_PASSWORD, OXD_DEMO_PRIV_PASSWORD and the\n"
            "OXD_DEMO_*_COMMUNITY variables, or are made up for the run; none is shown.\n");
        return help ? 0 : 2;
    }
    if (report_properties() != 0) return 1;
    return prepare_settings();
}
