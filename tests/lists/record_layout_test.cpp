// Record layouts as callers compiled elsewhere see them: field order and offsets, and under 32-bit
// addresses the sizes of the contract.
#include <stddef.h>

#include <gtest/gtest.h>

#include <oxmDevCommon.h>

namespace {

// Compares the offsets and sizes the compiler gives the records with the fixed numbers that
// callers count on, for 4-byte and 8-byte addresses. A table built by macro holds one row for each
// field checked, and P, the address width, picks the expected figure where alignment changes it.
constexpr size_t P = sizeof(void*);  // the width of an address field

struct Layout {
    const char* field;
    size_t offset;
    size_t expected;
};

// Turns a record and field into a row whose name, such as "OxdProperty.value", is made by joining
// string literals for the failure message.
#define OXD_FIELD(record, field, expected)                    \
    Layout {                                                  \
#record "." #field, offsetof(record, field), expected \
    }

// Three 4-byte fields end at 12 in OxdProperty; an 8-byte value must start at a multiple of 8, so
// it moves to 16.
const Layout layouts[] = {
    OXD_FIELD(OxdPropertyId, id, 0),
    OXD_FIELD(OxdProperty, id, 0),
    OXD_FIELD(OxdProperty, type, 4),
    OXD_FIELD(OxdProperty, length, 8),
    OXD_FIELD(OxdProperty, value, P == 4 ? 12 : 16),
    OXD_FIELD(OxdGetPropertyResult, property, 0),
    OXD_FIELD(OxdGetPropertyResult, status, P == 4 ? 16 : 24),
    OXD_FIELD(OxdSupportedProperty, id, 0),
    OXD_FIELD(OxdSupportedProperty, type, 4),
    OXD_FIELD(OxdSupportedProperty, param_1, 8),
    OXD_FIELD(OxdSupportedProperty, param_2, 12),
    OXD_FIELD(OxdSupportedProperty, word_list, 16),
    OXD_FIELD(OxdSupportedProperty, typed_block, 16 + P),
    OXD_FIELD(OxdWordList, count, 0),
    OXD_FIELD(OxdWordList, entries, P),
    OXD_FIELD(OxdTypedBlock, count, 0),
    OXD_FIELD(OxdTypedBlock, entries, P),
    OXD_FIELD(OxdTypedBlock, param, 2 * P),
    OXD_FIELD(OxdSetPropertyResult, param_1, 0),
    OXD_FIELD(OxdSetPropertyResult, param_2, 4),
    OXD_FIELD(OxdSettingItem, param_1, 0),
    OXD_FIELD(OxdSettingItem, param_2, 4),
    OXD_FIELD(OxdSettingResult, param, 0),
    OXD_FIELD(OxdSettingResult, nested_list, P),
};

TEST(record_layout, fields_stand_in_their_fixed_order_at_natural_offsets) {
    for (const Layout& l : layouts) EXPECT_EQ(l.offset, l.expected) << l.field;
}

// Sizes include tail padding: with 8-byte addresses OxdGetPropertyResult has its status at 24,
// ends at 28 and is rounded up to 32.
TEST(record_layout, sizes_follow_the_address_width) {
    EXPECT_EQ(sizeof(OxdPropertyId), 4u);
    EXPECT_EQ(sizeof(OxdSetPropertyResult), 8u);
    EXPECT_EQ(sizeof(OxdSettingItem), 8u);
    EXPECT_EQ(sizeof(OxdProperty), P == 4 ? 16u : 24u);
    EXPECT_EQ(sizeof(OxdGetPropertyResult), P == 4 ? 20u : 32u);
    EXPECT_EQ(sizeof(OxdSupportedProperty), P == 4 ? 24u : 32u);
    EXPECT_EQ(sizeof(OxdWordList), P == 4 ? 8u : 16u);
    EXPECT_EQ(sizeof(OxdTypedBlock), P == 4 ? 12u : 24u);
    EXPECT_EQ(sizeof(OxdSettingResult), P == 4 ? 8u : 16u);
}

}  // namespace
