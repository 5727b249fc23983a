// Copying device defaults into live values: single items, groups in order, and set_default_all by
// the setting's type.
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <oxmDevCommon.h>

#include "support/alloc_hook.h"
#include "support/settings.h"
#include "support/sweep.h"

namespace {

using namespace NOxsSnmpPacket;

// Fixture around one untyped setting. Both views are fetched while no type is set, because a typed
// setting hands out no more than the view that suits it. The defaults belong to the setting and
// are only lent, so no test destroys them.
class setting_defaults : public LeakCheckedTest {
protected:
    void SetUp() override {
        // The base SetUp runs before the allocation and the base TearDown after destroy(), so the
        // setting's whole life lies between the two base calls.
        LeakCheckedTest::SetUp();
        setting = new COxdSNMPSetting();
        defaults = setting->get_default_setting();
        void* found = nullptr;
        // ASSERT, because the tests call straight through these pointers: a fatal failure here
        // skips the test body. TearDown still runs, and setting already points to an object by
        // then.
        ASSERT_EQ(setting->get_interface(OXD_IID_SNMP_COMMUNITY_SETTING, &found), 0);
        // The void pointer carries no type, so the cast must name exactly the interface that the
        // identifier stands for; any other type would use the wrong part of the object.
        community = static_cast<IOxdSNMPCommunitySetting*>(found);
        ASSERT_EQ(setting->get_interface(OXD_IID_SNMP_USER_SETTING, &found), 0);
        user = static_cast<IOxdSNMPUserSetting*>(found);
    }
    void TearDown() override {
        // Ends the embedded defaults and both views too, so none of the other three pointers may
        // be used after this call.
        setting->destroy();
        LeakCheckedTest::TearDown();
    }

    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // argument, and the call would not compile.
    void fill_every_default() { ::fill_every_default(defaults); }
    // Text snapshot of the live values. Comparing one taken before a call with one taken after
    // shows that the call changed nothing.
    std::string live() const { return items_of(setting); }

    COxdSNMPSetting* setting = nullptr;
    COxcSNMPSetting* defaults = nullptr;
    IOxdSNMPCommunitySetting* community = nullptr;
    IOxdSNMPUserSetting* user = nullptr;
};

// One row per public single-item operation: how to reach it through its view, and which live value
// it fills.
struct Item {
    // Becomes the last part of the gtest name, so it has to be unique and limited to letters,
    // digits and underscores.
    const char* name;
    // Takes both views so that one signature serves the community and the USM rows; a row uses the
    // one that holds its item.
    std::function<int32_t(IOxdSNMPCommunitySetting*, IOxdSNMPUserSetting*)> copy_default;
    // Takes the base class, so the same function reads the item from the live setting and from the
    // defaults.
    std::function<std::string(const COxcSNMPSetting*)> live;
    // Makes the default undefined: a null pointer for strings, the UNDEFINED enumerator for the
    // level and the protocols.
    std::function<void(COxcSNMPSetting*)> clear_default;
};

// Building a std::string from a null pointer is undefined behaviour, so null gets a text of its
// own. An empty string stays empty and can be told apart from null.
std::string text_of(const char* s) {
    return s == nullptr ? "(null)" : s;
}

// A new row works only if fill_every_default gives its item a value that differs from the
// untouched live one; otherwise the check for a change in the first test fails.
const Item items[] = {
    {"read_community",
     [](IOxdSNMPCommunitySetting* c, IOxdSNMPUserSetting*) {
         return c->set_default_read_community();
     },
     [](const COxcSNMPSetting* s) { return text_of(s->get_read_community()); },
     [](COxcSNMPSetting* d) { d->set_read_community(nullptr); }},
    {"write_community",
     [](IOxdSNMPCommunitySetting* c, IOxdSNMPUserSetting*) {
         return c->set_default_write_community();
     },
     [](const COxcSNMPSetting* s) { return text_of(s->get_write_community()); },
     [](COxcSNMPSetting* d) { d->set_write_community(nullptr); }},
    {"trap_community",
     [](IOxdSNMPCommunitySetting* c, IOxdSNMPUserSetting*) {
         return c->set_default_trap_community();
     },
     [](const COxcSNMPSetting* s) { return text_of(s->get_trap_community()); },
     [](COxcSNMPSetting* d) { d->set_trap_community(nullptr); }},
    {"security_name",
     [](IOxdSNMPCommunitySetting*, IOxdSNMPUserSetting* u) {
         return u->set_default_security_name();
     },
     [](const COxcSNMPSetting* s) { return text_of(s->get_security_name()); },
     [](COxcSNMPSetting* d) { d->set_security_name(nullptr); }},
    {"security_level",
     [](IOxdSNMPCommunitySetting*, IOxdSNMPUserSetting* u) {
         return u->set_default_security_level();
     },
     [](const COxcSNMPSetting* s) { return std::to_string(s->get_security_level()); },
     [](COxcSNMPSetting* d) { d->set_security_level(SECURITY_LEVEL_UNDEFINED); }},
    {"auth_protocol",
     [](IOxdSNMPCommunitySetting*, IOxdSNMPUserSetting* u) {
         return u->set_default_auth_protocol();
     },
     [](const COxcSNMPSetting* s) { return std::to_string(s->get_auth_protocol()); },
     [](COxcSNMPSetting* d) { d->set_auth_protocol(AUTH_PROTOCOL_UNDEFINED); }},
    {"priv_protocol",
     [](IOxdSNMPCommunitySetting*, IOxdSNMPUserSetting* u) {
         return u->set_default_priv_protocol();
     },
     [](const COxcSNMPSetting* s) { return std::to_string(s->get_priv_protocol()); },
     [](COxcSNMPSetting* d) { d->set_priv_protocol(PRIV_PROTOCOL_UNDEFINED); }},
    {"auth_password",
     [](IOxdSNMPCommunitySetting*, IOxdSNMPUserSetting* u) {
         return u->set_default_auth_password();
     },
     [](const COxcSNMPSetting* s) { return text_of(s->get_auth_password()); },
     [](COxcSNMPSetting* d) { d->set_auth_password(nullptr); }},
    {"priv_password",
     [](IOxdSNMPCommunitySetting*, IOxdSNMPUserSetting* u) {
         return u->set_default_priv_password();
     },
     [](const COxcSNMPSetting* s) { return text_of(s->get_priv_password()); },
     [](COxcSNMPSetting* d) { d->set_priv_password(nullptr); }},
};

class setting_defaults_item : public setting_defaults,
                              public ::testing::WithParamInterface<Item> {};

// Comparing with the value before shows that the call did something, and comparing with the
// defaults shows that it copied the right item. Either check alone could pass by accident.
TEST_P(setting_defaults_item, a_defined_default_is_copied_into_the_live_value) {
    fill_every_default();
    std::string before = GetParam().live(setting);
    EXPECT_EQ(GetParam().copy_default(community, user), 0);
    EXPECT_NE(GetParam().live(setting), before);
    EXPECT_EQ(GetParam().live(setting), GetParam().live(defaults));
}

// Only the item under test loses its default, so -7 must come from that item. The snapshot covers
// the setting and not just this item, so a write to a neighbour would show as well.
TEST_P(setting_defaults_item, an_undefined_default_gives_minus_7_and_touches_nothing) {
    fill_every_default();
    GetParam().clear_default(defaults);
    std::string before = live();
    EXPECT_EQ(GetParam().copy_default(community, user), -7);
    EXPECT_EQ(live(), before);
}

// Clearing the default afterwards must not reach the live value. For the string items this fails
// if the live setting merely points at the default's text.
TEST_P(setting_defaults_item, the_copy_is_taken_at_the_moment_of_the_call) {
    fill_every_default();
    ASSERT_EQ(GetParam().copy_default(community, user), 0);
    std::string copied = GetParam().live(setting);
    GetParam().clear_default(defaults);
    EXPECT_EQ(GetParam().live(setting), copied);
}

// The generator replaces the row index in the test name, so a failure ends in "/read_community"
// rather than "/0".
INSTANTIATE_TEST_SUITE_P(items, setting_defaults_item, ::testing::ValuesIn(items),
                         [](const ::testing::TestParamInfo<Item>& info) {
                             return std::string(info.param.name);
                         });

// For a default, null means undefined while an empty string is a value like any other and gets
// copied.
TEST_F(setting_defaults, an_empty_default_string_reaches_the_base_setter_unchanged) {
    ASSERT_EQ(defaults->set_read_community(""), 0);
    // The qualified call goes directly to the base setter. A non-empty value is stored first so
    // that the change to an empty string can be seen.
    ASSERT_EQ(setting->COxcSNMPSetting::set_read_community("live"), 0);
    // The copy has to use the base setter: the setting's own community setter takes an empty
    // string as a request for the default.
    EXPECT_EQ(community->set_default_read_community(), 0);
    EXPECT_STREQ(setting->get_read_community(), "") << "not -7, and no default asked for again";
    ASSERT_EQ(defaults->set_security_name(""), 0);
    EXPECT_EQ(user->set_default_security_name(), 0);
    EXPECT_STREQ(setting->get_security_name(), "");
}

TEST_F(setting_defaults, a_group_stops_at_the_first_undefined_item_and_keeps_what_it_copied) {
    fill_every_default();
    defaults->set_write_community(nullptr);
    // The order is read, write, trap. The read community is copied, the undefined write community
    // returns -7, and the trap community stays null although its default is defined.
    EXPECT_EQ(community->set_default_community(), -7);
    EXPECT_STREQ(setting->get_read_community(), "public");
    EXPECT_EQ(setting->get_write_community(), nullptr);
    EXPECT_EQ(setting->get_trap_community(), nullptr) << "items after the stop are not attempted";

    defaults->set_auth_protocol(AUTH_PROTOCOL_UNDEFINED);
    // Name and level come before the authentication protocol and are copied; the privacy protocol
    // and password come after it and keep their initial values.
    EXPECT_EQ(user->set_default_usm(), -7);
    EXPECT_STREQ(setting->get_security_name(), "admin");
    EXPECT_EQ(setting->get_security_level(), SECURITY_LEVEL_AUTH_PRIV);
    EXPECT_EQ(setting->get_auth_protocol(), AUTH_PROTOCOL_UNDEFINED);
    EXPECT_EQ(setting->get_priv_protocol(), PRIV_PROTOCOL_UNDEFINED);
    EXPECT_EQ(setting->get_priv_password(), nullptr);
}

TEST_F(setting_defaults, a_base_setter_error_stops_the_group_and_comes_back_unchanged) {
    fill_every_default();
    alloc_hook::arm(1);  // the read community's copy succeeds, the write community's does not
    // The result is kept in a variable so that the hook can be disarmed before any check runs; a
    // failing check allocates memory for its message.
    int32_t rc = community->set_default_community();
    alloc_hook::disarm();
    EXPECT_EQ(rc, OXC_E_NO_MEMORY);
    EXPECT_STREQ(setting->get_read_community(), "public");
    EXPECT_EQ(setting->get_write_community(), nullptr);
    EXPECT_EQ(setting->get_trap_community(), nullptr);
}

// The type decides what get_interface and set_default_all do, but not the two group calls: the USM
// group is copied under the community type, and the community group under an unknown one.
TEST_F(setting_defaults, groups_copy_whatever_the_type) {
    fill_every_default();
    setting->set_type(OXD_TYPE_SNMP_COMMUNITY);
    EXPECT_EQ(setting->set_default_usm(), 0);
    EXPECT_STREQ(setting->get_priv_password(), "priv-secret");
    setting->set_type("another-type");
    EXPECT_EQ(setting->set_default_community(), 0);
    EXPECT_STREQ(setting->get_trap_community(), "traps");
}

// The two flags count only when expected_rc is 0; for an error the test compares snapshots and
// returns before reading them.
struct TypeCase {
    const char* name;
    const char* type;
    int32_t expected_rc;
    bool community_copied;
    bool usm_copied;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TypeCase.
// Without it the parameter is printed as raw bytes, pointers included.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class setting_defaults_all : public setting_defaults,
                             public ::testing::WithParamInterface<TypeCase> {};

TEST_P(setting_defaults_all, copies_the_base_items_and_the_group_of_the_type) {
    const TypeCase& c = GetParam();
    fill_every_default();
    setting->set_type(c.type);
    // Taken after set_type, so that only the effect of set_default_all is compared.
    std::string before = live();
    EXPECT_EQ(setting->set_default_all(), c.expected_rc);
    // An unknown type has to be refused before the first copy, or the timeout would already have
    // changed when -2 comes back.
    if (c.expected_rc != 0) {
        EXPECT_EQ(live(), before) << "nothing copied, not even the timeout";
        return;
    }
    EXPECT_EQ(setting->get_timeout_tick(), 50);
    EXPECT_EQ(setting->get_retry_times(), 3);
    // The strings of a new setting are null, so a non-null pointer means that the group was
    // copied. Both groups are checked to show that the other one was left out.
    EXPECT_EQ(setting->get_read_community() != nullptr, c.community_copied);
    EXPECT_EQ(setting->get_trap_community() != nullptr, c.community_copied);
    EXPECT_EQ(setting->get_security_name() != nullptr, c.usm_copied);
    EXPECT_EQ(setting->get_priv_password() != nullptr, c.usm_copied);
}

// The USM type identifier in upper case. Types are compared with regard to case, so this counts as
// an unknown type and gives -2.
const char upper_usm_type[] = "DC0562FD-E8D5-4835-9562-C6B1081E227A";

INSTANTIATE_TEST_SUITE_P(
    types, setting_defaults_all,
    ::testing::Values(TypeCase{"untyped_is_community", nullptr, 0, true, false},
                      TypeCase{"community", OXD_TYPE_SNMP_COMMUNITY, 0, true, false},
                      TypeCase{"usm", OXD_TYPE_SNMP_USM, 0, false, true},
                      TypeCase{"other_type", "some-other-type", -2, false, false},
                      TypeCase{"usm_in_upper_case", upper_usm_type, -2, false, false}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST_F(setting_defaults, base_items_go_first_and_an_undefined_timeout_stops_everything) {
    // The cast gives every element the type const char*; a bare nullptr has a type of its own, and
    // the list's element type could not be deduced.
    for (const char* type :
         {static_cast<const char*>(nullptr), OXD_TYPE_SNMP_COMMUNITY, OXD_TYPE_SNMP_USM}) {
        fill_every_default();
        // For the timeout and the retry count -1 is the mark for undefined.
        defaults->set_timeout_tick(-1);
        setting->set_type(type);
        std::string before = live();
        EXPECT_EQ(setting->set_default_all(), -7);
        EXPECT_EQ(live(), before) << "not even the retry count is copied";
    }
    defaults->set_timeout_tick(20);
    defaults->set_retry_times(-1);
    // The timeout of 20 is defined and copied first, then the retry count of -1 ends the call with
    // -7.
    EXPECT_EQ(setting->set_default_all(), -7);
    EXPECT_EQ(setting->get_timeout_tick(), 20)
        << "the timeout before the stopping item stays copied";
    EXPECT_EQ(setting->get_read_community(), nullptr);
}

// Only -1 means undefined, so a test for "below zero" would be wrong: 0 and -2 are both copied as
// they are. The other defaults are filled because set_default_all goes on to the community group,
// where an undefined item would give -7.
TEST_F(setting_defaults, zero_and_other_negative_numbers_are_defined_defaults) {
    fill_every_default();
    for (int32_t value : {0, -2}) {
        defaults->set_timeout_tick(value);
        defaults->set_retry_times(value);
        EXPECT_EQ(setting->set_default_all(), 0);
        EXPECT_EQ(setting->get_timeout_tick(), value);
        EXPECT_EQ(setting->get_retry_times(), value);
    }
}

}  // namespace
