// The base SNMP setting stand-in: undefined values, owned copies, clearing, failures that keep the
// old value, its own interface identifiers, copies and comparison.
#include <gtest/gtest.h>

#include <oxcCommon.h>

#include "../support/alloc_hook.h"
#include "../support/sweep.h"

namespace {

using namespace NOxsSnmpPacket;
using CommunitySide = COxcSNMPParameter<IOxcSNMPCommunitySetting>;
using UserSide = COxcSNMPParameter<IOxcSNMPUserSetting>;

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
    text[0] = 'X';
    EXPECT_STREQ(setting->get_read_community(), "public");
    ASSERT_EQ(setting->set_read_community(setting->get_read_community()), 0) << "its own string";
    EXPECT_STREQ(setting->get_read_community(), "public");
    EXPECT_EQ(setting->set_read_community(nullptr), 0);
    EXPECT_EQ(setting->get_read_community(), nullptr);
    ASSERT_EQ(setting->set_security_level(SECURITY_LEVEL_AUTH_NO_PRIV), 0);
    EXPECT_EQ(setting->set_security_level(SECURITY_LEVEL_UNDEFINED), 0);
    EXPECT_EQ(setting->get_security_level(), SECURITY_LEVEL_UNDEFINED);
    setting->set_timeout_tick(5);
    setting->set_timeout_tick(-1);
    EXPECT_EQ(setting->get_timeout_tick(), -1);
}

TEST_F(base_setting, a_refused_value_keeps_the_old_one) {
    ASSERT_EQ(setting->set_auth_password("old"), 0);
    alloc_hook::arm(0);
    EXPECT_EQ(setting->set_auth_password("new"), OXC_E_NO_MEMORY);
    alloc_hook::disarm();
    EXPECT_STREQ(setting->get_auth_password(), "old");
    ASSERT_EQ(setting->set_priv_protocol(PRIV_PROTOCOL_AES256), 0);
    EXPECT_EQ(setting->set_priv_protocol(static_cast<EPrivProtocol>(5)), OXC_E_INVALID_VALUE);
    EXPECT_EQ(setting->set_auth_protocol(static_cast<EAuthProtocol>(-2)), OXC_E_INVALID_VALUE);
    EXPECT_EQ(setting->get_priv_protocol(), PRIV_PROTOCOL_AES256);
}

TEST_F(base_setting, a_type_that_cannot_be_copied_matches_no_identifier) {
    setting->set_type("first-type");
    alloc_hook::arm(0);
    setting->set_type("second-type");
    alloc_hook::disarm();
    ASSERT_NE(setting->get_type(), nullptr);
    EXPECT_STREQ(setting->get_type(), "");
    setting->set_type("third-type");
    EXPECT_STREQ(setting->get_type(), "third-type");
}

TEST_F(base_setting, get_interface_answers_its_own_identifiers) {
    const void* out = nullptr;
    EXPECT_EQ(
        static_cast<const COxcSNMPSetting*>(setting)->get_interface(OXC_IID_SNMP_SETTING, &out), 0);
    EXPECT_EQ(out, setting);
    void* side = nullptr;
    EXPECT_EQ(setting->get_interface(OXC_IID_SNMP_USER_PARAMETER, &side), 0);
    EXPECT_EQ(side, static_cast<UserSide*>(setting));
    EXPECT_EQ(setting->get_interface(OXC_IID_SNMP_COMMUNITY_PARAMETER, &side), 0);
    EXPECT_EQ(side, static_cast<CommunitySide*>(setting));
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
    sweep_allocation_failures(
        [&] { return (copy = static_cast<UserSide*>(setting)->clone()) != nullptr; }, [] {});
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(static_cast<UserSide*>(setting)->is_same(copy));
    EXPECT_EQ(copy->get_auth_protocol(), AUTH_PROTOCOL_MD5);
    void* whole = nullptr;
    auto* copied_setting = static_cast<COxcSNMPSetting*>(static_cast<UserSide*>(copy));
    ASSERT_EQ(copied_setting->get_interface(OXC_IID_SNMP_SETTING, &whole), 0);
    EXPECT_STREQ(copied_setting->get_type(), "t");
    EXPECT_STREQ(copied_setting->get_trap_community(), "traps");
    EXPECT_TRUE(static_cast<CommunitySide*>(setting)->is_same(copied_setting));
    copy->set_security_name("other");
    EXPECT_FALSE(static_cast<UserSide*>(setting)->is_same(copy));
    EXPECT_FALSE(static_cast<UserSide*>(setting)->is_same(nullptr));
    copy->destroy();
}

}  // namespace
