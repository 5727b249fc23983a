/// \file
/// \brief Element records of the seven list kinds, as callers fill them in and read them.
/// \ingroup records
#ifndef OXD_RECORDS_H
#define OXD_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "oxd_list.h"

/// \addtogroup records
/// @{

// Every field is a 32-bit word, except that a field holding an address takes the platform's pointer
// width. The field order is fixed; the sizes asserted under 32-bit addresses are the contract's.

/// A property identifier; copied whole, never interpreted. No address fields.
struct OxdPropertyId {
    uint32_t id;  ///< the caller's identifier
};
static_assert(offsetof(OxdPropertyId, id) == 0, "OxdPropertyId layout");
static_assert(sizeof(OxdPropertyId) == 4, "OxdPropertyId size");

/// Property type of a byte buffer: `value` addresses `length` bytes.
constexpr int32_t OXD_PROPERTY_TYPE_BYTES = 2;
/// Property type of an 8-bit string: `value` addresses `length` bytes; a list's copy adds a 0 byte.
constexpr int32_t OXD_PROPERTY_TYPE_STRING = 3;
/// Whether a property of `type` holds its value inline in `value` (every type but bytes and
/// string); the list copies such a value as a number and never follows it.
constexpr bool oxd_property_type_is_inline(int32_t type) {
    return type != OXD_PROPERTY_TYPE_BYTES && type != OXD_PROPERTY_TYPE_STRING;
}

/// A typed value. `value` is an address for types 2 (bytes) and 3 (string), so it is pointer wide.
struct OxdProperty {
    uint32_t id;   ///< the caller's identifier, never interpreted
    int32_t type;  ///< 2: byte buffer, 3: 8-bit string; any other: the value is inline in `value`
    uint32_t length;  ///< types 2 and 3: bytes of the value (type 3 without its terminator)
    uintptr_t value;  ///< types 2 and 3: address of the bytes; others: the value itself
};
static_assert(offsetof(OxdProperty, id) == 0, "OxdProperty layout");
static_assert(offsetof(OxdProperty, type) == 4, "OxdProperty layout");
static_assert(offsetof(OxdProperty, length) == 8, "OxdProperty layout");
static_assert(offsetof(OxdProperty, value) == (sizeof(void*) == 4 ? 12 : 16), "OxdProperty layout");

/// A property as read from a device, with its status. Address fields: those of `property`.
struct OxdGetPropertyResult {
    OxdProperty property;  ///< the value read, or only its identifier and type on an error
    int32_t status;  ///< 0: success and the value is carried; any other: error, no block carried
};
static_assert(offsetof(OxdGetPropertyResult, property) == 0, "OxdGetPropertyResult layout");
static_assert(offsetof(OxdGetPropertyResult, status) == sizeof(OxdProperty),
              "OxdGetPropertyResult layout");

/// A counted array of 32-bit words. Address field: `entries`.
struct OxdWordList {
    uint32_t count;     ///< number of words
    uint32_t* entries;  ///< `count` words; may be NULL when `count` is 0
};
static_assert(offsetof(OxdWordList, count) == 0, "OxdWordList layout");
static_assert(offsetof(OxdWordList, entries) == sizeof(void*), "OxdWordList layout");

/// Three words read by the owning supported property's type. Address field: `entries`, which is an
/// address of `count` words for types 1 and 7 and a plain value for every other type.
struct OxdTypedBlock {
    uint32_t count;     ///< types 1 and 7: number of words in `entries`; others: a plain value
    uintptr_t entries;  ///< types 1 and 7: address of the words; others: a plain value
    uint32_t param;     ///< never interpreted
};
static_assert(offsetof(OxdTypedBlock, count) == 0, "OxdTypedBlock layout");
static_assert(offsetof(OxdTypedBlock, entries) == sizeof(void*), "OxdTypedBlock layout");
static_assert(offsetof(OxdTypedBlock, param) == 2 * sizeof(void*), "OxdTypedBlock layout");

/// Supported-property types whose typed block's `entries` addresses an array of `count` words
/// that a list's copy owns. Every other type's `entries` is a plain number, copied as it is.
constexpr int32_t OXD_SUPPORTED_TYPE_OWNED_ARRAY_1 = 1;
constexpr int32_t OXD_SUPPORTED_TYPE_OWNED_ARRAY_7 = 7;  ///< as OXD_SUPPORTED_TYPE_OWNED_ARRAY_1
/// Whether a supported property of `type` owns its typed block's array.
constexpr bool oxd_supported_type_owns_array(int32_t type) {
    return type == OXD_SUPPORTED_TYPE_OWNED_ARRAY_1 || type == OXD_SUPPORTED_TYPE_OWNED_ARRAY_7;
}

/// Description of one supported property. Address fields: `word_list`, `typed_block`. The list
/// interprets only `type` (for the typed block), copying `id`, `param_1` and `param_2` as they are.
struct OxdSupportedProperty {
    uint32_t id;                 ///< the caller's identifier
    int32_t type;                ///< 1 and 7: the typed block's `entries` is an owned array
    uint32_t param_1;            ///< never interpreted
    uint32_t param_2;            ///< never interpreted
    OxdWordList* word_list;      ///< or NULL
    OxdTypedBlock* typed_block;  ///< or NULL
};
static_assert(offsetof(OxdSupportedProperty, id) == 0, "OxdSupportedProperty layout");
static_assert(offsetof(OxdSupportedProperty, type) == 4, "OxdSupportedProperty layout");
static_assert(offsetof(OxdSupportedProperty, param_1) == 8, "OxdSupportedProperty layout");
static_assert(offsetof(OxdSupportedProperty, param_2) == 12, "OxdSupportedProperty layout");
static_assert(offsetof(OxdSupportedProperty, word_list) == 16, "OxdSupportedProperty layout");
static_assert(offsetof(OxdSupportedProperty, typed_block) == 16 + sizeof(void*),
              "OxdSupportedProperty layout");

/// Result of setting one property; two caller values, never interpreted. No address fields.
struct OxdSetPropertyResult {
    uint32_t param_1;  ///< the caller's value
    uint32_t param_2;  ///< the caller's value
};
static_assert(offsetof(OxdSetPropertyResult, param_1) == 0, "OxdSetPropertyResult layout");
static_assert(offsetof(OxdSetPropertyResult, param_2) == 4, "OxdSetPropertyResult layout");
static_assert(sizeof(OxdSetPropertyResult) == 8, "OxdSetPropertyResult size");

/// One setting item; two caller values, never interpreted. No address fields.
struct OxdSettingItem {
    uint32_t param_1;  ///< the caller's value
    uint32_t param_2;  ///< the caller's value
};
static_assert(offsetof(OxdSettingItem, param_1) == 0, "OxdSettingItem layout");
static_assert(offsetof(OxdSettingItem, param_2) == 4, "OxdSettingItem layout");
static_assert(sizeof(OxdSettingItem) == 8, "OxdSettingItem size");

/// Result of one setting, owning a nested list. Address field: `nested_list`. `param` is never
/// interpreted.
struct OxdSettingResult {
    uint32_t param;  ///< the caller's value
    /// The interface pointer of a list of any of the seven kinds, or NULL. The record owns it: a
    /// successful add hands it to the list, which ends it with its destroy() on release. Which
    /// kind it is, the record does not say: that is a convention between the callers that fill
    /// and read it, who reach it with a cast, for example
    /// `static_cast<IOxdPropertyIdList*>(result->nested_list)`.
    void* nested_list;
};
static_assert(offsetof(OxdSettingResult, param) == 0, "OxdSettingResult layout");
static_assert(offsetof(OxdSettingResult, nested_list) == sizeof(void*), "OxdSettingResult layout");

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(OxdProperty) == 16, "OxdProperty size under 32-bit addresses");
static_assert(sizeof(OxdGetPropertyResult) == 20,
              "OxdGetPropertyResult size under 32-bit addresses");
static_assert(sizeof(OxdSupportedProperty) == 24,
              "OxdSupportedProperty size under 32-bit addresses");
static_assert(sizeof(OxdWordList) == 8, "OxdWordList size under 32-bit addresses");
static_assert(sizeof(OxdTypedBlock) == 12, "OxdTypedBlock size under 32-bit addresses");
static_assert(sizeof(OxdSettingResult) == 8, "OxdSettingResult size under 32-bit addresses");
#endif

/// A list of OxdPropertyId records, made by oxd_create_property_id_list().
typedef IOxdList<OxdPropertyId> IOxdPropertyIdList;
/// A list of OxdProperty records, made by oxd_create_property_list().
typedef IOxdList<OxdProperty> IOxdPropertyList;
/// A list of OxdSupportedProperty records, made by oxd_create_supported_property_list().
typedef IOxdList<OxdSupportedProperty> IOxdSupportedPropertyList;
/// A list of OxdGetPropertyResult records, made by oxd_create_get_property_result_list().
typedef IOxdList<OxdGetPropertyResult> IOxdGetPropertyResultList;
/// A list of OxdSetPropertyResult records, made by oxd_create_set_property_result_list().
typedef IOxdList<OxdSetPropertyResult> IOxdSetPropertyResultList;
/// A list of OxdSettingItem records, made by oxd_create_setting_item_list().
typedef IOxdList<OxdSettingItem> IOxdSettingItemList;
/// A list of OxdSettingResult records, made by oxd_create_setting_result_list(); each record owns
/// the nested list it names.
typedef IOxdList<OxdSettingResult> IOxdSettingResultList;
/// @}

#endif
