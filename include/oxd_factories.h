/// \file
/// \brief Exported factories: each returns a new, empty list that the caller ends with destroy(), or
/// NULL.
/// \ingroup factories
#ifndef OXD_FACTORIES_H
#define OXD_FACTORIES_H

#include "oxd_export.h"
#include "oxd_records.h"

/// \addtogroup factories
/// @{
extern "C" {
/// A new, empty list of OxdPropertyId records, owned by the caller; NULL when out of memory.
/// Its copies own nothing.
OXD_API IOxdPropertyIdList* oxd_create_property_id_list();
/// A new, empty list of OxdProperty records, owned by the caller; NULL when out of memory.
/// A copy of type 2 owns a block of `length` bytes (none for 0); of type 3, `length` bytes and a 0.
OXD_API IOxdPropertyList* oxd_create_property_list();
/// A new, empty list of OxdSupportedProperty records, owned by the caller; NULL when out of memory.
/// A copy owns copies of its word list and typed block, with the block's array for types 1 and 7.
OXD_API IOxdSupportedPropertyList* oxd_create_supported_property_list();
/// A new, empty list of OxdGetPropertyResult records, owned by the caller; NULL when out of memory.
/// A copy owns a block as a property does when `status` is 0, and none otherwise.
OXD_API IOxdGetPropertyResultList* oxd_create_get_property_result_list();
/// A new, empty list of OxdSetPropertyResult records, owned by the caller; NULL when out of memory.
/// Its copies own nothing.
OXD_API IOxdSetPropertyResultList* oxd_create_set_property_result_list();
/// A new, empty list of OxdSettingItem records, owned by the caller; NULL when out of memory.
/// Its copies own nothing.
OXD_API IOxdSettingItemList* oxd_create_setting_item_list();
/// A new, empty list of OxdSettingResult records, owned by the caller; NULL when out of memory.
/// A copy owns the nested list its record names, taken over on a successful add, not copied.
OXD_API IOxdSettingResultList* oxd_create_setting_result_list();
}
/// @}

#endif
