// The base SNMP setting stand-in: undefined values, owned copies, clearing, failures that keep the
// old value, its own interface identifiers, copies and comparison.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <oxcCommon.h>

#include "support/alloc_hook.h"
#include "support/sweep.h"

namespace {

using namespace NOxsSnmpPacket;
using CommunitySide = COxcSNMPParameter<IOxcSNMPCommunitySetting>;
using UserSide = COxcSNMPParameter<IOxcSNMPUserSetting>;

// Each test gets a fresh setting that is allocated after the parent's SetUp and destroyed before
// the parent's TearDown. That order keeps the setting's whole life inside the leak check, so a
// string that a setter replaces or clears without freeing fails the test that caused it.
class base_setting : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        setting = new COxcSNMPSetting();
    }
    void TearDown() override {
        setting->destroy();
        LeakCheckedTest::TearDown();
    }
    COxcSNMPSetting* setting = nullptr;
};

// Undefined takes three forms: null for a string or the type, -1 for the two numbers, and an
// enumerator for the level and protocols. Null is distinct from the empty string, which counts as
// a defined value.
TEST_F(base_setting, a_new_setting_defines_nothing) {
    EXPECT_EQ(setting->get_type(), nullptr);
    EXPECT_EQ(setting->get_timeout_tick(), -1);
    EXPECT_EQ(setting->get_retry_times(), -1);
    EXPECT_EQ(setting->get_read_community(), nullptr);
    EXPECT_EQ(setting->get_write_community(), nullptr);
    EXPECT_EQ(setting->get_trap_community(), nullptr);
    EXPECT_EQ(setting->get_security_name(), nullptr);
    EXPECT_EQ(setting->get_security_level(), SECURITY_LEVEL_UNDEFINED);
    EXPECT_EQ(setting->get_auth_protocol(), AUTH_PROTOCOL_UNDEFINED);
    EXPECT_EQ(setting->get_priv_protocol(), PRIV_PROTOCOL_UNDEFINED);
    EXPECT_EQ(setting->get_auth_password(), nullptr);
    EXPECT_EQ(setting->get_priv_password(), nullptr);
}

TEST_F(base_setting, setters_keep_copies_and_null_or_minus_1_make_an_item_undefined) {
    char text[] = "public";
    ASSERT_EQ(setting->set_read_community(text), 0);
    // Had the setter stored the caller's pointer, the getter would now answer "Xublic".
    text[0] = 'X';
    EXPECT_STREQ(setting->get_read_community(), "public");
    // The argument here is the very block the setting is about to replace, so the setter has to
    // copy before it frees; the other order would read freed memory.
    ASSERT_EQ(setting->set_read_community(setting->get_read_community()), 0) << "its own string";
    EXPECT_STREQ(setting->get_read_community(), "public");
    // Null is a value here, not a bad argument: the call succeeds and clears the item.
    // COxdSNMPSetting's override differs and refuses null.
    EXPECT_EQ(setting->set_read_community(nullptr), 0);
    EXPECT_EQ(setting->get_read_community(), nullptr);
    ASSERT_EQ(setting->set_security_level(SECURITY_LEVEL_AUTH_NO_PRIV), 0);
    EXPECT_EQ(setting->set_security_level(SECURITY_LEVEL_UNDEFINED), 0);
    EXPECT_EQ(setting->get_security_level(), SECURITY_LEVEL_UNDEFINED);
    // The 5 comes first so that the final -1 must come from the second call and not from the
    // initial state.
    setting->set_timeout_tick(5);
    setting->set_timeout_tick(-1);
    EXPECT_EQ(setting->get_timeout_tick(), -1);
}

TEST_F(base_setting, a_refused_value_keeps_the_old_one) {
    ASSERT_EQ(setting->set_auth_password("old"), 0);
    // From here the setter's allocation for its copy of "new" fails. It has to obtain the new
    // block before letting go of "old", or the check after disarm would find the old password
    // gone.
    alloc_hook::arm(0);
    EXPECT_EQ(setting->set_auth_password("new"), OXC_E_NO_MEMORY);
    alloc_hook::disarm();
    EXPECT_STREQ(setting->get_auth_password(), "old");
    ASSERT_EQ(setting->set_priv_protocol(PRIV_PROTOCOL_AES256), 0);
    // AES256 was stored just before, so a setter that wrote first and checked the range afterwards
    // would be caught by the last line of this test.
    EXPECT_EQ(setting->set_priv_protocol(static_cast<EPrivProtocol>(5)), OXC_E_INVALID_VALUE);
    EXPECT_EQ(setting->set_auth_protocol(static_cast<EAuthProtocol>(-2)), OXC_E_INVALID_VALUE);
    EXPECT_EQ(setting->get_priv_protocol(), PRIV_PROTOCOL_AES256);
}

// set_type returns nothing, so a failed copy shows only in the result: the old type is dropped and
// the empty string takes its place. It must not become null, because
// COxdSNMPSetting::get_interface reads a null type as permission to hand out both views, while an
// empty type equals neither type name unless one is empty itself.
TEST_F(base_setting, a_type_that_cannot_be_copied_matches_no_identifier) {
    setting->set_type("first-type");
    alloc_hook::arm(0);
    setting->set_type("second-type");
    alloc_hook::disarm();
    ASSERT_NE(setting->get_type(), nullptr);
    EXPECT_STREQ(setting->get_type(), "");
    // The failed state is not final; the next copy that succeeds replaces it.
    setting->set_type("third-type");
    EXPECT_STREQ(setting->get_type(), "third-type");
}

TEST_F(base_setting, get_interface_answers_its_own_identifiers) {
    const void* out = nullptr;
    // The cast to const picks the overload that fills a const void*; the calls below use the other
    // one.
    EXPECT_EQ(
        static_cast<const COxcSNMPSetting*>(setting)->get_interface(OXC_IID_SNMP_SETTING, &out), 0);
    EXPECT_EQ(out, setting);
    void* side = nullptr;
    EXPECT_EQ(setting->get_interface(OXC_IID_SNMP_USER_PARAMETER, &side), 0);
    // The setting has several base parts at different addresses, and a void* carries no type to
    // adjust by. The answer must therefore already be the address of the requested part, which is
    // what the static_cast computes.
    EXPECT_EQ(side, static_cast<UserSide*>(setting));
    EXPECT_EQ(setting->get_interface(OXC_IID_SNMP_COMMUNITY_PARAMETER, &side), 0);
    EXPECT_EQ(side, static_cast<CommunitySide*>(setting));
    // side still holds the community part from the call before, so the null seen next proves that
    // a failed lookup overwrites the output.
    EXPECT_EQ(setting->get_interface("unknown", &side), OXC_E_NO_INTERFACE);
    EXPECT_EQ(side, nullptr);
    EXPECT_EQ(setting->get_interface(nullptr, &side), OXC_E_INVALID_ARGUMENT);
}

TEST_F(base_setting, clone_copies_every_item_and_is_same_compares_them) {
    setting->set_type("t");
    setting->set_timeout_tick(10);
    ASSERT_EQ(setting->set_trap_community("traps"), 0);
    ASSERT_EQ(setting->set_security_name("user"), 0);
    ASSERT_EQ(setting->set_auth_protocol(AUTH_PROTOCOL_MD5), 0);
    IOxcSNMPParameter<IOxcSNMPUserSetting>* copy = nullptr;
    // copy holds whatever the sweep's last call to clone returned, and the assertion after it
    // requires that to be a real object. Clones that fail on the way must free what they had
    // already copied, or the leak check reports them.
    sweep_allocation_failures(
        [&] { return (copy = static_cast<UserSide*>(setting)->clone()) != nullptr; }, [] {});
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(static_cast<UserSide*>(setting)->is_same(copy));
    EXPECT_EQ(copy->get_auth_protocol(), AUTH_PROTOCOL_MD5);
    void* whole = nullptr;
    // This downcast is valid only because cloning through the user side builds a whole setting,
    // not just that side. The type and trap community checked below confirm that the rest came
    // along.
    auto* copied_setting = static_cast<COxcSNMPSetting*>(static_cast<UserSide*>(copy));
    ASSERT_EQ(copied_setting->get_interface(OXC_IID_SNMP_SETTING, &whole), 0);
    EXPECT_STREQ(copied_setting->get_type(), "t");
    EXPECT_STREQ(copied_setting->get_trap_community(), "traps");
    EXPECT_TRUE(static_cast<CommunitySide*>(setting)->is_same(copied_setting));
    copy->set_security_name("other");
    EXPECT_FALSE(static_cast<UserSide*>(setting)->is_same(copy));
    EXPECT_FALSE(static_cast<UserSide*>(setting)->is_same(nullptr));
    // Destroying through the interface pointer has to free the whole setting, including the
    // strings of the community side.
    copy->destroy();
}

// Every item of both sides set to a value of its own.
void fill_every_item(COxcSNMPSetting* s) {
    // The strings all differ from one another, so a clone that swapped two items, such as read and
    // write, would show up.
    s->set_type("full-type");
    s->set_timeout_tick(10);
    s->set_retry_times(2);
    // A failed ASSERT leaves only this helper; the calling test carries on with a partly filled
    // setting.
    ASSERT_EQ(s->set_read_community("read"), 0);
    ASSERT_EQ(s->set_write_community("write"), 0);
    ASSERT_EQ(s->set_trap_community("traps"), 0);
    ASSERT_EQ(s->set_security_name("user"), 0);
    ASSERT_EQ(s->set_security_level(SECURITY_LEVEL_AUTH_PRIV), 0);
    ASSERT_EQ(s->set_auth_protocol(AUTH_PROTOCOL_SHA512), 0) << "the last protocol is accepted";
    ASSERT_EQ(s->set_priv_protocol(PRIV_PROTOCOL_AES256), 0);
    ASSERT_EQ(s->set_auth_password("auth"), 0);
    ASSERT_EQ(s->set_priv_password("priv"), 0);
}

// Clones through the community side, where the test above went through the user side. A failed
// clone stays null through the casts, so callers assert on the result, and they own it and must
// call destroy().
COxcSNMPSetting* clone_of(COxcSNMPSetting* s) {
    return static_cast<COxcSNMPSetting*>(
        static_cast<CommunitySide*>(static_cast<CommunitySide*>(s)->clone()));
}

TEST_F(base_setting, a_clone_carries_every_item_and_an_untyped_one_stays_untyped) {
    COxcSNMPSetting* untyped = clone_of(setting);
    ASSERT_NE(untyped, nullptr);
    EXPECT_EQ(untyped->get_type(), nullptr);
    EXPECT_EQ(untyped->get_read_community(), nullptr);
    EXPECT_EQ(untyped->get_security_level(), SECURITY_LEVEL_UNDEFINED);
    untyped->destroy();

    // The same setting is filled only now, after its untyped clone has been checked and destroyed.
    fill_every_item(setting);
    COxcSNMPSetting* copy = clone_of(setting);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->get_type(), "full-type");
    EXPECT_EQ(copy->get_timeout_tick(), 10);
    EXPECT_EQ(copy->get_retry_times(), 2);
    EXPECT_STREQ(copy->get_read_community(), "read");
    EXPECT_STREQ(copy->get_write_community(), "write");
    EXPECT_STREQ(copy->get_trap_community(), "traps");
    EXPECT_STREQ(copy->get_security_name(), "user");
    EXPECT_EQ(copy->get_security_level(), SECURITY_LEVEL_AUTH_PRIV);
    EXPECT_EQ(copy->get_auth_protocol(), AUTH_PROTOCOL_SHA512);
    EXPECT_EQ(copy->get_priv_protocol(), PRIV_PROTOCOL_AES256);
    EXPECT_STREQ(copy->get_auth_password(), "auth");
    EXPECT_STREQ(copy->get_priv_password(), "priv");
    // Equal text at different addresses: if the two shared a block, destroying both would free it
    // twice.
    EXPECT_NE(copy->get_auth_password(), setting->get_auth_password()) << "a copy of its own";
    copy->destroy();
}

// One change to a copy: the side it belongs to compares unequal, the other side still equal.
struct Difference {
    const char* name;
    // Timeout and retries are marked true although both sides compare them; the test below picks
    // those two out by name.
    bool community_side;
    std::function<void(COxcSNMPSetting*)> change;
};

// GoogleTest finds this by argument type and prints the name for a failing parameter instead of
// the raw bytes of the struct.
void PrintTo(const Difference& d, std::ostream* os) {
    *os << d.name;
}

// Each change starts from the values of fill_every_item, so retries 3 stands against 2. The
// "in_case" entries, such as "READ" against "read", show that text is compared by exact case, and
// the "unset" ones set null against text, which the comparison must settle without reading through
// the null.
const Difference differences[] = {
    {"timeout", true, [](COxcSNMPSetting* s) { s->set_timeout_tick(11); }},
    {"retries", true, [](COxcSNMPSetting* s) { s->set_retry_times(3); }},
    {"read_community_in_case", true, [](COxcSNMPSetting* s) { s->set_read_community("READ"); }},
    {"read_community_unset", true, [](COxcSNMPSetting* s) { s->set_read_community(nullptr); }},
    {"write_community", true, [](COxcSNMPSetting* s) { s->set_write_community("writes"); }},
    {"trap_community_unset", true, [](COxcSNMPSetting* s) { s->set_trap_community(nullptr); }},
    {"security_name_in_case", false, [](COxcSNMPSetting* s) { s->set_security_name("User"); }},
    {"security_name_unset", false, [](COxcSNMPSetting* s) { s->set_security_name(nullptr); }},
    {"security_level", false,
     [](COxcSNMPSetting* s) { s->set_security_level(SECURITY_LEVEL_AUTH_NO_PRIV); }},
    {"auth_protocol", false, [](COxcSNMPSetting* s) { s->set_auth_protocol(AUTH_PROTOCOL_SHA); }},
    {"priv_protocol", false, [](COxcSNMPSetting* s) { s->set_priv_protocol(PRIV_PROTOCOL_DES); }},
    {"auth_password", false, [](COxcSNMPSetting* s) { s->set_auth_password("auth2"); }},
    {"priv_password_unset", false, [](COxcSNMPSetting* s) { s->set_priv_password(nullptr); }},
};

// Combining the fixture with the parameter interface gives every table entry a setting of its own,
// so no change carries over to the next.
class base_setting_is_same : public base_setting,
                             public ::testing::WithParamInterface<Difference> {};

TEST_P(base_setting_is_same, any_single_difference_makes_its_side_unequal) {
    fill_every_item(setting);
    COxcSNMPSetting* copy = clone_of(setting);
    ASSERT_NE(copy, nullptr);
    GetParam().change(copy);
    bool timeout_or_retries =
        GetParam().name == std::string("timeout") || GetParam().name == std::string("retries");
    // For "write_community" this yields true here and false for the user side; for "timeout" both
    // come out true, because the name test overrides the side flag.
    bool community_differs = GetParam().community_side || timeout_or_retries;
    bool user_differs = !GetParam().community_side || timeout_or_retries;
    EXPECT_EQ(static_cast<CommunitySide*>(setting)->is_same(copy), !community_differs);
    EXPECT_EQ(static_cast<UserSide*>(setting)->is_same(copy), !user_differs);
    // Swapping the roles matters for the unset entries: the null is now in the object that runs
    // the comparison.
    EXPECT_EQ(static_cast<CommunitySide*>(copy)->is_same(setting), !community_differs)
        << "either way round";
    copy->destroy();
}

INSTANTIATE_TEST_SUITE_P(items, base_setting_is_same, ::testing::ValuesIn(differences),
                         [](const ::testing::TestParamInfo<Difference>& info) {
                             // The names become part of the test names, so they must be unique and
                             // use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(base_setting, refuses_what_is_no_enumerator_and_null_on_either_side) {
    // One value below and one above the accepted range; the level was never set, so it must still
    // read as undefined after each refusal.
    for (int32_t level : {-2, 3}) {
        EXPECT_EQ(setting->set_security_level(static_cast<ESecurityLevel>(level)),
                  OXC_E_INVALID_VALUE);
        EXPECT_EQ(setting->get_security_level(), SECURITY_LEVEL_UNDEFINED);
    }
    // 7 is refused while SHA512, the last protocol, is accepted, which pins the upper bound from
    // both sides.
    EXPECT_EQ(setting->set_auth_protocol(static_cast<EAuthProtocol>(7)), OXC_E_INVALID_VALUE);
    EXPECT_EQ(setting->set_auth_protocol(AUTH_PROTOCOL_SHA512), 0);
    EXPECT_FALSE(static_cast<CommunitySide*>(setting)->is_same(nullptr));
}

TEST_F(base_setting, the_empty_type_is_kept_and_freed_like_any_other) {
    setting->set_type("");
    ASSERT_NE(setting->get_type(), nullptr);
    EXPECT_STREQ(setting->get_type(), "");
    // Replacing the empty type has to free its block as well; a setter that took "" for nothing to
    // free would leak it.
    setting->set_type("next");
    setting->set_type("");
    EXPECT_STREQ(setting->get_type(), "");
    // The fixture's leak check: no type was left behind.
}

TEST_F(base_setting, an_unknown_identifier_is_a_failure_code) {
    // A non-null start value, so that the null expected at the end must have been written by the
    // call.
    void* out = setting;
    int32_t rc = setting->get_interface("unknown", &out);
    EXPECT_LT(rc, 0);
    // The literal pins the number itself, which a comparison with the named constant would not do
    // if the constant changed.
    EXPECT_EQ(rc, -103);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
