// COxdSNMPSetting: the type-gated view lookup, the community setter rule and the pass-through
// accessors.
#include <string.h>

#include "oxd_snmp_setting.h"

namespace {

bool same_identifier(const char* a, const char* b) noexcept {
    return strcmp(a, b) == 0;
}

}  // namespace

COxdSNMPSetting::COxdSNMPSetting() {}

COxdSNMPSetting::~COxdSNMPSetting() {}

void COxdSNMPSetting::destroy() {
    delete this;
}

int32_t COxdSNMPSetting::get_timeout_tick() const {
    return COxcSNMPSetting::get_timeout_tick();
}

void COxdSNMPSetting::set_timeout_tick(int32_t tick) {
    COxcSNMPSetting::set_timeout_tick(tick);
}

int32_t COxdSNMPSetting::get_retry_times() const {
    return COxcSNMPSetting::get_retry_times();
}

void COxdSNMPSetting::set_retry_times(int32_t times) {
    COxcSNMPSetting::set_retry_times(times);
}

const char* COxdSNMPSetting::get_read_community() const {
    return COxcSNMPSetting::get_read_community();
}

const char* COxdSNMPSetting::get_write_community() const {
    return COxcSNMPSetting::get_write_community();
}

const char* COxdSNMPSetting::get_trap_community() const {
    return COxcSNMPSetting::get_trap_community();
}

// The empty string asks for the item's default; the default operation is reached through the
// community view's table, so an override of it is honoured.
int32_t COxdSNMPSetting::set_read_community(const char* community) {
    if (community == nullptr) return OXD_E_INVALID_ARGUMENT;
    if (*community == '\0')
        return static_cast<IOxdSNMPCommunitySetting*>(this)->set_default_read_community();
    return COxcSNMPSetting::set_read_community(community);
}

int32_t COxdSNMPSetting::set_write_community(const char* community) {
    if (community == nullptr) return OXD_E_INVALID_ARGUMENT;
    if (*community == '\0')
        return static_cast<IOxdSNMPCommunitySetting*>(this)->set_default_write_community();
    return COxcSNMPSetting::set_write_community(community);
}

int32_t COxdSNMPSetting::set_trap_community(const char* community) {
    if (community == nullptr) return OXD_E_INVALID_ARGUMENT;
    if (*community == '\0')
        return static_cast<IOxdSNMPCommunitySetting*>(this)->set_default_trap_community();
    return COxcSNMPSetting::set_trap_community(community);
}

int32_t COxdSNMPSetting::get_interface(const char* iid, const void** out) const {
    if (iid == nullptr || out == nullptr) return OXD_E_INVALID_ARGUMENT;
    const char* type = get_type();
    if ((type == nullptr || same_identifier(type, OXD_TYPE_SNMP_COMMUNITY)) &&
        same_identifier(iid, OXD_IID_SNMP_COMMUNITY_SETTING)) {
        *out = static_cast<const IOxdSNMPCommunitySetting*>(this);
        return OXD_OK;
    }
    if ((type == nullptr || same_identifier(type, OXD_TYPE_SNMP_USM)) &&
        same_identifier(iid, OXD_IID_SNMP_USER_SETTING)) {
        *out = static_cast<const IOxdSNMPUserSetting*>(this);
        return OXD_OK;
    }
    return COxcSNMPSetting::get_interface(iid, out);
}

int32_t COxdSNMPSetting::get_interface(const char* iid, void** out) {
    const COxdSNMPSetting* self = this;
    return self->get_interface(iid, const_cast<const void**>(out));
}

// The defaults are typed first. A type that points into the defaults' own type string is freed by
// that first call, so the base part is then given the defaults' new copy of it instead (the empty
// type when that copy could not be made, as the defaults then have). A type owned by the base part
// needs nothing: the base setter copies before it frees.
void COxdSNMPSetting::set_type(const char* type) {
    const char* old_default = default_setting.get_type();
    uintptr_t at = reinterpret_cast<uintptr_t>(type);
    uintptr_t begin = reinterpret_cast<uintptr_t>(old_default);
    bool in_default = old_default != nullptr && at >= begin && at <= begin + strlen(old_default);
    default_setting.set_type(type);
    COxcSNMPSetting::set_type(in_default ? default_setting.get_type() : type);
}

COxcSNMPSetting* COxdSNMPSetting::get_default_setting() {
    return &default_setting;
}

const char* COxdSNMPSetting::get_security_name() const {
    return COxcSNMPSetting::get_security_name();
}

NOxsSnmpPacket::ESecurityLevel COxdSNMPSetting::get_security_level() const {
    return COxcSNMPSetting::get_security_level();
}

NOxsSnmpPacket::EAuthProtocol COxdSNMPSetting::get_auth_protocol() const {
    return COxcSNMPSetting::get_auth_protocol();
}

NOxsSnmpPacket::EPrivProtocol COxdSNMPSetting::get_priv_protocol() const {
    return COxcSNMPSetting::get_priv_protocol();
}

const char* COxdSNMPSetting::get_auth_password() const {
    return COxcSNMPSetting::get_auth_password();
}

const char* COxdSNMPSetting::get_priv_password() const {
    return COxcSNMPSetting::get_priv_password();
}

int32_t COxdSNMPSetting::set_security_name(const char* name) {
    return COxcSNMPSetting::set_security_name(name);
}

int32_t COxdSNMPSetting::set_security_level(NOxsSnmpPacket::ESecurityLevel level) {
    return COxcSNMPSetting::set_security_level(level);
}

int32_t COxdSNMPSetting::set_auth_protocol(NOxsSnmpPacket::EAuthProtocol protocol) {
    return COxcSNMPSetting::set_auth_protocol(protocol);
}

int32_t COxdSNMPSetting::set_priv_protocol(NOxsSnmpPacket::EPrivProtocol protocol) {
    return COxcSNMPSetting::set_priv_protocol(protocol);
}

int32_t COxdSNMPSetting::set_auth_password(const char* password) {
    return COxcSNMPSetting::set_auth_password(password);
}

int32_t COxdSNMPSetting::set_priv_password(const char* password) {
    return COxcSNMPSetting::set_priv_password(password);
}
