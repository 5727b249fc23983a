/// \file
/// \brief The suite's base SNMP setting: its enums, its two interfaces and the class with its two
/// sides.
/// \ingroup base
///
/// This is the interface of the suite's base library `oxcCommon` that oxmDevCommon relies on. The
/// copy in this source tree belongs to a stand-in library, built so that oxmDevCommon builds and
/// runs where the suite is not installed; see \ref base.
#ifndef OXC_COMMON_H
#define OXC_COMMON_H

#include <stdint.h>

#include "oxc_export.h"

/// \addtogroup base
/// @{

/// The enums of an SNMP packet's USM security, as the base setting holds them.
namespace NOxsSnmpPacket {

/// SNMPv3 security level; -1 means the setting defines none.
enum ESecurityLevel : int32_t {
    SECURITY_LEVEL_UNDEFINED = -1,      ///< no level defined
    SECURITY_LEVEL_NO_AUTH_NO_PRIV = 0,  ///< noAuthNoPriv: neither authentication nor privacy
    SECURITY_LEVEL_AUTH_NO_PRIV = 1,     ///< authNoPriv: authentication, no privacy
    SECURITY_LEVEL_AUTH_PRIV = 2,        ///< authPriv: authentication and privacy
};

/// USM authentication protocol; -1 means the setting defines none.
enum EAuthProtocol : int32_t {
    AUTH_PROTOCOL_UNDEFINED = -1,  ///< no protocol defined
    AUTH_PROTOCOL_NONE = 0,        ///< no authentication
    AUTH_PROTOCOL_MD5 = 1,         ///< HMAC-MD5-96
    AUTH_PROTOCOL_SHA = 2,         ///< HMAC-SHA-96 (SHA-1)
    AUTH_PROTOCOL_SHA224 = 3,      ///< HMAC-SHA-224
    AUTH_PROTOCOL_SHA256 = 4,      ///< HMAC-SHA-256
    AUTH_PROTOCOL_SHA384 = 5,      ///< HMAC-SHA-384
    AUTH_PROTOCOL_SHA512 = 6,      ///< HMAC-SHA-512
};

/// USM privacy protocol; -1 means the setting defines none.
enum EPrivProtocol : int32_t {
    PRIV_PROTOCOL_UNDEFINED = -1,  ///< no protocol defined
    PRIV_PROTOCOL_NONE = 0,        ///< no privacy
    PRIV_PROTOCOL_DES = 1,         ///< CBC-DES
    PRIV_PROTOCOL_AES128 = 2,      ///< CFB-AES-128
    PRIV_PROTOCOL_AES192 = 3,      ///< CFB-AES-192
    PRIV_PROTOCOL_AES256 = 4,      ///< CFB-AES-256
};

}  // namespace NOxsSnmpPacket

// Result codes of the base library's own (0 is success).
constexpr int32_t OXC_E_NO_MEMORY = -101;         ///< a setter could not keep its copy
constexpr int32_t OXC_E_INVALID_VALUE = -102;     ///< an enum setter was given no enumerator nor -1
constexpr int32_t OXC_E_NO_INTERFACE = -103;      ///< get_interface does not know the identifier
constexpr int32_t OXC_E_INVALID_ARGUMENT = -104;  ///< get_interface was given NULL

// Identifiers that the base class's get_interface answers.
/// The whole setting, COxcSNMPSetting, for get_interface.
constexpr char OXC_IID_SNMP_SETTING[] = "5b0e3f1c-8a47-4d2e-9c61-2f7a9d04b8e3";
/// The community side, COxcSNMPParameter<IOxcSNMPCommunitySetting>, for get_interface.
constexpr char OXC_IID_SNMP_COMMUNITY_PARAMETER[] = "a3c95e27-61d4-4f08-b7e2-0d8c4a1f6b59";
/// The user side, COxcSNMPParameter<IOxcSNMPUserSetting>, for get_interface.
constexpr char OXC_IID_SNMP_USER_PARAMETER[] = "e81f2b6d-3c0a-47f5-8d9e-6b2c71a4f0d3";

/// SNMPv1/v2c items.
///
/// Strings handed to setters are only read; strings from getters belong to the setting and stay
/// valid until the item is set again or the setting ends. NULL from a string getter and -1 from a
/// number getter mean the item is undefined; NULL or -1 given to a setter makes it undefined.
/// Callers call these operations by slot: never reorder, insert, remove or re-type one.
class IOxcSNMPCommunitySetting {
public:
    /// Timeout of one request, in ticks (hundredths of a second by the suite's use); -1 undefined.
    /* 0 */ virtual int32_t get_timeout_tick() const = 0;
    /* 1 */ virtual void set_timeout_tick(int32_t tick) = 0;  ///< -1 makes it undefined
    /// Retries after the first request times out; -1 when undefined.
    /* 2 */ virtual int32_t get_retry_times() const = 0;
    /* 3 */ virtual void set_retry_times(int32_t times) = 0;  ///< -1 makes it undefined
    /* 4 */ virtual const char* get_read_community() const = 0;  ///< the setting's string, or NULL
    /// 0, or OXC_E_NO_MEMORY with the old value kept; the same for every string setter.
    /* 5 */ virtual int32_t set_read_community(const char* community) = 0;
    /* 6 */ virtual const char* get_write_community() const = 0;  ///< as slot 4
    /* 7 */ virtual int32_t set_write_community(const char* community) = 0;  ///< as slot 5
    /* 8 */ virtual const char* get_trap_community() const = 0;   ///< as slot 4
    /* 9 */ virtual int32_t set_trap_community(const char* community) = 0;   ///< as slot 5

protected:
    ~IOxcSNMPCommunitySetting() {}  ///< adds no slot; the interface cannot be deleted
};

/// SNMPv3 user-based security model items.
///
/// The rules of IOxcSNMPCommunitySetting hold for strings, undefined items and slots.
class IOxcSNMPUserSetting {
public:
    /// Timeout of one request, in ticks (hundredths of a second by the suite's use); -1 undefined.
    /* 0 */ virtual int32_t get_timeout_tick() const = 0;
    /* 1 */ virtual void set_timeout_tick(int32_t tick) = 0;  ///< -1 makes it undefined
    /// Retries after the first request times out; -1 when undefined.
    /* 2 */ virtual int32_t get_retry_times() const = 0;
    /* 3 */ virtual void set_retry_times(int32_t times) = 0;  ///< -1 makes it undefined
    /* 4 */ virtual const char* get_security_name() const = 0;  ///< the setting's string, or NULL
    /* 5 */ virtual NOxsSnmpPacket::ESecurityLevel get_security_level() const = 0;  ///< -1 undefined
    /* 6 */ virtual NOxsSnmpPacket::EAuthProtocol get_auth_protocol() const = 0;    ///< -1 undefined
    /* 7 */ virtual NOxsSnmpPacket::EPrivProtocol get_priv_protocol() const = 0;    ///< -1 undefined
    /* 8 */ virtual const char* get_auth_password() const = 0;  ///< the setting's string, or NULL
    /* 9 */ virtual const char* get_priv_password() const = 0;  ///< the setting's string, or NULL
    /* 10 */ virtual int32_t set_security_name(const char* name) = 0;  ///< 0, or OXC_E_NO_MEMORY
    /// 0, or OXC_E_INVALID_VALUE for a value that is no enumerator (the old value stays)
    /* 11 */ virtual int32_t set_security_level(NOxsSnmpPacket::ESecurityLevel level) = 0;
    /* 12 */ virtual int32_t set_auth_protocol(NOxsSnmpPacket::EAuthProtocol protocol) = 0;  ///< as 11
    /* 13 */ virtual int32_t set_priv_protocol(NOxsSnmpPacket::EPrivProtocol protocol) = 0;  ///< as 11
    /* 14 */ virtual int32_t set_auth_password(const char* password) = 0;  ///< as slot 10
    /* 15 */ virtual int32_t set_priv_password(const char* password) = 0;  ///< as slot 10

protected:
    ~IOxcSNMPUserSetting() {}  ///< adds no slot; the interface cannot be deleted
};

/// One side of a setting: its items, plus comparing, copying and ending the setting.
/// \tparam I the side's items: IOxcSNMPCommunitySetting or IOxcSNMPUserSetting
template <typename I>
class IOxcSNMPParameter : public I {
public:
    /// true when `other` holds the same items of this side (timeout, retries and the side's own).
    virtual bool is_same(const IOxcSNMPParameter<I>* other) const = 0;
    /// A full copy, owned by the caller and ended with destroy(); NULL when memory runs out.
    virtual IOxcSNMPParameter<I>* clone() = 0;
    virtual void destroy() = 0;  ///< ends the whole setting

protected:
    ~IOxcSNMPParameter() {}  ///< adds no slot; a side cannot be deleted
};

class COxcSNMPSetting;

/// The side implementations; only the two below exist.
/// \tparam I the side's items: IOxcSNMPCommunitySetting or IOxcSNMPUserSetting
template <typename I>
class COxcSNMPParameter;

/// The community side: holds the three community strings.
///
/// Communities are cleared before their blocks go back to the heap.
template <>
class OXC_API COxcSNMPParameter<IOxcSNMPCommunitySetting>
    : public IOxcSNMPParameter<IOxcSNMPCommunitySetting> {
public:
    const char* get_read_community() const override;
    int32_t set_read_community(const char* community) override;
    const char* get_write_community() const override;
    int32_t set_write_community(const char* community) override;
    const char* get_trap_community() const override;
    int32_t set_trap_community(const char* community) override;
    /// false for NULL; otherwise compares timeout, retries and the three communities, strings by
    /// content (two NULLs are the same).
    bool is_same(const IOxcSNMPParameter<IOxcSNMPCommunitySetting>* other) const override;
    /// The whole setting's clone_imp(), seen from this side.
    IOxcSNMPParameter<IOxcSNMPCommunitySetting>* clone() override;

protected:
    COxcSNMPParameter();   ///< every community undefined
    ~COxcSNMPParameter();  ///< clears and frees the communities
    COxcSNMPParameter(const COxcSNMPParameter&) = delete;             ///< not copyable
    COxcSNMPParameter& operator=(const COxcSNMPParameter&) = delete;  ///< not assignable
    /// A new COxcSNMPSetting holding everything this setting holds, owned by the caller; NULL when
    /// memory runs out (nothing half made is left).
    virtual COxcSNMPSetting* clone_imp() const = 0;

private:
    char* read_community_;
    char* write_community_;
    char* trap_community_;
};

/// The user side: holds the six USM items.
///
/// Passwords are cleared before their blocks go back to the heap.
template <>
class OXC_API COxcSNMPParameter<IOxcSNMPUserSetting>
    : public IOxcSNMPParameter<IOxcSNMPUserSetting> {
public:
    const char* get_security_name() const override;
    NOxsSnmpPacket::ESecurityLevel get_security_level() const override;
    NOxsSnmpPacket::EAuthProtocol get_auth_protocol() const override;
    NOxsSnmpPacket::EPrivProtocol get_priv_protocol() const override;
    const char* get_auth_password() const override;
    const char* get_priv_password() const override;
    int32_t set_security_name(const char* name) override;
    int32_t set_security_level(NOxsSnmpPacket::ESecurityLevel level) override;
    int32_t set_auth_protocol(NOxsSnmpPacket::EAuthProtocol protocol) override;
    int32_t set_priv_protocol(NOxsSnmpPacket::EPrivProtocol protocol) override;
    int32_t set_auth_password(const char* password) override;
    int32_t set_priv_password(const char* password) override;
    /// false for NULL; otherwise compares timeout, retries and the six USM items, strings by
    /// content (two NULLs are the same).
    bool is_same(const IOxcSNMPParameter<IOxcSNMPUserSetting>* other) const override;
    /// The whole setting's clone_imp(), seen from this side.
    IOxcSNMPParameter<IOxcSNMPUserSetting>* clone() override;

protected:
    COxcSNMPParameter();   ///< every item undefined
    ~COxcSNMPParameter();  ///< clears and frees the strings
    COxcSNMPParameter(const COxcSNMPParameter&) = delete;             ///< not copyable
    COxcSNMPParameter& operator=(const COxcSNMPParameter&) = delete;  ///< not assignable
    /// As the community side's: a new COxcSNMPSetting holding everything, or NULL.
    virtual COxcSNMPSetting* clone_imp() const = 0;

private:
    char* security_name_;
    NOxsSnmpPacket::ESecurityLevel security_level_;
    NOxsSnmpPacket::EAuthProtocol auth_protocol_;
    NOxsSnmpPacket::EPrivProtocol priv_protocol_;
    char* auth_password_;
    char* priv_password_;
};

/// One SNMP setting: a type identifier, timeout and retries, and both sides' items. A new setting
/// defines no value and has no type. Its main table is the community side's, extended by the
/// operations below; a virtual destructor takes two entries there.
///
/// COxdSNMPSetting derives from it. One thread at a time uses an object; distinct objects may be
/// used on distinct threads at once. No exception leaves an operation.
class OXC_API COxcSNMPSetting : public COxcSNMPParameter<IOxcSNMPCommunitySetting>,
                                public COxcSNMPParameter<IOxcSNMPUserSetting> {
public:
    COxcSNMPSetting();  ///< no type, every item undefined
    COxcSNMPSetting(const COxcSNMPSetting&) = delete;             ///< not copyable: see clone()
    COxcSNMPSetting& operator=(const COxcSNMPSetting&) = delete;  ///< not assignable

    /// Shared by both sides: one timeout for the whole setting, -1 when undefined.
    int32_t get_timeout_tick() const override;
    void set_timeout_tick(int32_t tick) override;  ///< both sides see the new value
    /// Shared by both sides: one retry count for the whole setting, -1 when undefined.
    int32_t get_retry_times() const override;
    void set_retry_times(int32_t times) override;  ///< both sides see the new value
    void destroy() override;  ///< delete of the object

    virtual ~COxcSNMPSetting();  ///< frees the type and both sides' items
    /// Answers OXC_IID_SNMP_SETTING and the two OXC_IID_SNMP_*_PARAMETER identifiers: 0 and the
    /// pointer stored. Unknown identifier: NULL stored, OXC_E_NO_INTERFACE. NULL argument:
    /// OXC_E_INVALID_ARGUMENT, nothing stored.
    virtual int32_t get_interface(const char* iid, const void** out) const;
    virtual int32_t get_interface(const char* iid, void** out);  ///< as the const overload
    /// NULL while untyped; otherwise equal to the identifier last given to set_type. Should the
    /// copy of a new type be refused for lack of memory, the setting takes the empty type, which
    /// matches no identifier, rather than keep an old one.
    virtual const char* get_type() const;
    /// Keeps a copy of `type` (NULL: untyped again); the argument may point into the current type.
    virtual void set_type(const char* type);

protected:
    /// Type, timeout, retries and every item of both sides; NULL when any copy fails.
    COxcSNMPSetting* clone_imp() const override;

private:
    char* type_;
    int32_t timeout_tick_;
    int32_t retry_times_;
};

/// @}

#endif
