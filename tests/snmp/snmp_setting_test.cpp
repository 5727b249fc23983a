// COxdSNMPSetting: view lookup gated by the setting's type, the community setter rule through every
// table, and the accessors that pass through to the base class.
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <oxmDevCommon.h>

#include "support/alloc_hook.h"
#include "support/sweep.h"

namespace {

using CommunitySide = COxcSNMPParameter<IOxcSNMPCommunitySetting>;
using UserSide = COxcSNMPParameter<IOxcSNMPUserSetting>;

// Gives each test a new setting without a type and with undefined defaults. Several tests rely on
// this: an untyped setting hands out both views, and an empty community string finds no default.
class snmp_setting : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        setting = new COxdSNMPSetting();
    }
    void TearDown() override {
        setting->destroy();
        LeakCheckedTest::TearDown();
    }
    COxdSNMPSetting* setting = nullptr;
};

// The value base means that the setting does not answer itself, and the result is whatever
// COxcSNMPSetting::get_interface returns for the same identifier.
enum class View { community, user, base };

// A null type stands for a setting that was never given one.
struct GatingCase {
    const char* name;
    const char* type;
    const char* iid;
    View expected;
};

void PrintTo(const GatingCase& c, std::ostream* os) {
    *os << c.name;
}

// These four differ from the real identifiers only in letter case, by a trailing blank or in the
// last digit (f in place of e). They fail to match only if the comparison covers the full length
// and respects case.
const char upper_community_type[] = "9D78B717-C139-4BA9-BD5D-99315BDA40E1";
const char upper_community_iid[] = "16D06154-4DD5-40C4-A0EE-D659505DEBF8";
const char blank_user_iid[] = "2d00f400-1139-40a5-889a-ecf84b0571ce ";
const char near_user_iid[] = "2d00f400-1139-40a5-889a-ecf84b0571cf";

class snmp_setting_gating : public snmp_setting,
                            public ::testing::WithParamInterface<GatingCase> {};

TEST_P(snmp_setting_gating, hands_out_the_view_that_suits_the_type_or_asks_the_base_class) {
    const GatingCase& c = GetParam();
    setting->set_type(c.type);
    const void* expected = nullptr;
    int32_t expected_rc = 0;
    if (c.expected == View::community) {
        // The cast adjusts the pointer to the right base part of the object, so the later
        // comparison of addresses also catches an answer that is the right object but the wrong
        // view.
        expected = static_cast<const IOxdSNMPCommunitySetting*>(setting);
    } else if (c.expected == View::user) {
        expected = static_cast<const IOxdSNMPUserSetting*>(setting);
    } else {
        // The base class serves as the reference here: a qualified call bypasses the override and
        // yields both the expected code and the expected pointer, with no need to write either
        // down.
        expected_rc = setting->COxcSNMPSetting::get_interface(c.iid, &expected);
    }
    // Starts at 1 while expected starts at null, so the two can agree only if the call really
    // stores a result, even when that result is null.
    const void* by_const = reinterpret_cast<const void*>(1);
    EXPECT_EQ(static_cast<const COxdSNMPSetting*>(setting)->get_interface(c.iid, &by_const),
              expected_rc);
    EXPECT_EQ(by_const, expected);
    void* by_base_table = reinterpret_cast<void*>(1);
    // Goes through a base class pointer and the non-const overload, which shows that the override
    // is reached from there too and applies the same gate.
    EXPECT_EQ(static_cast<COxcSNMPSetting*>(setting)->get_interface(c.iid, &by_base_table),
              expected_rc);
    EXPECT_EQ(by_base_table, expected);
}

// An untyped setting gives both views, a typed one only its own, and everything else is passed on
// to the base class. The near misses use an untyped setting, where the exact identifier would have
// matched.
const GatingCase gating_cases[] = {
    {"untyped_community_view", nullptr, OXD_IID_SNMP_COMMUNITY_SETTING, View::community},
    {"untyped_user_view", nullptr, OXD_IID_SNMP_USER_SETTING, View::user},
    {"community_type_community_view", OXD_TYPE_SNMP_COMMUNITY, OXD_IID_SNMP_COMMUNITY_SETTING,
     View::community},
    {"community_type_user_view_goes_to_base", OXD_TYPE_SNMP_COMMUNITY, OXD_IID_SNMP_USER_SETTING,
     View::base},
    {"usm_type_user_view", OXD_TYPE_SNMP_USM, OXD_IID_SNMP_USER_SETTING, View::user},
    {"usm_type_community_view_goes_to_base", OXD_TYPE_SNMP_USM, OXD_IID_SNMP_COMMUNITY_SETTING,
     View::base},
    {"other_type_community_view_goes_to_base", "some-other-type", OXD_IID_SNMP_COMMUNITY_SETTING,
     View::base},
    {"other_type_user_view_goes_to_base", "some-other-type", OXD_IID_SNMP_USER_SETTING, View::base},
    {"upper_case_type_goes_to_base", upper_community_type, OXD_IID_SNMP_COMMUNITY_SETTING,
     View::base},
    {"upper_case_iid_goes_to_base", nullptr, upper_community_iid, View::base},
    {"iid_with_trailing_blank_goes_to_base", nullptr, blank_user_iid, View::base},
    {"iid_one_byte_off_goes_to_base", nullptr, near_user_iid, View::base},
    {"base_identifier_answered_by_base", OXD_TYPE_SNMP_USM, OXC_IID_SNMP_SETTING, View::base},
};

INSTANTIATE_TEST_SUITE_P(types, snmp_setting_gating, ::testing::ValuesIn(gating_cases),
                         [](const ::testing::TestParamInfo<GatingCase>& info) {
                             return std::string(info.param.name);
                         });

// Callers and stored data may hold these strings, and the near-miss spellings above are derived
// from them, so the literals are written out here to make any change to a constant show up.
TEST_F(snmp_setting, the_values_of_the_identifier_constants_are_fixed) {
    EXPECT_STREQ(OXD_TYPE_SNMP_COMMUNITY, "9d78b717-c139-4ba9-bd5d-99315bda40e1");
    EXPECT_STREQ(OXD_TYPE_SNMP_USM, "dc0562fd-e8d5-4835-9562-c6b1081e227a");
    EXPECT_STREQ(OXD_IID_SNMP_COMMUNITY_SETTING, "16d06154-4dd5-40c4-a0ee-d659505debf8");
    EXPECT_STREQ(OXD_IID_SNMP_USER_SETTING, "2d00f400-1139-40a5-889a-ecf84b0571ce");
}

TEST_F(snmp_setting, get_interface_refuses_null_arguments_and_stores_nothing) {
    // A marker that is never dereferenced. It is not null, so a call that stored null before
    // refusing would be noticed.
    const void* untouched = reinterpret_cast<const void*>(0x1234);
    EXPECT_EQ(static_cast<const COxdSNMPSetting*>(setting)->get_interface(nullptr, &untouched), -2);
    EXPECT_EQ(untouched, reinterpret_cast<const void*>(0x1234));
    void* untouched_too = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(setting->get_interface(nullptr, &untouched_too), -2);
    EXPECT_EQ(untouched_too, reinterpret_cast<void*>(0x1234));
    // The casts choose the overload, since a bare nullptr would fit both. Each overload has to
    // check its output pointer for itself.
    EXPECT_EQ(setting->get_interface(OXD_IID_SNMP_USER_SETTING, static_cast<void**>(nullptr)), -2);
    EXPECT_EQ(setting->get_interface(OXD_IID_SNMP_USER_SETTING, static_cast<const void**>(nullptr)),
              -2);
}

// Each way a caller reaches the community setters: the object and every table that holds them.
struct Route {
    const char* name;
    // The item is 0 for read, 1 for write and 2 for trap, the same numbering as in set_item and
    // live_item.
    std::function<int32_t(COxdSNMPSetting*, int item, const char*)> set;
};

// Taking the interface type makes the call go through the table of whichever base part the caller
// converted to. Any index other than 0 or 1 selects the trap community.
int32_t set_item(IOxcSNMPCommunitySetting* s, int item, const char* value) {
    return item == 0   ? s->set_read_community(value)
           : item == 1 ? s->set_write_community(value)
                       : s->set_trap_community(value);
}

// Reads from the object itself, so a value set through another table is also shown to land in the
// one shared place.
const char* live_item(const COxdSNMPSetting* s, int item) {
    return item == 0   ? s->get_read_community()
           : item == 1 ? s->get_write_community()
                       : s->get_trap_community();
}

// The object inherits the community setters through more than one base, and each base has a table
// of its own. A table that still led to the base setter would store an empty string and clear on
// null, which the tests below would catch.
const Route routes[] = {
    {"object",
     [](COxdSNMPSetting* s, int i, const char* v) {
         return i == 0   ? s->set_read_community(v)
                : i == 1 ? s->set_write_community(v)
                         : s->set_trap_community(v);
     }},
    {"base_class",
     [](COxdSNMPSetting* s, int i, const char* v) {
         COxcSNMPSetting* b = s;
         return i == 0   ? b->set_read_community(v)
                : i == 1 ? b->set_write_community(v)
                         : b->set_trap_community(v);
     }},
    {"community_side",
     [](COxdSNMPSetting* s, int i, const char* v) {
         return set_item(static_cast<CommunitySide*>(s), i, v);
     }},
    {"community_view",
     [](COxdSNMPSetting* s, int i, const char* v) {
         void* view = nullptr;
         // Works because these tests never set a USM type. EXPECT is used since ASSERT can only
         // stand in a function returning void, and this lambda returns the setter's code.
         EXPECT_EQ(s->get_interface(OXD_IID_SNMP_COMMUNITY_SETTING, &view), 0);
         return set_item(static_cast<IOxdSNMPCommunitySetting*>(view), i, v);
     }},
};

class snmp_setting_community_setters : public snmp_setting,
                                       public ::testing::WithParamInterface<Route> {};

TEST_P(snmp_setting_community_setters, an_empty_string_takes_the_items_default) {
    COxcSNMPSetting* defaults = setting->get_default_setting();
    ASSERT_EQ(defaults->set_read_community("public"), 0);
    ASSERT_EQ(defaults->set_write_community("private"), 0);
    ASSERT_EQ(defaults->set_trap_community("traps"), 0);
    // Three different defaults, so an item that took its neighbour's default would fail. For item
    // 0 the live value goes from "live" to "public".
    const char* expected[] = {"public", "private", "traps"};
    for (int item = 0; item < 3; ++item) {
        EXPECT_EQ(GetParam().set(setting, item, "live"), 0);
        EXPECT_STREQ(live_item(setting, item), "live");
        EXPECT_EQ(GetParam().set(setting, item, ""), 0);
        EXPECT_STREQ(live_item(setting, item), expected[item]);
    }
}

TEST_P(snmp_setting_community_setters,
       an_empty_string_without_default_gives_minus_7_and_keeps_the_value) {
    for (int item = 0; item < 3; ++item) {
        ASSERT_EQ(GetParam().set(setting, item, "live"), 0);
        // No default was set in this test, so the empty string leads to the copy of an undefined
        // default: the code is -7 and "live" stays.
        EXPECT_EQ(GetParam().set(setting, item, ""), -7);
        EXPECT_STREQ(live_item(setting, item), "live");
    }
}

TEST_P(snmp_setting_community_setters, null_gives_minus_2_without_calling_the_base_setter) {
    for (int item = 0; item < 3; ++item) {
        ASSERT_EQ(GetParam().set(setting, item, "live"), 0);
        // Reset after "live" has been stored, so that only the call with null is counted. A count
        // of 0 shows that it returned before copying anything.
        alloc_hook::reset_count();
        EXPECT_EQ(GetParam().set(setting, item, nullptr), -2);
        EXPECT_STREQ(live_item(setting, item), "live") << "the base setter would have cleared it";
        EXPECT_EQ(alloc_hook::count(), 0);
    }
}

TEST_P(snmp_setting_community_setters, base_setter_failures_come_back_unchanged) {
    ASSERT_EQ(GetParam().set(setting, 0, "old"), 0);
    // With 0 the very first allocation fails, whereas arm(1) would let one through. The old value
    // can survive only if the setter obtains the new copy before it gives up the old one.
    alloc_hook::arm(0, true);
    int32_t rc = GetParam().set(setting, 0, "new");
    alloc_hook::disarm();
    EXPECT_EQ(rc, OXC_E_NO_MEMORY);
    EXPECT_STREQ(setting->get_read_community(), "old");
}

INSTANTIATE_TEST_SUITE_P(tables, snmp_setting_community_setters, ::testing::ValuesIn(routes),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             return std::string(info.param.name);
                         });

// Writes and reads alternate between the object, the user side and the view, so a value set
// through one table is read back through another.
TEST_F(snmp_setting, usm_setters_hand_every_argument_to_the_base_class) {
    UserSide* side = setting;
    void* found = nullptr;
    ASSERT_EQ(setting->get_interface(OXD_IID_SNMP_USER_SETTING, &found), 0);
    IOxdSNMPUserSetting* view = static_cast<IOxdSNMPUserSetting*>(found);
    // This default is there to be ignored: if the USM setters followed the community rule, the
    // empty name below would turn into "default-user".
    ASSERT_EQ(setting->get_default_setting()->set_security_name("default-user"), 0);

    EXPECT_EQ(view->set_security_name(""), 0);
    EXPECT_STREQ(setting->get_security_name(), "") << "no default rule for USM strings";
    EXPECT_EQ(side->set_auth_password("secret-a"), 0);
    EXPECT_EQ(setting->set_auth_password(nullptr), 0);
    EXPECT_EQ(view->get_auth_password(), nullptr) << "NULL reaches the base setter, which clears";
    EXPECT_EQ(view->set_priv_password("secret-p"), 0);
    EXPECT_STREQ(side->get_priv_password(), "secret-p");

    EXPECT_EQ(view->set_security_level(NOxsSnmpPacket::SECURITY_LEVEL_AUTH_PRIV), 0);
    EXPECT_EQ(side->set_auth_protocol(NOxsSnmpPacket::AUTH_PROTOCOL_SHA), 0);
    EXPECT_EQ(setting->set_priv_protocol(NOxsSnmpPacket::PRIV_PROTOCOL_AES128), 0);
    EXPECT_EQ(view->get_security_level(), NOxsSnmpPacket::SECURITY_LEVEL_AUTH_PRIV);
    EXPECT_EQ(view->get_auth_protocol(), NOxsSnmpPacket::AUTH_PROTOCOL_SHA);
    EXPECT_EQ(side->get_priv_protocol(), NOxsSnmpPacket::PRIV_PROTOCOL_AES128);

    // The expected code comes from the base setter itself, so the test holds whatever code it
    // uses. The level stored earlier must survive both calls.
    auto bad_level = static_cast<NOxsSnmpPacket::ESecurityLevel>(17);
    EXPECT_EQ(view->set_security_level(bad_level),
              setting->COxcSNMPSetting::set_security_level(bad_level));
    EXPECT_EQ(view->get_security_level(), NOxsSnmpPacket::SECURITY_LEVEL_AUTH_PRIV);
}

// Both views repeat the timeout and retry functions, but there is one stored value behind them.
// Fetching both at once needs a setting without a type.
TEST_F(snmp_setting, timeout_and_retries_are_one_item_whichever_table_is_used) {
    void* community = nullptr;
    void* user = nullptr;
    ASSERT_EQ(setting->get_interface(OXD_IID_SNMP_COMMUNITY_SETTING, &community), 0);
    ASSERT_EQ(setting->get_interface(OXD_IID_SNMP_USER_SETTING, &user), 0);
    static_cast<IOxdSNMPCommunitySetting*>(community)->set_timeout_tick(30);
    static_cast<UserSide*>(setting)->set_retry_times(4);
    EXPECT_EQ(static_cast<IOxdSNMPUserSetting*>(user)->get_timeout_tick(), 30);
    EXPECT_EQ(static_cast<CommunitySide*>(setting)->get_retry_times(), 4);
    EXPECT_EQ(setting->COxcSNMPSetting::get_timeout_tick(), 30);
}

TEST_F(snmp_setting, set_type_types_the_defaults_too) {
    EXPECT_EQ(setting->get_type(), nullptr);
    EXPECT_EQ(setting->get_default_setting()->get_type(), nullptr);
    setting->set_type(OXD_TYPE_SNMP_USM);
    EXPECT_STREQ(setting->get_type(), OXD_TYPE_SNMP_USM);
    // The defaults are a setting of their own with their own type, which set_type has to keep in
    // step with the object's.
    EXPECT_STREQ(setting->get_default_setting()->get_type(), OXD_TYPE_SNMP_USM);
    // Compares addresses, not text: the text was found equal above, so a different address means a
    // copy.
    EXPECT_NE(setting->get_type(), OXD_TYPE_SNMP_USM) << "the setting keeps its own copy";
    // Through the base class pointer the call must still reach the override, or the defaults would
    // keep the old type.
    static_cast<COxcSNMPSetting*>(setting)->set_type(nullptr);
    EXPECT_EQ(setting->get_type(), nullptr);
    EXPECT_EQ(setting->get_default_setting()->get_type(), nullptr);
}

// The argument may point into text that set_type is about to replace, in the object or in its
// defaults. The new text must therefore be copied before either old one is released, or the call
// reads freed memory.
TEST_F(snmp_setting, set_type_takes_strings_the_object_and_its_defaults_own) {
    struct Case {
        const char* name;
        // A function rather than a pointer, because the address is known only after the first
        // set_type of each pass has stored the text.
        std::function<const char*(COxdSNMPSetting*)> argument;
        const char* expected;
    };
    const Case cases[] = {
        {"the defaults' type",
         [](COxdSNMPSetting* s) { return s->get_default_setting()->get_type(); },
         OXD_TYPE_SNMP_USM},
        {"the object's type", [](COxdSNMPSetting* s) { return s->get_type(); }, OXD_TYPE_SNMP_USM},
        {"the tail of the defaults' type",
         [](COxdSNMPSetting* s) { return s->get_default_setting()->get_type() + 24; },
         OXD_TYPE_SNMP_USM + 24},
        {"the end of the defaults' type",
         [](COxdSNMPSetting* s) {
             // Points at the terminating zero, so the type becomes an empty string, which is not
             // the same as the null of an untyped setting.
             return s->get_default_setting()->get_type() + strlen(OXD_TYPE_SNMP_USM);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the full type again on each pass, as the pass before may have left only a tail of
        // it, and offset 24 would then lie outside the text.
        setting->set_type(OXD_TYPE_SNMP_USM);
        setting->set_type(c.argument(setting));
        EXPECT_STREQ(setting->get_type(), c.expected);
        EXPECT_STREQ(setting->get_default_setting()->get_type(), c.expected);
    }
    // The loop ends with an empty type, so this first passes the empty text back, then the full
    // one. The user view is handed out at the end only if the type is still intact.
    setting->set_type(setting->get_default_setting()->get_type());
    setting->set_type(OXD_TYPE_SNMP_USM);
    setting->set_type(setting->get_default_setting()->get_type());
    void* view = nullptr;
    EXPECT_EQ(setting->get_interface(OXD_IID_SNMP_USER_SETTING, &view), 0);
}

// The pointer stays the same for the life of the object, and the caller must not destroy it. The
// checks also fix the undefined state of new defaults: -1 for the timeout, null for strings,
// UNDEFINED for the level.
TEST_F(snmp_setting, get_default_setting_lends_the_same_embedded_setting) {
    COxcSNMPSetting* defaults = setting->get_default_setting();
    EXPECT_EQ(setting->get_default_setting(), defaults);
    EXPECT_EQ(defaults->get_timeout_tick(), -1);
    EXPECT_EQ(defaults->get_read_community(), nullptr);
    EXPECT_EQ(defaults->get_security_level(), NOxsSnmpPacket::SECURITY_LEVEL_UNDEFINED);
}

TEST(snmp_setting_lifecycle, either_side_ends_the_object_and_clone_copies_only_the_base_part) {
    // This test has no fixture, so it takes the count of live blocks itself and compares it after
    // the object and both clones are gone.
    long live_before = alloc_hook::live();
    {
        COxdSNMPSetting* s = new COxdSNMPSetting();
        s->set_type(OXD_TYPE_SNMP_COMMUNITY);
        ASSERT_EQ(s->set_read_community("public"), 0);
        ASSERT_EQ(s->get_default_setting()->set_write_community("default"), 0);
        // A clone is a separate object that the caller owns and must end with its own destroy().
        IOxcSNMPParameter<IOxcSNMPCommunitySetting>* copy = static_cast<CommunitySide*>(s)->clone();
        ASSERT_NE(copy, nullptr);
        // The clone is compared through the same side it was made from, so the two sides are each
        // checked with their own clone and is_same.
        EXPECT_TRUE(static_cast<CommunitySide*>(s)->is_same(copy));
        EXPECT_STREQ(copy->get_read_community(), "public");
        copy->destroy();
        IOxcSNMPParameter<IOxcSNMPUserSetting>* user_copy = static_cast<UserSide*>(s)->clone();
        ASSERT_NE(user_copy, nullptr);
        EXPECT_TRUE(static_cast<UserSide*>(s)->is_same(user_copy));
        user_copy->destroy();
        // Ending the object through the user side must release everything, including the type and
        // the defaults, just as destroy() on the object does. The block count below would show
        // anything left behind.
        static_cast<UserSide*>(s)->destroy();
    }
    EXPECT_EQ(alloc_hook::live(), live_before);
}

TEST(snmp_setting_lifecycle, clone_without_memory_is_null_on_either_side) {
    COxdSNMPSetting* s = new COxdSNMPSetting();
    s->set_type(OXD_TYPE_SNMP_USM);
    // Name and password give clone() strings to copy, so memory can also run out after the new
    // object has been created.
    ASSERT_EQ(s->set_security_name("user"), 0);
    ASSERT_EQ(s->set_priv_password("p"), 0);
    IOxcSNMPParameter<IOxcSNMPUserSetting>* copy = nullptr;
    // The lambda reports success as a non-null clone. The variable keeps the result of the last
    // attempt, which is the one checked and destroyed below.
    sweep_allocation_failures(
        [&] { return (copy = static_cast<UserSide*>(s)->clone()) != nullptr; }, [] {});
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->get_security_name(), "user");
    copy->destroy();
    s->destroy();
}

}  // namespace

namespace {

// A secret item of a setting, reached through the base class's own setter (the object's community
// setters refuse NULL) and its getter.
struct SecretItem {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    int32_t (*set)(COxcSNMPSetting*, const char*);
    // Returns the address of the stored text itself, which the test below needs in order to watch
    // that block.
    const char* (*get)(const COxcSNMPSetting*);
};

// The qualified names call the base functions without virtual dispatch. That matters for the
// communities, where the object's own setter would answer null with -2 and leave the block in
// place.
const SecretItem secret_items[] = {
    {"read community",
     [](COxcSNMPSetting* s, const char* v) { return s->COxcSNMPSetting::set_read_community(v); },
     [](const COxcSNMPSetting* s) { return s->COxcSNMPSetting::get_read_community(); }},
    {"write community",
     [](COxcSNMPSetting* s, const char* v) { return s->COxcSNMPSetting::set_write_community(v); },
     [](const COxcSNMPSetting* s) { return s->COxcSNMPSetting::get_write_community(); }},
    {"trap community",
     [](COxcSNMPSetting* s, const char* v) { return s->COxcSNMPSetting::set_trap_community(v); },
     [](const COxcSNMPSetting* s) { return s->COxcSNMPSetting::get_trap_community(); }},
    {"auth password",
     [](COxcSNMPSetting* s, const char* v) { return s->COxcSNMPSetting::set_auth_password(v); },
     [](const COxcSNMPSetting* s) { return s->COxcSNMPSetting::get_auth_password(); }},
    {"priv password",
     [](COxcSNMPSetting* s, const char* v) { return s->COxcSNMPSetting::set_priv_password(v); },
     [](const COxcSNMPSetting* s) { return s->COxcSNMPSetting::get_priv_password(); }},
};

}  // namespace

// Runs 5 items, in the live values and in the defaults, through 3 ways of losing a block: 30
// cases, each with an object of its own.
TEST(snmp_setting_secrets, every_secret_block_is_zero_when_it_goes_back_to_the_heap) {
    enum class End { overwritten, cleared, destroyed };
    for (const SecretItem& item : secret_items) {
        for (bool in_defaults : {false, true}) {
            for (End end : {End::overwritten, End::cleared, End::destroyed}) {
                // The number at the end of the trace is the End value: 0 overwritten, 1 cleared, 2
                // destroyed.
                SCOPED_TRACE(std::string(item.name) + (in_defaults ? " of the defaults" : "") +
                             " " + std::to_string(static_cast<int>(end)));
                COxdSNMPSetting* object = new COxdSNMPSetting();
                // The defaults are a base class setting too, so the same setters and getters serve
                // both cases. Only the outer object is ever destroyed.
                COxcSNMPSetting* setting = in_defaults ? object->get_default_setting()
                                                       : static_cast<COxcSNMPSetting*>(object);
                ASSERT_EQ(item.set(setting, "s3cret-value"), 0);
                const char* block = item.get(setting);
                // The length includes the terminator, 13 bytes for this text. The watch has to
                // start while the block is still in use; afterwards the pointer must not be read
                // here, and only the hook knows the block's state.
                alloc_hook::watch_block(block, strlen(block) + 1);
                int32_t rc = 0;
                // For End::destroyed neither line applies, so the block is still held and is
                // released by destroy() below.
                if (end == End::overwritten) rc = item.set(setting, "another");
                if (end == End::cleared) rc = item.set(setting, nullptr);
                EXPECT_EQ(rc, 0);
                // Runs in every case, for the object must be freed anyway. When the value was
                // overwritten or cleared, the watched block is expected to have gone back before
                // this point.
                object->destroy();
                EXPECT_EQ(alloc_hook::watched_block_state(), 1);
            }
        }
    }
}
