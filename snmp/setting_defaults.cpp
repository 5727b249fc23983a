// COxdSNMPSetting's operations that copy device defaults into the live values.
#include <string.h>

#include "oxd_snmp_setting.h"

// Each base setter below is named with its class, which makes it a direct call of the base part's
// own operation and never this object's override.

int32_t COxdSNMPSetting::set_default_timeout_tick() {
    // -1 stands for no default; the live timeout is then left as it was.
    int32_t tick = default_setting.get_timeout_tick();
    if (tick == -1) return OXD_E_NO_DEFAULT;
    COxcSNMPSetting::set_timeout_tick(tick);
    return OXD_OK;
}

// Zero retries is a default like any other and is copied; only -1 counts as none.
int32_t COxdSNMPSetting::set_default_retry_times() {
    int32_t times = default_setting.get_retry_times();
    if (times == -1) return OXD_E_NO_DEFAULT;
    COxcSNMPSetting::set_retry_times(times);
    return OXD_OK;
}

// The timeout goes first: with no timeout default the retries are not tried, and with only the
// retry default missing the new timeout stays.
int32_t COxdSNMPSetting::set_default_base() {
    int32_t rc = set_default_timeout_tick();
    return rc != OXD_OK ? rc : set_default_retry_times();
}

// Only a null pointer means no default; an empty string is passed on. The setter's own result is
// returned, so a failed copy reaches the caller.
int32_t COxdSNMPSetting::set_default_read_community() {
    const char* value = default_setting.get_read_community();
    return value == nullptr ? OXD_E_NO_DEFAULT : COxcSNMPSetting::set_read_community(value);
}

// There is no fallback to the read community here: without a default of its own this item fails.
int32_t COxdSNMPSetting::set_default_write_community() {
    const char* value = default_setting.get_write_community();
    return value == nullptr ? OXD_E_NO_DEFAULT : COxcSNMPSetting::set_write_community(value);
}

int32_t COxdSNMPSetting::set_default_trap_community() {
    const char* value = default_setting.get_trap_community();
    return value == nullptr ? OXD_E_NO_DEFAULT : COxcSNMPSetting::set_trap_community(value);
}

int32_t COxdSNMPSetting::set_default_security_name() {
    const char* value = default_setting.get_security_name();
    return value == nullptr ? OXD_E_NO_DEFAULT : COxcSNMPSetting::set_security_name(value);
}

// -1 marks a missing default here too, so a level whose value is 0 is still copied.
int32_t COxdSNMPSetting::set_default_security_level() {
    NOxsSnmpPacket::ESecurityLevel value = default_setting.get_security_level();
    return value == -1 ? OXD_E_NO_DEFAULT : COxcSNMPSetting::set_security_level(value);
}

int32_t COxdSNMPSetting::set_default_auth_protocol() {
    NOxsSnmpPacket::EAuthProtocol value = default_setting.get_auth_protocol();
    return value == -1 ? OXD_E_NO_DEFAULT : COxcSNMPSetting::set_auth_protocol(value);
}

int32_t COxdSNMPSetting::set_default_priv_protocol() {
    NOxsSnmpPacket::EPrivProtocol value = default_setting.get_priv_protocol();
    return value == -1 ? OXD_E_NO_DEFAULT : COxcSNMPSetting::set_priv_protocol(value);
}

// A missing password is an error whatever the security level is, as the level is not looked at
// here.
int32_t COxdSNMPSetting::set_default_auth_password() {
    const char* value = default_setting.get_auth_password();
    return value == nullptr ? OXD_E_NO_DEFAULT : COxcSNMPSetting::set_auth_password(value);
}

int32_t COxdSNMPSetting::set_default_priv_password() {
    const char* value = default_setting.get_priv_password();
    return value == nullptr ? OXD_E_NO_DEFAULT : COxcSNMPSetting::set_priv_password(value);
}

// The groups reach their items through the view's table, stop at the first result other than 0,
// and undo nothing: items before the stopping one stay copied.

int32_t COxdSNMPSetting::set_default_community() {
    // Calling through the interface lets an override of a single item take effect. If only the
    // write community has no default, the read community is already copied and the trap community
    // is not tried.
    IOxdSNMPCommunitySetting* view = this;
    int32_t rc = view->set_default_read_community();
    if (rc == OXD_OK) rc = view->set_default_write_community();
    if (rc == OXD_OK) rc = view->set_default_trap_community();
    return rc;
}

// All six items need a default, even for a level that uses no privacy. With no privacy password
// default the call fails at the last step, with the other five already copied.
int32_t COxdSNMPSetting::set_default_usm() {
    IOxdSNMPUserSetting* view = this;
    int32_t rc = view->set_default_security_name();
    if (rc == OXD_OK) rc = view->set_default_security_level();
    if (rc == OXD_OK) rc = view->set_default_auth_protocol();
    if (rc == OXD_OK) rc = view->set_default_priv_protocol();
    if (rc == OXD_OK) rc = view->set_default_auth_password();
    if (rc == OXD_OK) rc = view->set_default_priv_password();
    return rc;
}

// Copies the timeout and retries, then the one credential group that fits the setting's type.
int32_t COxdSNMPSetting::set_default_all() {
    const char* type = get_type();
    // A setting without a type counts as a community one. This also keeps the null pointer from
    // both strcmp calls, as the second runs only when `community` is false.
    bool community = type == nullptr || strcmp(type, OXD_TYPE_SNMP_COMMUNITY) == 0;
    bool usm = !community && strcmp(type, OXD_TYPE_SNMP_USM) == 0;
    // An unknown type is refused before anything is copied.
    if (!community && !usm) return OXD_E_INVALID_ARGUMENT;
    // The base values go first, so they stay changed even if the credential group then fails.
    int32_t rc = set_default_base();
    if (rc != OXD_OK) return rc;
    if (community) return static_cast<IOxdSNMPCommunitySetting*>(this)->set_default_community();
    return static_cast<IOxdSNMPUserSetting*>(this)->set_default_usm();
}
