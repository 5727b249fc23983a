// Settings filled for tests: a value of its own in every item, and every item's value as text.
#ifndef OXD_TESTS_SUPPORT_SETTINGS_H
#define OXD_TESTS_SUPPORT_SETTINGS_H

#include <string>

#include <gtest/gtest.h>

#include <oxcCommon.h>

// Every item of both sides, set through the base class's own setters: the values the default
// tests expect to see copied.
inline void fill_every_default(COxcSNMPSetting* s) {
    using namespace NOxsSnmpPacket;
    s->COxcSNMPSetting::set_timeout_tick(50);
    s->COxcSNMPSetting::set_retry_times(3);
    ASSERT_EQ(s->COxcSNMPSetting::set_read_community("public"), 0);
    ASSERT_EQ(s->COxcSNMPSetting::set_write_community("private"), 0);
    ASSERT_EQ(s->COxcSNMPSetting::set_trap_community("traps"), 0);
    ASSERT_EQ(s->COxcSNMPSetting::set_security_name("admin"), 0);
    ASSERT_EQ(s->COxcSNMPSetting::set_security_level(SECURITY_LEVEL_AUTH_PRIV), 0);
    ASSERT_EQ(s->COxcSNMPSetting::set_auth_protocol(AUTH_PROTOCOL_SHA256), 0);
    ASSERT_EQ(s->COxcSNMPSetting::set_priv_protocol(PRIV_PROTOCOL_AES128), 0);
    ASSERT_EQ(s->COxcSNMPSetting::set_auth_password("auth-secret"), 0);
    ASSERT_EQ(s->COxcSNMPSetting::set_priv_password("priv-secret"), 0);
}

// Every item's value, in a form that compares: numbers as text, strings quoted, NULL as "(null)".
inline std::string items_of(const COxcSNMPSetting* s) {
    auto text = [](const char* v) {
        return v == nullptr ? std::string("(null)") : "'" + std::string(v) + "'";
    };
    return std::to_string(s->get_timeout_tick()) + " " + std::to_string(s->get_retry_times()) +
           " " + text(s->get_read_community()) + " " + text(s->get_write_community()) + " " +
           text(s->get_trap_community()) + " " + text(s->get_security_name()) + " " +
           std::to_string(s->get_security_level()) + " " + std::to_string(s->get_auth_protocol()) +
           " " + std::to_string(s->get_priv_protocol()) + " " + text(s->get_auth_password()) + " " +
           text(s->get_priv_password());
}

#endif
