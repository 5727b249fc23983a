// How COxdSNMPSetting reaches its operations: which calls go through the tables (so a derived
// class's overrides run) and which call the base class's own setters, and base setters' codes
// passed on unchanged.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <oxmDevCommon.h>

#include "support/alloc_hook.h"
#include "support/settings.h"
#include "support/sweep.h"

namespace {

using namespace NOxsSnmpPacket;

// Records the name of every override that runs, then does what the object would.
class Recording final : public COxdSNMPSetting {
public:
    // Names in the order in which the overrides were entered; an outer call therefore stands
    // before the calls it makes.
    std::vector<std::string> ran;

// The name is recorded as text by the # operator. The call to the base is qualified, which avoids
// virtual dispatch and so does not run this override again without end. Virtual calls made inside
// the base's body still reach the overrides here.
#define OXD_RECORD_SETTER(type, name)        \
    int32_t name(type value) override {      \
        ran.push_back(#name);                \
        return COxdSNMPSetting::name(value); \
    }
#define OXD_RECORD_DEFAULT(name)        \
    int32_t name() override {           \
        ran.push_back(#name);           \
        return COxdSNMPSetting::name(); \
    }
    // Written out by hand because it returns nothing, while the macros make functions that return
    // a code.
    void set_timeout_tick(int32_t tick) override {
        ran.push_back("set_timeout_tick");
        COxdSNMPSetting::set_timeout_tick(tick);
    }
    void set_retry_times(int32_t times) override {
        ran.push_back("set_retry_times");
        COxdSNMPSetting::set_retry_times(times);
    }
    OXD_RECORD_SETTER(const char*, set_read_community)
    OXD_RECORD_SETTER(const char*, set_write_community)
    OXD_RECORD_SETTER(const char*, set_trap_community)
    OXD_RECORD_SETTER(const char*, set_security_name)
    OXD_RECORD_SETTER(ESecurityLevel, set_security_level)
    OXD_RECORD_SETTER(EAuthProtocol, set_auth_protocol)
    OXD_RECORD_SETTER(EPrivProtocol, set_priv_protocol)
    OXD_RECORD_SETTER(const char*, set_auth_password)
    OXD_RECORD_SETTER(const char*, set_priv_password)
    OXD_RECORD_DEFAULT(set_default_all)
    OXD_RECORD_DEFAULT(set_default_community)
    OXD_RECORD_DEFAULT(set_default_read_community)
    OXD_RECORD_DEFAULT(set_default_write_community)
    OXD_RECORD_DEFAULT(set_default_trap_community)
    OXD_RECORD_DEFAULT(set_default_usm)
    OXD_RECORD_DEFAULT(set_default_security_name)
    OXD_RECORD_DEFAULT(set_default_security_level)
    OXD_RECORD_DEFAULT(set_default_auth_protocol)
    OXD_RECORD_DEFAULT(set_default_priv_protocol)
    OXD_RECORD_DEFAULT(set_default_auth_password)
    OXD_RECORD_DEFAULT(set_default_priv_password)
#undef OXD_RECORD_SETTER
#undef OXD_RECORD_DEFAULT
    int32_t get_interface(const char* iid, const void** out) const override {
        // The override must be const to match the base, but recording changes the object. The cast
        // is valid because the tests create their Recording objects as non-const.
        const_cast<Recording*>(this)->ran.push_back("get_interface const");
        return COxdSNMPSetting::get_interface(iid, out);
    }
    using COxdSNMPSetting::get_interface;
};

// One call on a Recording object, the type set before it (nullptr for none) and the exact list of
// overrides that must run.
struct DispatchCase {
    const char* name;
    const char* type;
    std::function<int32_t(Recording*)> call;
    std::vector<std::string> expected;
};

void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

// Converts to the community interface, so that the group call is made through that interface's
// table and not directly on the class.
IOxdSNMPCommunitySetting* community_of(Recording* s) {
    return s;
}
// The same for the user interface.
IOxdSNMPUserSetting* user_of(Recording* s) {
    return s;
}

// An empty string given to a community setter leads on to the matching default setter, so two
// names are recorded. The single_ cases call the base by its qualified name, so that first call is
// not recorded; their empty lists show that the base's body runs no override. With no type set,
// set_default_all takes the community group.
const DispatchCase dispatch_cases[] = {
    {"empty_read_community",
     nullptr,
     [](Recording* s) { return s->set_read_community(""); },
     {"set_read_community", "set_default_read_community"}},
    {"empty_write_community",
     nullptr,
     [](Recording* s) { return s->set_write_community(""); },
     {"set_write_community", "set_default_write_community"}},
    {"empty_trap_community",
     nullptr,
     [](Recording* s) { return s->set_trap_community(""); },
     {"set_trap_community", "set_default_trap_community"}},
    {"community_group",
     nullptr,
     [](Recording* s) { return community_of(s)->set_default_community(); },
     {"set_default_community", "set_default_read_community", "set_default_write_community",
      "set_default_trap_community"}},
    {"usm_group",
     nullptr,
     [](Recording* s) { return user_of(s)->set_default_usm(); },
     {"set_default_usm", "set_default_security_name", "set_default_security_level",
      "set_default_auth_protocol", "set_default_priv_protocol", "set_default_auth_password",
      "set_default_priv_password"}},
    {"all_untyped",
     nullptr,
     [](Recording* s) { return s->set_default_all(); },
     {"set_default_all", "set_default_community", "set_default_read_community",
      "set_default_write_community", "set_default_trap_community"}},
    {"all_usm",
     OXD_TYPE_SNMP_USM,
     [](Recording* s) { return s->set_default_all(); },
     {"set_default_all", "set_default_usm", "set_default_security_name",
      "set_default_security_level", "set_default_auth_protocol", "set_default_priv_protocol",
      "set_default_auth_password", "set_default_priv_password"}},
    {"single_read_community",
     nullptr,
     [](Recording* s) { return s->COxdSNMPSetting::set_default_read_community(); },
     {}},
    {"single_write_community",
     nullptr,
     [](Recording* s) { return s->COxdSNMPSetting::set_default_write_community(); },
     {}},
    {"single_trap_community",
     nullptr,
     [](Recording* s) { return s->COxdSNMPSetting::set_default_trap_community(); },
     {}},
    {"single_security_name",
     nullptr,
     [](Recording* s) { return s->COxdSNMPSetting::set_default_security_name(); },
     {}},
    {"single_security_level",
     nullptr,
     [](Recording* s) { return s->COxdSNMPSetting::set_default_security_level(); },
     {}},
    {"single_auth_protocol",
     nullptr,
     [](Recording* s) { return s->COxdSNMPSetting::set_default_auth_protocol(); },
     {}},
    {"single_priv_protocol",
     nullptr,
     [](Recording* s) { return s->COxdSNMPSetting::set_default_priv_protocol(); },
     {}},
    {"single_auth_password",
     nullptr,
     [](Recording* s) { return s->COxdSNMPSetting::set_default_auth_password(); },
     {}},
    {"single_priv_password",
     nullptr,
     [](Recording* s) { return s->COxdSNMPSetting::set_default_priv_password(); },
     {}},
    {"non_const_get_interface",
     nullptr,
     [](Recording* s) {
         // Calls the non-const overload, which is not overridden. The recorded name shows that it
         // passes through the const one, so overriding that one alone catches both.
         void* view = nullptr;
         return s->get_interface(OXD_IID_SNMP_USER_SETTING, &view);
     },
     {"get_interface const"}},
};

// Runs every dispatch case with the leak check of its base class around it.
class snmp_dispatch : public LeakCheckedTest, public ::testing::WithParamInterface<DispatchCase> {};

// The overrides listed run, in that order, and no other: in particular no setter override runs
// while defaults are copied (timeout and retries included), and yet every value arrives.
TEST_P(snmp_dispatch, overrides_run_exactly_where_the_tables_are_used) {
    const DispatchCase& c = GetParam();
    Recording* s = new Recording();
    // Every default gets a value, because copying an undefined one can return an error code and
    // end a group early.
    fill_every_default(s->get_default_setting());
    s->set_type(c.type);
    // Leaves only what the tested call itself runs in the record.
    s->ran.clear();
    EXPECT_EQ(c.call(s), 0);
    EXPECT_EQ(s->ran, c.expected);
    s->destroy();
}

INSTANTIATE_TEST_SUITE_P(operations, snmp_dispatch, ::testing::ValuesIn(dispatch_cases),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) {
                             return std::string(info.param.name);
                         });

// Gives each test a fresh setting whose defaults are all filled while its own items are still
// unset. A test may destroy the setting and put another in its place, as long as the pointer is
// valid at the end, because TearDown() destroys it.
class snmp_values : public LeakCheckedTest {
protected:
    void SetUp() override {
        // The base class goes first here and last in TearDown(), so that the setting lives
        // entirely within the leak check.
        LeakCheckedTest::SetUp();
        setting = new COxdSNMPSetting();
        fill_every_default(setting->get_default_setting());
    }
    void TearDown() override {
        setting->destroy();
        LeakCheckedTest::TearDown();
    }
    COxdSNMPSetting* setting = nullptr;
};

TEST_F(snmp_values, groups_and_set_default_all_copy_every_item_they_name_and_nothing_else) {
    // The items in the order items_of() writes them after timeout and retries: three communities,
    // security name, level, two protocols and two passwords. A string that is not set shows as
    // (null), a number as -1.
    const char* usm = "(null) (null) (null) 'admin' 2 4 2 'auth-secret' 'priv-secret'";
    EXPECT_EQ(setting->set_default_usm(), 0);
    // The group alone leaves timeout and retries unset, hence "-1 -1". With set_default_all below,
    // the same items come with 50 and 3 in front.
    EXPECT_EQ(items_of(setting), std::string("-1 -1 ") + usm);
    // Each step starts from a new object, so that items copied by the step before cannot hide a
    // missing copy. The last object is left to TearDown().
    setting->destroy();

    setting = new COxdSNMPSetting();
    fill_every_default(setting->get_default_setting());
    setting->set_type(OXD_TYPE_SNMP_USM);
    EXPECT_EQ(setting->set_default_all(), 0);
    EXPECT_EQ(items_of(setting), std::string("50 3 ") + usm);
    setting->destroy();

    setting = new COxdSNMPSetting();
    fill_every_default(setting->get_default_setting());
    setting->set_type(OXD_TYPE_SNMP_COMMUNITY);
    EXPECT_EQ(setting->set_default_all(), 0);
    EXPECT_EQ(items_of(setting), "50 3 'public' 'private' 'traps' (null) -1 -1 -1 (null) (null)");
}

TEST_F(snmp_values, the_usm_group_stops_at_an_undefined_auth_password) {
    setting->get_default_setting()->set_auth_password(nullptr);
    // The items are copied in order and the first error ends the group without undoing anything:
    // the protocols before the password are already set, while the privacy password after it is
    // not.
    EXPECT_EQ(setting->set_default_usm(), -7);
    EXPECT_EQ(setting->get_priv_protocol(), PRIV_PROTOCOL_AES128);
    EXPECT_EQ(setting->get_auth_password(), nullptr);
    EXPECT_EQ(setting->get_priv_password(), nullptr)
        << "the privacy password is defined, not reached";
}

TEST_F(snmp_values, an_empty_default_community_is_copied_by_the_empty_string) {
    COxcSNMPSetting* defaults = setting->get_default_setting();
    // On the defaults object an empty string is stored as a value. On the setting itself, further
    // down, it asks for the default, which here is empty too, so the result is "" and not a null
    // pointer.
    ASSERT_EQ(defaults->set_write_community(""), 0);
    ASSERT_EQ(defaults->set_trap_community(""), 0);
    EXPECT_EQ(setting->set_write_community(""), 0);
    EXPECT_EQ(setting->set_trap_community(""), 0);
    EXPECT_STREQ(setting->get_write_community(), "");
    EXPECT_STREQ(setting->get_trap_community(), "");
}

TEST_F(snmp_values, the_community_type_in_upper_case_is_another_type) {
    // Types are compared with regard to case, so this one matches neither known type. The code is
    // -2, and not even the timeout is copied.
    setting->set_type("9D78B717-C139-4BA9-BD5D-99315BDA40E1");
    EXPECT_EQ(setting->set_default_all(), -2);
    EXPECT_EQ(setting->get_timeout_tick(), -1);
}

TEST_F(snmp_values, a_password_set_on_the_object_reads_back) {
    EXPECT_EQ(setting->set_auth_password("object-auth"), 0);
    EXPECT_STREQ(setting->get_auth_password(), "object-auth");
    // The object and its defaults keep separate values, so setting one leaves the other as it was.
    EXPECT_STREQ(setting->get_default_setting()->get_auth_password(), "auth-secret");
}

// A base setter that fails, called through the object: its code comes back unchanged and the old
// value stays. Strings fail for lack of memory, protocols for a value that is no enumerator.
struct FailingCall {
    // Used both as the name of the generated test and as its printed form.
    const char* name;
    std::function<int32_t(COxdSNMPSetting*)> call;
    // True when the call fails only because an allocation does; false when the value itself is
    // refused.
    bool needs_memory;
    int32_t expected;
};

void PrintTo(const FailingCall& c, std::ostream* os) {
    *os << c.name;
}

// The string setters must allocate to keep their copy, and the default setters among these cases
// copy strings as well. The value 99 is cast to a protocol type because the compiler would not
// take a plain number there.
const FailingCall failing_calls[] = {
    {"set_write_community", [](COxdSNMPSetting* s) { return s->set_write_community("new"); }, true,
     OXC_E_NO_MEMORY},
    {"set_trap_community", [](COxdSNMPSetting* s) { return s->set_trap_community("new"); }, true,
     OXC_E_NO_MEMORY},
    {"set_security_name", [](COxdSNMPSetting* s) { return s->set_security_name("new"); }, true,
     OXC_E_NO_MEMORY},
    {"set_auth_password", [](COxdSNMPSetting* s) { return s->set_auth_password("new"); }, true,
     OXC_E_NO_MEMORY},
    {"set_priv_password", [](COxdSNMPSetting* s) { return s->set_priv_password("new"); }, true,
     OXC_E_NO_MEMORY},
    {"set_auth_protocol",
     [](COxdSNMPSetting* s) { return s->set_auth_protocol(static_cast<EAuthProtocol>(99)); }, false,
     OXC_E_INVALID_VALUE},
    {"set_priv_protocol",
     [](COxdSNMPSetting* s) { return s->set_priv_protocol(static_cast<EPrivProtocol>(99)); }, false,
     OXC_E_INVALID_VALUE},
    {"set_default_read_community",
     [](COxdSNMPSetting* s) { return s->set_default_read_community(); }, true, OXC_E_NO_MEMORY},
    {"set_default_write_community",
     [](COxdSNMPSetting* s) { return s->set_default_write_community(); }, true, OXC_E_NO_MEMORY},
    {"set_default_trap_community",
     [](COxdSNMPSetting* s) { return s->set_default_trap_community(); }, true, OXC_E_NO_MEMORY},
    {"set_default_security_name", [](COxdSNMPSetting* s) { return s->set_default_security_name(); },
     true, OXC_E_NO_MEMORY},
    {"set_default_auth_password", [](COxdSNMPSetting* s) { return s->set_default_auth_password(); },
     true, OXC_E_NO_MEMORY},
    {"set_default_priv_password", [](COxdSNMPSetting* s) { return s->set_default_priv_password(); },
     true, OXC_E_NO_MEMORY},
};

class snmp_base_failures : public snmp_values, public ::testing::WithParamInterface<FailingCall> {};

TEST_P(snmp_base_failures, come_back_unchanged_and_keep_the_old_value) {
    const FailingCall& c = GetParam();
    // Taken before the hook is armed, since building this string may itself allocate.
    std::string before = items_of(setting);
    // Only the string cases run with failing allocations; the protocol cases must fail without any
    // help from the hook.
    if (c.needs_memory) alloc_hook::arm(0, true);
    int32_t rc = c.call(setting);
    // Disarmed before the checks, because items_of() and the test's own messages need memory
    // again.
    alloc_hook::disarm();
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(items_of(setting), before);
}

INSTANTIATE_TEST_SUITE_P(setters, snmp_base_failures, ::testing::ValuesIn(failing_calls),
                         [](const ::testing::TestParamInfo<FailingCall>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
