/// Exported factories: each returns a new, empty list that the caller ends with destroy(), or NULL.
#ifndef OXD_FACTORIES_H
#define OXD_FACTORIES_H

#include "oxd_export.h"
#include "oxd_records.h"

extern "C" {
OXD_API IOxdPropertyIdList* oxd_create_property_id_list();
OXD_API IOxdPropertyList* oxd_create_property_list();
OXD_API IOxdSupportedPropertyList* oxd_create_supported_property_list();
OXD_API IOxdGetPropertyResultList* oxd_create_get_property_result_list();
OXD_API IOxdSetPropertyResultList* oxd_create_set_property_result_list();
OXD_API IOxdSettingItemList* oxd_create_setting_item_list();
OXD_API IOxdSettingResultList* oxd_create_setting_result_list();
}

#endif
