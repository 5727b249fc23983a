/// \file
/// \brief The SNMP setting with device defaults, and its community and USM views.
/// \ingroup setting
#ifndef OXD_SNMP_SETTING_H
#define OXD_SNMP_SETTING_H

#include <stdint.h>

#include <oxcCommon.h>

#include "oxd_export.h"
#include "oxd_identifiers.h"
#include "oxd_results.h"

// Result codes of the default operations: 0 success; -2 a setting type that set_default_all does
// not support; -7 no default defined for the item; any other code is a base setter's, unchanged.

/// Community view: the ten community accessors (slots 0 to 9), then the defaults of the group.
/// \ingroup setting
/// No data, no destructor, no destroy: a view cannot end its setting.
///
/// Callers call these operations by slot. Never reorder, insert, remove or re-type an operation.
/// [released: 1.0] [extends IOxcSNMPCommunitySetting] An addition is a new interface that derives
/// from this one, tagged with the release it appears in; a released table never gains a slot.
class IOxdSNMPCommunitySetting : public IOxcSNMPCommunitySetting {
public:
    /// Read, write, then trap community; stops at the first item that fails.
    /* 10 */ virtual int32_t set_default_community() = 0;
    /// 0 or the base setter's code; -7 with nothing changed when no default is defined.
    /* 11 */ virtual int32_t set_default_read_community() = 0;
    /* 12 */ virtual int32_t set_default_write_community() = 0;  ///< as slot 11
    /* 13 */ virtual int32_t set_default_trap_community() = 0;   ///< as slot 11

protected:
    ~IOxdSNMPCommunitySetting() {}  ///< adds no slot; a view cannot be deleted
};

/// USM view: the sixteen USM accessors (slots 0 to 15), then the defaults of the group.
/// \ingroup setting
/// No data, no destructor, no destroy: a view cannot end its setting.
///
/// Callers call these operations by slot. Never reorder, insert, remove or re-type an operation.
/// [released: 1.0] [extends IOxcSNMPUserSetting] An addition is a new interface that derives from
/// this one, tagged with the release it appears in; a released table never gains a slot.
class IOxdSNMPUserSetting : public IOxcSNMPUserSetting {
public:
    /// Name, level, auth protocol, priv protocol, auth password, then priv password; stops at the
    /// first item that fails.
    /* 16 */ virtual int32_t set_default_usm() = 0;
    /// 0 or the base setter's code; -7 with nothing changed when no default is defined.
    /* 17 */ virtual int32_t set_default_security_name() = 0;
    /* 18 */ virtual int32_t set_default_security_level() = 0;  ///< as slot 17
    /* 19 */ virtual int32_t set_default_auth_protocol() = 0;   ///< as slot 17
    /* 20 */ virtual int32_t set_default_priv_protocol() = 0;   ///< as slot 17
    /* 21 */ virtual int32_t set_default_auth_password() = 0;   ///< as slot 17
    /* 22 */ virtual int32_t set_default_priv_password() = 0;   ///< as slot 17

protected:
    ~IOxdSNMPUserSetting() {}  ///< adds no slot; a view cannot be deleted
};

/// An SNMP setting whose embedded default_setting holds the device defaults of its items.
/// \ingroup setting
///
/// **Lifetime.** The usual form is `new COxdSNMPSetting()` ended with destroy(), through the object
/// or either side, or `OxdSettingPtr` of oxd_ownership.h, which calls destroy(). The class has a
/// public virtual destructor, so `delete`, a stack or member object and `std::unique_ptr` with its
/// default deleter are allowed too; what is not allowed is destroy() on an object that `new` did
/// not make, ending an object twice, or using a view or get_default_setting()'s pointer after the
/// object ended.
///
/// **Copies and comparison.** is_same() and clone() are declared on both sides, so name the side:
/// `static_cast<COxcSNMPParameter<IOxcSNMPUserSetting>*>(s)->clone()`. clone() returns a plain
/// COxcSNMPSetting (type, timeout, retries and every item of both sides) with no defaults and no
/// views, owned by the caller and ended with its destroy(); NULL when memory runs out.
///
/// **Views.** Converting the object to `IOxdSNMPCommunitySetting*` or `IOxdSNMPUserSetting*` gives
/// the very pointer get_interface() hands out; the type gate applies to get_interface() only.
///
/// **Units and threads.** The timeout tick and the retry count are stored and copied, never
/// interpreted; the suite counts the tick in hundredths of a second, as SNMP's TimeTicks. One
/// thread at a time uses an object, its views and its defaults; distinct objects may be used on
/// distinct threads at once. No exception ever leaves an operation.
///
/// Its four tables (community side, user side, the two views) are reached by slot: the
/// declarations below fix their order. Never reorder, insert or remove one; new virtual
/// operations of this class (get_default_setting, set_default_all) come before every overrider of
/// the user side or the views, which take entries after them.
///
/// Slots are numbered as callers read them: the destructor is one slot (14) that takes two
/// entries of the table on this platform (complete, then deleting).
/// [released: 1.0] [extends COxcSNMPSetting] An addition is a new class or interface that derives
/// from this one, tagged with the release it appears in; a released table never gains a slot.
class OXD_API COxdSNMPSetting : public COxcSNMPSetting,
                                public IOxdSNMPCommunitySetting,
                                public IOxdSNMPUserSetting {
public:
    /// A setting with no type and no value defined, live or default.
    COxdSNMPSetting();
    COxdSNMPSetting(const COxdSNMPSetting&) = delete;             ///< not copyable: see clone()
    COxdSNMPSetting& operator=(const COxdSNMPSetting&) = delete;  ///< not assignable

    /// @name Community side slots 0 to 9
    /// Pass through to the base class, except the three community setters: NULL gives -2 with
    /// nothing changed; the empty string takes the item's default (-7 when there is none); any
    /// other string goes to the base setter, whose result comes back unchanged.
    ///@{
    /* 0 */ int32_t get_timeout_tick() const override;        ///< -1 when undefined
    /* 1 */ void set_timeout_tick(int32_t tick) override;     ///< -1 makes it undefined
    /* 2 */ int32_t get_retry_times() const override;         ///< -1 when undefined
    /* 3 */ void set_retry_times(int32_t times) override;     ///< -1 makes it undefined
    /* 4 */ const char* get_read_community() const override;  ///< the setting's string, or NULL
    /* 5 */ int32_t set_read_community(const char* community) override;   ///< the community rule
    /* 6 */ const char* get_write_community() const override;             ///< as slot 4
    /* 7 */ int32_t set_write_community(const char* community) override;  ///< the community rule
    /* 8 */ const char* get_trap_community() const override;              ///< as slot 4
    /* 9 */ int32_t set_trap_community(const char* community) override;   ///< the community rule

    ///@}

    /* 10, 11 inherited: is_same, clone */
    /// Ends the object; also user side slot 18.
    /* 12 */ void destroy() override;
    /* 13 inherited: clone_imp; default_setting is not copied */
    /// Ends the defaults, then the base part. One slot, two entries: complete, then deleting.
    /* 14 */ ~COxdSNMPSetting() override;
    /// View of IOxdSNMPCommunitySetting while the type is NULL or OXD_TYPE_SNMP_COMMUNITY, of
    /// IOxdSNMPUserSetting while it is NULL or OXD_TYPE_SNMP_USM: 0 and the view stored. NULL
    /// identifier or out pointer: -2, nothing stored. Anything else: the base class's answer.
    /* 15 */ int32_t get_interface(const char* iid, const void** out) const override;
    /* 16 */ int32_t get_interface(const char* iid, void** out) override;  ///< as slot 15
    /* 17 inherited: get_type */
    /// Types default_setting too; any argument, NULL included.
    /* 18 */ void set_type(const char* type) override;

    /// The defaults, owned by this object and valid as long as it; fill them with the base setters.
    /* 19 */ virtual COxcSNMPSetting* get_default_setting();
    /// Base items, then the community group (type NULL or community) or the USM group (type USM);
    /// -2 with nothing copied for any other type.
    /* 20 */ virtual int32_t set_default_all();

    /// @name User side slots 4 to 15
    /// Pass through to the base class's own operation, any argument included, and return its
    /// result unchanged.
    ///@{
    const char* get_security_name() const override;  ///< the setting's string, or NULL
    NOxsSnmpPacket::ESecurityLevel get_security_level() const override;  ///< -1 when undefined
    NOxsSnmpPacket::EAuthProtocol get_auth_protocol() const override;    ///< -1 when undefined
    NOxsSnmpPacket::EPrivProtocol get_priv_protocol() const override;    ///< -1 when undefined
    const char* get_auth_password() const override;  ///< the setting's string, or NULL
    const char* get_priv_password() const override;  ///< the setting's string, or NULL
    /// The setters below return the base setter's code unchanged.
    int32_t set_security_name(const char* name) override;
    int32_t set_security_level(NOxsSnmpPacket::ESecurityLevel level) override;   ///< as above
    int32_t set_auth_protocol(NOxsSnmpPacket::EAuthProtocol protocol) override;  ///< as above
    int32_t set_priv_protocol(NOxsSnmpPacket::EPrivProtocol protocol) override;  ///< as above
    int32_t set_auth_password(const char* password) override;                    ///< as above
    int32_t set_priv_password(const char* password) override;                    ///< as above
    ///@}

    /// @name The views' default operations
    /// As the views declare them: copy the defaults into the live values.
    ///@{
    int32_t set_default_community() override;
    int32_t set_default_read_community() override;
    int32_t set_default_write_community() override;
    int32_t set_default_trap_community() override;
    int32_t set_default_usm() override;
    int32_t set_default_security_name() override;
    int32_t set_default_security_level() override;
    int32_t set_default_auth_protocol() override;
    int32_t set_default_priv_protocol() override;
    int32_t set_default_auth_password() override;
    int32_t set_default_priv_password() override;
    ///@}

private:
    int32_t set_default_base();
    int32_t set_default_timeout_tick();
    int32_t set_default_retry_times();

    COxcSNMPSetting default_setting;
};

#endif
