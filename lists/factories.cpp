// The seven exported factories: one container, instantiated per record kind and element manager.
#include "oxd_factories.h"

#include <new>

#include "list.h"
#include "records.h"

namespace {

template <typename T, typename M>
IOxdList<T>* create_list() noexcept {
    // The sequence's end node lives inside the list object, so the list is one allocation.
    return new (std::nothrow) oxd::COxdList<T, M>();
}

}  // namespace

extern "C" {

IOxdPropertyIdList* oxd_create_property_id_list() {
    return create_list<OxdPropertyId, oxd::COxdPropertyIdManager>();
}

IOxdPropertyList* oxd_create_property_list() {
    return create_list<OxdProperty, oxd::COxdPropertyManager>();
}

IOxdSupportedPropertyList* oxd_create_supported_property_list() {
    return create_list<OxdSupportedProperty, oxd::COxdSupportedPropertyManager>();
}

IOxdGetPropertyResultList* oxd_create_get_property_result_list() {
    return create_list<OxdGetPropertyResult, oxd::COxdGetPropertyResultManager>();
}

IOxdSetPropertyResultList* oxd_create_set_property_result_list() {
    return create_list<OxdSetPropertyResult, oxd::COxdSetPropertyResultManager>();
}

IOxdSettingItemList* oxd_create_setting_item_list() {
    return create_list<OxdSettingItem, oxd::COxdSettingItemManager>();
}

IOxdSettingResultList* oxd_create_setting_result_list() {
    return create_list<OxdSettingResult, oxd::COxdSettingResultManager>();
}
}
