/// \file
/// \brief The four identifier strings: two setting types and two view identifiers, compared byte for
/// byte.
/// \ingroup identifiers
#ifndef OXD_IDENTIFIERS_H
#define OXD_IDENTIFIERS_H

/// \addtogroup identifiers
/// @{

/// Setting type of a community setting (SNMPv1/v2c), for set_type.
constexpr char OXD_TYPE_SNMP_COMMUNITY[] = "9d78b717-c139-4ba9-bd5d-99315bda40e1";
/// Setting type of a USM setting (SNMPv3), for set_type.
constexpr char OXD_TYPE_SNMP_USM[] = "dc0562fd-e8d5-4835-9562-c6b1081e227a";
/// Identifier of IOxdSNMPCommunitySetting, for get_interface.
constexpr char OXD_IID_SNMP_COMMUNITY_SETTING[] = "16d06154-4dd5-40c4-a0ee-d659505debf8";
/// Identifier of IOxdSNMPUserSetting, for get_interface.
constexpr char OXD_IID_SNMP_USER_SETTING[] = "2d00f400-1139-40a5-889a-ecf84b0571ce";
/// @}

#endif
