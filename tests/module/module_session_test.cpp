// The printer module's credentials: device defaults and the environment in one setting, and that
// setting as the net-snmp session it fills (versions, communities, USM levels, protocols, keys).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credentials.h"
#include "support/alloc_hook.h"

namespace {

using namespace oxd_module;
using namespace NOxsSnmpPacket;

// clear() unsets exactly these names, so a variable that a new test sets has to be listed here
// too, or its value reaches the tests that run after it.
const char* const VARIABLES[] = {"OXD_COMMUNITY",
                                 "OXD_WRITE_COMMUNITY",
                                 "OXD_AUTH_PASSWORD",
                                 "OXD_PRIV_PASSWORD",
                                 "OXD_DEFAULT_COMMUNITY",
                                 "OXD_DEFAULT_AUTH_PASSWORD",
                                 "OXD_DEFAULT_PRIV_PASSWORD"};

// Each test starts with none of the module's variables set and leaves none behind.
class module_session : public ::testing::Test {
protected:
    // Clearing beforehand matters as much as afterwards: a value exported in the shell that starts
    // the tests would otherwise take the place of one a test means to be unset.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Static and free of state, so tests with a table also call it between rows, where a variable
    // set by one row would otherwise still answer for the next.
    static void clear() {
        for (const char* v : VARIABLES) unsetenv(v);
    }
    static void set(const char* name, const char* value) { setenv(name, value, 1); }

    // fill_setting, then configure_session into `session`; false with `why` at the first that
    // refuses.
    bool configure(const Options& options) {
        // Emptied so that a message shown by a failed assertion comes from this call and not from
        // an earlier row.
        why.clear();
        // Tests call configure() once per table row on the same session, so it is blanked first: a
        // privacy protocol or key length seen afterwards was put there by this call. `setting` and
        // `storage` are not reset, so they go through each row in turn.
        memset(&session, 0, sizeof session);
        snmp_sess_init(&session);
        // The && stops at a refusal by fill_setting, so configure_session neither sees a
        // half-filled setting nor replaces the reason.
        return fill_setting(&setting, options, why) &&
               configure_session(&setting, options.usm, session, storage, why);
    }

    COxdSNMPSetting setting;
    netsnmp_session session;
    // A member rather than a local of configure(), because the tests read the session's pointers
    // after configure() has returned, and the storage handed over with the session has to be alive
    // then.
    SessionStorage storage;
    std::string why;
};

// An empty string stands for an option the caller did not give, so usm() alone asks for the
// device's level and protocols. The user, timeout and retries keep what Options starts with; a
// test that needs another user sets it on the result.
Options usm(const char* level = "", const char* auth = "", const char* priv = "") {
    Options o;
    o.usm = true;
    o.level = level;
    o.auth = auth;
    o.priv = priv;
    return o;
}

// The key net-snmp derives from `password` for `protocol`.
std::vector<u_char> key_of(const oid* protocol, const char* password) {
    // Room for the longest key; `length` goes in as that capacity and comes back as the size of
    // the key written, for example 20 for SHA-1.
    u_char key[USM_AUTH_KU_LEN];
    size_t length = sizeof key;
    // The MD5 length serves for every protocol passed here, since the USM authentication OIDs
    // differ in their last number and not in their length. The result is the key before it is
    // localized to an engine. A failure gives an empty vector.
    if (generate_Ku(protocol, USM_AUTH_PROTO_MD5_LEN, reinterpret_cast<const u_char*>(password),
                    strlen(password), key, &length) != SNMPERR_SUCCESS)
        return {};
    return std::vector<u_char>(key, key + length);
}

// The null checks come first because the comparison reads through both pointers. A protocol left
// unset therefore counts as different, even from another null.
bool same_oid(const oid* a, size_t a_length, const oid* b, size_t b_length) {
    return a != nullptr && b != nullptr && snmp_oid_compare(a, a_length, b, b_length) == 0;
}

TEST_F(module_session, device_defaults_are_the_printers_own_and_the_environments_defaults) {
    set("OXD_DEFAULT_COMMUNITY", "dflt-community");
    set("OXD_DEFAULT_AUTH_PASSWORD", "dflt-auth-pw");
    set("OXD_DEFAULT_PRIV_PASSWORD", "dflt-priv-pw");
    // The defaults are filled and read directly, without fill_setting, so no option or caller's
    // variable can hide a wrong default.
    COxcSNMPSetting* d = setting.get_default_setting();
    fill_device_defaults(d);
    // The tick is a hundredth of a second: 100 ticks are the 1000000 microseconds that the next
    // test expects in the session.
    EXPECT_EQ(d->get_timeout_tick(), 100);
    EXPECT_EQ(d->get_retry_times(), 3);
    EXPECT_STREQ(d->get_read_community(), "dflt-community");
    // One variable, OXD_DEFAULT_COMMUNITY, supplies both the read and the write community of the
    // device.
    EXPECT_STREQ(d->get_write_community(), "dflt-community");
    EXPECT_STREQ(d->get_security_name(), "printer-admin");
    EXPECT_EQ(d->get_security_level(), SECURITY_LEVEL_AUTH_PRIV);
    EXPECT_EQ(d->get_auth_protocol(), AUTH_PROTOCOL_SHA);
    EXPECT_EQ(d->get_priv_protocol(), PRIV_PROTOCOL_AES128);
    EXPECT_STREQ(d->get_auth_password(), "dflt-auth-pw");
    EXPECT_STREQ(d->get_priv_password(), "dflt-priv-pw");
}

TEST_F(module_session, timeout_and_retries_are_the_devices_unless_the_caller_gives_them) {
    struct Case {
        // Seconds, with -1 for not given. In `retries` -1 means the same, while 0 is a real
        // choice: no retry at all.
        double timeout;
        int retries;
        // The session counts in microseconds. 3600 s gives 3600000000, which is beyond a 32-bit
        // int, so the conversion from ticks needs a wider type.
        long microseconds;
        int expected_retries;
    };
    // The path is seconds to whole ticks to microseconds: 0.014 s is 1.4 ticks, rounded to 1 and
    // so 10000, while 0.015 s is 1.5 ticks, rounded to 2 and so 20000.
    const Case cases[] = {
        {-1, -1, 1000000, 3},                          // the device defaults: 1 s, 3 retries
        {2.5, 0, 2500000, 0}, {0.014, 20, 10000, 20},  // rounded to hundredths
        {0.015, 1, 20000, 1}, {3600, -1, 3600000000L, 3},
    };
    set("OXD_COMMUNITY", "c");
    // The rows share the fixture's setting, and their order tests something: the last gives no
    // retries right after a row that gave 1, and must get the device's 3 back rather than the 1
    // left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + " s, " + std::to_string(c.retries));
        Options o;
        o.timeout = c.timeout;
        o.retries = c.retries;
        ASSERT_TRUE(configure(o)) << why;
        EXPECT_EQ(session.timeout, c.microseconds);
        EXPECT_EQ(session.retries, c.expected_retries);
    }
}

TEST_F(module_session, communities_come_from_the_caller_then_the_read_one_then_the_default) {
    struct Case {
        const char* name;
        const char* read;          // OXD_COMMUNITY, NULL unset
        const char* write;         // OXD_WRITE_COMMUNITY
        const char* device;        // OXD_DEFAULT_COMMUNITY
        // The session carries the read community alone, so the write community is checked on the
        // setting. Null here marks a row that fill_setting must refuse.
        const char* session_read;  // NULL: refused
        const char* setting_write;
    };
    // Read falls back from OXD_COMMUNITY to the device default; write falls back from its own
    // variable to the read community in use. In write_without_read the session thus gets "dflt"
    // while the setting writes with "admin". In the last row "admin" does not serve for reading,
    // so the fill is refused.
    const Case cases[] = {
        {"read_alone", "office", nullptr, nullptr, "office", "office"},
        {"read_over_the_default", "office", nullptr, "dflt", "office", "office"},
        {"write_of_its_own", "office", "admin", "dflt", "office", "admin"},
        {"write_without_read", nullptr, "admin", "dflt", "dflt", "admin"},
        {"the_default_alone", nullptr, nullptr, "dflt", "dflt", "dflt"},
        {"empty_read_is_unset", "", nullptr, "dflt", "dflt", "dflt"},
        {"nothing", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"a_write_community_alone_is_not_enough", nullptr, "admin", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // Null leaves the variable unset, whereas "" sets it to nothing; the row
        // empty_read_is_unset relies on that difference and expects the same outcome from both.
        if (c.read != nullptr) set("OXD_COMMUNITY", c.read);
        if (c.write != nullptr) set("OXD_WRITE_COMMUNITY", c.write);
        if (c.device != nullptr) set("OXD_DEFAULT_COMMUNITY", c.device);
        // A new setting per row, so that a community kept from the row before cannot hide a
        // missing fallback.
        COxdSNMPSetting fresh;
        Options o;
        std::string reason;
        bool filled = fill_setting(&fresh, o, reason);
        EXPECT_EQ(filled, c.session_read != nullptr);
        if (!filled) {
            EXPECT_EQ(reason,
                      "no community: set OXD_COMMUNITY, or OXD_DEFAULT_COMMUNITY for the device "
                      "default");
            continue;
        }
        EXPECT_STREQ(fresh.get_type(), OXD_TYPE_SNMP_COMMUNITY);
        EXPECT_STREQ(fresh.get_write_community(), c.setting_write);
        netsnmp_session s;
        snmp_sess_init(&s);
        SessionStorage kept;
        ASSERT_TRUE(configure_session(&fresh, false, s, kept, reason)) << reason;
        EXPECT_EQ(s.version, SNMP_VERSION_2c);
        // The community is a counted string, so it is compared by its length and not up to a NUL.
        // The assertion ends the test before a wrong length is used to build a string from it.
        ASSERT_EQ(s.community_len, strlen(c.session_read));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s.community), s.community_len),
                  c.session_read);
    }
}

TEST_F(module_session, the_default_user_reads_with_sha_and_aes_and_keys_from_each_password) {
    set("OXD_AUTH_PASSWORD", "auth-secret-1");
    set("OXD_PRIV_PASSWORD", "priv-secret-2");
    // With every option empty, the user, level and both protocols checked below can come only from
    // the device defaults; the passwords are the caller's.
    ASSERT_TRUE(configure(usm())) << why;
    EXPECT_STREQ(setting.get_type(), OXD_TYPE_SNMP_USM);
    EXPECT_EQ(session.version, SNMP_VERSION_3);
    EXPECT_EQ(session.securityModel, SNMP_SEC_MODEL_USM);
    // Without this flag net-snmp sends a probe for the agent's engine ID while the session is
    // being opened.
    EXPECT_NE(session.flags & SNMP_FLAGS_DONT_PROBE, 0u);
    ASSERT_NE(session.securityName, nullptr);
    EXPECT_STREQ(session.securityName, "printer-admin");
    EXPECT_EQ(session.securityNameLen, strlen("printer-admin"));
    EXPECT_EQ(session.securityLevel, SNMP_SEC_LEVEL_AUTHPRIV);
    EXPECT_TRUE(same_oid(session.securityAuthProto, session.securityAuthProtoLen,
                         usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol)));
    EXPECT_TRUE(same_oid(session.securityPrivProto, session.securityPrivProtoLen,
                         usmAESPrivProtocol, OID_LENGTH(usmAESPrivProtocol)));
    const std::vector<u_char> auth = key_of(usmHMACSHA1AuthProtocol, "auth-secret-1");
    // The privacy key is also derived with the authentication protocol's hash, SHA-1 here, and not
    // with anything of AES. The two passwords differ, so keys that were swapped or made from one
    // password would show.
    const std::vector<u_char> priv = key_of(usmHMACSHA1AuthProtocol, "priv-secret-2");
    // key_of returns an empty vector on failure, which would equal an empty session key; the size
    // rules that out. 20 bytes is a SHA-1 digest.
    ASSERT_EQ(auth.size(), 20u);
    EXPECT_EQ(std::vector<u_char>(session.securityAuthKey,
                                  session.securityAuthKey + session.securityAuthKeyLen),
              auth);
    EXPECT_EQ(std::vector<u_char>(session.securityPrivKey,
                                  session.securityPrivKey + session.securityPrivKeyLen),
              priv);
}

TEST_F(module_session, the_device_default_passwords_stand_in_for_the_callers) {
    set("OXD_DEFAULT_AUTH_PASSWORD", "dflt-auth-pw");
    set("OXD_DEFAULT_PRIV_PASSWORD", "dflt-priv-pw");
    // No caller's password is set, but a user is given: the name must be the caller's while both
    // passwords come from the device.
    Options o = usm();
    o.user = "ops";
    ASSERT_TRUE(configure(o)) << why;
    EXPECT_STREQ(session.securityName, "ops");
    EXPECT_EQ(session.securityNameLen, 3u);
    EXPECT_EQ(std::vector<u_char>(session.securityAuthKey,
                                  session.securityAuthKey + session.securityAuthKeyLen),
              key_of(usmHMACSHA1AuthProtocol, "dflt-auth-pw"));
    EXPECT_EQ(std::vector<u_char>(session.securityPrivKey,
                                  session.securityPrivKey + session.securityPrivKeyLen),
              key_of(usmHMACSHA1AuthProtocol, "dflt-priv-pw"));
}

TEST_F(module_session, each_authentication_protocol_by_its_oid_and_key_length) {
    struct Case {
        const char* name;
        const oid* protocol;
        size_t length;
        // The size of the hash's digest, not the number in the middle of the OID's name, which is
        // the length in bits of the truncated code sent with a message: usmHMAC128SHA224 has a key
        // of 224 / 8 = 28 bytes.
        size_t key_length;
    };
    // The last name is in lower case on purpose: protocol names are matched without regard to
    // case.
    const Case cases[] = {
        {"MD5", usmHMACMD5AuthProtocol, OID_LENGTH(usmHMACMD5AuthProtocol), 16},
        {"SHA", usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol), 20},
        {"SHA-224", usmHMAC128SHA224AuthProtocol, OID_LENGTH(usmHMAC128SHA224AuthProtocol), 28},
        {"SHA-256", usmHMAC192SHA256AuthProtocol, OID_LENGTH(usmHMAC192SHA256AuthProtocol), 32},
        {"SHA-384", usmHMAC256SHA384AuthProtocol, OID_LENGTH(usmHMAC256SHA384AuthProtocol), 48},
        {"sha-512", usmHMAC384SHA512AuthProtocol, OID_LENGTH(usmHMAC384SHA512AuthProtocol), 64},
    };
    set("OXD_AUTH_PASSWORD", "12345678");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(configure(usm("authNoPriv", c.name))) << why;
        EXPECT_EQ(session.securityLevel, SNMP_SEC_LEVEL_AUTHNOPRIV);
        EXPECT_TRUE(same_oid(session.securityAuthProto, session.securityAuthProtoLen, c.protocol,
                             c.length));
        EXPECT_EQ(session.securityAuthKeyLen, c.key_length);
        EXPECT_EQ(std::vector<u_char>(session.securityAuthKey,
                                      session.securityAuthKey + session.securityAuthKeyLen),
                  key_of(c.protocol, "12345678"));
        // The device default for privacy is AES-128, so this shows that the level decides, not
        // whether the setting holds a privacy protocol.
        EXPECT_EQ(session.securityPrivProto, nullptr) << "authNoPriv sets no privacy";
        EXPECT_EQ(session.securityPrivKeyLen, 0u);
    }
}

TEST_F(module_session, each_privacy_protocol_by_its_oid) {
    struct Case {
        const char* name;
        const oid* protocol;
        size_t length;
    };
    // As with the authentication names, one row is in lower case to cover matching without regard
    // to case.
    const Case cases[] = {
        {"DES", usmDESPrivProtocol, OID_LENGTH(usmDESPrivProtocol)},
        {"AES", usmAESPrivProtocol, OID_LENGTH(usmAESPrivProtocol)},
        {"AES-192", usmAES192PrivProtocol, OID_LENGTH(usmAES192PrivProtocol)},
        {"aes-256", usmAES256PrivProtocol, OID_LENGTH(usmAES256PrivProtocol)},
    };
    set("OXD_AUTH_PASSWORD", "auth-pass");
    set("OXD_PRIV_PASSWORD", "priv-pass");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(configure(usm("authPriv", "SHA-256", c.name))) << why;
        EXPECT_EQ(session.securityLevel, SNMP_SEC_LEVEL_AUTHPRIV);
        EXPECT_TRUE(same_oid(session.securityPrivProto, session.securityPrivProtoLen, c.protocol,
                             c.length));
        // The whole 32-byte SHA-256 key is expected for every cipher, DES included; it is not cut
        // to the length the cipher uses.
        EXPECT_EQ(std::vector<u_char>(session.securityPrivKey,
                                      session.securityPrivKey + session.securityPrivKeyLen),
                  key_of(usmHMAC192SHA256AuthProtocol, "priv-pass"));
    }
}

TEST_F(module_session, levels_and_passwords_decide_what_is_needed) {
    struct Case {
        const char* name;
        const char* level;
        const char* auth;
        const char* priv;
        // No OXD_DEFAULT_ password is set in this test, so null leaves the setting with no
        // password at all.
        const char* auth_password;  // NULL: unset
        const char* priv_password;
        // Zero can mark a refusal because net-snmp's security levels start at 1.
        int security_level;  // 0: refused
        const char* why;
    };
    const char* short_auth =
        "this security level needs an authentication password of at least 8 characters";
    const char* short_priv = "authPriv needs a privacy password of at least 8 characters";
    // Seven characters and no password give the same message, and eight is the first length
    // accepted. An empty level means the device's authPriv, which is why priv_password_missing is
    // refused without naming a level. The rows with a protocol of "none" have passwords that are
    // long enough, so the protocol is the sole cause.
    const Case cases[] = {
        {"no_auth_needs_no_password", "noAuthNoPriv", "", "", nullptr, nullptr,
         SNMP_SEC_LEVEL_NOAUTH, ""},
        {"no_auth_ignores_a_protocol_of_none", "noauthnopriv", "none", "none", nullptr, nullptr,
         SNMP_SEC_LEVEL_NOAUTH, ""},
        {"auth_without_privacy_password", "authNoPriv", "", "", "12345678", nullptr,
         SNMP_SEC_LEVEL_AUTHNOPRIV, ""},
        {"auth_password_of_eight", "authPriv", "", "", "12345678", "abcdefgh",
         SNMP_SEC_LEVEL_AUTHPRIV, ""},
        {"auth_password_of_seven", "authNoPriv", "", "", "1234567", nullptr, 0, short_auth},
        {"auth_password_missing", "authNoPriv", "", "", nullptr, "abcdefgh", 0, short_auth},
        {"priv_password_of_seven", "authPriv", "", "", "12345678", "abcdefg", 0, short_priv},
        {"priv_password_missing", "", "", "", "12345678", nullptr, 0, short_priv},
        {"auth_protocol_none", "authNoPriv", "none", "", "12345678", nullptr, 0,
         "this security level needs an authentication protocol"},
        {"priv_protocol_none", "authPriv", "MD5", "none", "12345678", "abcdefgh", 0,
         "authPriv needs a privacy protocol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        if (c.auth_password != nullptr) set("OXD_AUTH_PASSWORD", c.auth_password);
        if (c.priv_password != nullptr) set("OXD_PRIV_PASSWORD", c.priv_password);
        COxdSNMPSetting fresh;
        Options o = usm(c.level, c.auth, c.priv);
        std::string reason;
        // Filling succeeds even for the rows to be refused: fill_setting does not judge passwords
        // or protocols against the level, and configure_session does.
        ASSERT_TRUE(fill_setting(&fresh, o, reason)) << reason;
        netsnmp_session s;
        snmp_sess_init(&s);
        SessionStorage kept;
        bool ok = configure_session(&fresh, true, s, kept, reason);
        EXPECT_EQ(ok, c.security_level != 0);
        // Checked for accepted rows too, where it must still be empty after both calls.
        EXPECT_EQ(reason, c.why);
        if (!ok) continue;
        EXPECT_EQ(s.securityLevel, c.security_level);
        // The setting still has the device's default protocols to offer when the options are
        // empty, so their absence from the session shows that noAuthNoPriv leaves them out.
        if (c.security_level == SNMP_SEC_LEVEL_NOAUTH) {
            EXPECT_EQ(s.securityAuthProto, nullptr);
            EXPECT_EQ(s.securityAuthKeyLen, 0u);
        }
    }
}

TEST_F(module_session, a_setting_without_level_or_protocols_is_refused_by_name) {
    struct Case {
        const char* name;
        ESecurityLevel level;
        EAuthProtocol auth;
        EPrivProtocol priv;
        const char* why;
    };
    // Each row spoils one item and keeps the others usable, so the message can have one cause. An
    // undefined privacy protocol gets another message than the "none" of the test above, while for
    // authentication both get the same one.
    const Case cases[] = {
        {"no_level", SECURITY_LEVEL_UNDEFINED, AUTH_PROTOCOL_SHA, PRIV_PROTOCOL_AES128,
         "no security level"},
        {"no_auth_protocol", SECURITY_LEVEL_AUTH_PRIV, AUTH_PROTOCOL_UNDEFINED,
         PRIV_PROTOCOL_AES128, "this security level needs an authentication protocol"},
        {"no_priv_protocol", SECURITY_LEVEL_AUTH_PRIV, AUTH_PROTOCOL_SHA, PRIV_PROTOCOL_UNDEFINED,
         "net-snmp cannot do this privacy protocol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built with the setters and not by fill_setting, whose device defaults would replace the
        // undefined values under test.
        COxdSNMPSetting s;
        s.set_type(OXD_TYPE_SNMP_USM);
        s.set_security_name("ops");
        s.set_security_level(c.level);
        s.set_auth_protocol(c.auth);
        s.set_priv_protocol(c.priv);
        // Eight characters, the shortest accepted, so that a password cannot be the reason for the
        // refusal.
        s.set_auth_password("12345678");
        s.set_priv_password("12345678");
        netsnmp_session session;
        snmp_sess_init(&session);
        SessionStorage kept;
        std::string reason;
        EXPECT_FALSE(configure_session(&s, true, session, kept, reason));
        EXPECT_EQ(reason, c.why);
    }
}

// Every item of a filled setting that a session is made from, as text.
std::string items_of(COxdSNMPSetting& s) {
    // Building a std::string from a null pointer is undefined, and a separate word keeps an item
    // that is missing apart from one that is empty.
    auto text = [](const char* t) { return t != nullptr ? std::string(t) : std::string("NULL"); };
    return text(s.get_type()) + "|" + std::to_string(s.get_timeout_tick()) + "|" +
           std::to_string(s.get_retry_times()) + "|" + text(s.get_read_community()) + "|" +
           text(s.get_write_community()) + "|" + text(s.get_security_name()) + "|" +
           std::to_string(s.get_security_level()) + "|" + std::to_string(s.get_auth_protocol()) +
           "|" + std::to_string(s.get_priv_protocol()) + "|" + text(s.get_auth_password()) + "|" +
           text(s.get_priv_password());
}

// The sweep repeats one fill, failing its allocation 0, then 1, and so on, until a round in which
// no failure was triggered. If a fill made five allocations, rounds 0 to 4 would fail one each and
// round 5 would end the loop with `failures` at 5.
TEST_F(module_session, out_of_memory_is_said_so_or_changes_nothing_and_leaks_nothing) {
    struct Case {
        const char* name;
        bool usm;
        const char* community;  // OXD_COMMUNITY
        const char* auth;       // OXD_AUTH_PASSWORD
        const char* priv;       // OXD_PRIV_PASSWORD
    };
    // Null leaves the caller's variable unset, so the device default is copied instead. The rows
    // differ in which strings come from where, and so in which allocations can fail;
    // usm_of_the_caller mixes a caller's authentication password with the device's privacy
    // password.
    const Case cases[] = {
        {"community_of_the_caller", false, "office", nullptr, nullptr},
        {"community_of_the_device", false, nullptr, nullptr, nullptr},
        {"usm_of_the_caller", true, nullptr, "auth-secret", nullptr},
        {"usm_of_the_caller_with_both_passwords", true, nullptr, "auth-secret", "priv-secret"},
        {"usm_of_the_device", true, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        set("OXD_DEFAULT_COMMUNITY", "dflt-community");
        set("OXD_DEFAULT_AUTH_PASSWORD", "dflt-auth-pw");
        set("OXD_DEFAULT_PRIV_PASSWORD", "dflt-priv-pw");
        set("OXD_WRITE_COMMUNITY", "admin");
        if (c.community != nullptr) set("OXD_COMMUNITY", c.community);
        if (c.auth != nullptr) set("OXD_AUTH_PASSWORD", c.auth);
        if (c.priv != nullptr) set("OXD_PRIV_PASSWORD", c.priv);
        Options o;
        o.usm = c.usm;
        o.user = c.usm ? "ops" : "";
        std::string expected;
        {
            // One fill without injected failures gives the text that a later fill must match if it
            // reports success although an allocation failed.
            COxdSNMPSetting whole;
            std::string reason;
            ASSERT_TRUE(fill_setting(&whole, o, reason)) << reason;
            expected = items_of(whole);
        }
        long failures = 0;
        for (long n = 0; n < 1000; ++n) {
            // Made before the count, large enough that what they are given needs no more.
            std::string reason, items;
            reason.reserve(256);
            items.reserve(512);
            // Taken after both strings have reserved their space, so their buffers are in the
            // count before and after and cancel out.
            long live = alloc_hook::live();
            bool filled = false, injected = false;
            {
                COxdSNMPSetting s;
                // Armed after the setting is constructed, so the count starts with the first
                // allocation made by fill_setting.
                alloc_hook::arm(n);
                filled = fill_setting(&s, o, reason);
                injected = alloc_hook::triggered();
                // Disarmed before items_of, which allocates strings of its own and could otherwise
                // take the failure meant for fill_setting.
                alloc_hook::disarm();
                items = items_of(s);
            }
            // Compared outside the inner block, once the setting has been destroyed: what it owned
            // must be gone even when the fill stopped halfway.
            EXPECT_EQ(alloc_hook::live(), live) << "leak when allocation " << n << " failed";
            // No failure was triggered, so the fill needed no more than the allocations already
            // tried; this complete run has to succeed, and the sweep is over.
            if (!injected) {
                EXPECT_TRUE(filled) << reason;
                break;
            }
            ++failures;
            // Success after a failed allocation is accepted only if the setting is the same in
            // every item, so a password or community that was silently dropped is caught here.
            if (filled) {
                EXPECT_EQ(items, expected) << "allocation " << n << " failed unnoticed";
            } else {
                // Position 0 means that the reason starts with these words; what follows them is
                // left open.
                EXPECT_EQ(reason.find("out of memory"), 0u) << reason << " at allocation " << n;
            }
        }
        // If the hook saw no allocations, the first round would end the loop and every check above
        // would pass without testing anything.
        EXPECT_GT(failures, 0) << "the allocation hook is bypassed";
    }
}

}  // namespace
