// Property and get-property-result lists: which values carry a block, and what the copies own.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_hook.h"
#include "support/kinds.h"
#include "support/sweep.h"

namespace {

// Adds properties to a list and checks what block, if any, the copy gets: types 2 and 3 carry a
// block of bytes or characters, while the other types tried here keep the value as a plain number.
// The table below gives each case its source, the expected copy and the number of blocks, and one
// parameterised test runs them. A get-property-result list carries the block over only when its
// status is 0. Other tests cover a length that cannot be honoured, a failing heap and release
// through the element manager.
struct PropertyCase {
    const char* name;
    int32_t type;
    std::vector<uint8_t> bytes;  // the caller's block
    uint32_t length;
    bool null_value;              // the caller's value is NULL
    std::vector<uint8_t> copied;  // the copy's block; empty: the copy's value is NULL
    long blocks;                  // blocks the copy owns besides its record
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes; it has to stay in the namespace of PropertyCase.
void PrintTo(const PropertyCase& c, std::ostream* os) {
    *os << c.name;
}

// Exactly three bytes with no terminator; the case built from it has to rely on length alone.
const uint8_t a_b_c[] = {'a', 'b', 'c'};

// For strings the block is length bytes plus a zero: {'a', 0, 'b', 'z'} with length 3 gives {'a',
// 0, 'b', 0}, so an inner zero does not stop the copy and the 'z' beyond the length is left out. A
// string of length 0 still owns a one-byte block, while bytes of length 0 own none.
std::vector<PropertyCase> property_cases() {
    return {
        {"bytes_of_length_0_copy_as_null", 2, {7, 7}, 0, false, {}, 0},
        {"bytes_copy_exactly_with_no_terminator", 2, {1, 2, 0, 4, 5}, 5, false, {1, 2, 0, 4, 5}, 1},
        {"one_byte_copies_one_byte", 2, {9}, 1, false, {9}, 1},
        {"one_character_string_gets_its_terminator", 3, {'z', 'y'}, 1, false, {'z', 0}, 1},
        {"empty_string_from_null_is_one_zero_byte", 3, {}, 0, true, {0}, 1},
        {"empty_string_from_a_block_is_one_zero_byte", 3, {'x'}, 0, false, {0}, 1},
        {"string_without_terminator_gets_one",
         3,
         {a_b_c, a_b_c + 3},
         3,
         false,
         {'a', 'b', 'c', 0},
         1},
        {"string_with_inner_zero_copies_all_length_bytes",
         3,
         {'a', 0, 'b', 'z'},
         3,
         false,
         {'a', 0, 'b', 0},
         1},
    };
}

class property_copy : public LeakCheckedTest, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(property_copy, list_copy_follows_the_type_rules) {
    const PropertyCase& c = GetParam();
    // A private copy of the parameter, because the test overwrites the block later and GetParam()
    // is const.
    std::vector<uint8_t> block = c.bytes;
    OxdProperty source{42, c.type, c.length,
                       c.null_value ? 0 : reinterpret_cast<uintptr_t>(block.data())};
    IOxdPropertyList* list = oxd_create_property_list();
    alloc_hook::reset_count();
    ASSERT_EQ(list->add_tail(&source), 0);
    // The node and the record make 2; a case with a block adds 1 for 3 in all.
    EXPECT_EQ(alloc_hook::count(), 2 + c.blocks);
    IOxdListIterator* it = list->create_iterator(nullptr);
    const OxdProperty* copy = list->get_item(it);
    EXPECT_EQ(copy->id, 42u);
    EXPECT_EQ(copy->type, c.type);
    EXPECT_EQ(copy->length, c.length);
    if (c.copied.empty()) {
        EXPECT_EQ(copy->value, 0u);
    } else {
        ASSERT_NE(copy->value, 0u);
        EXPECT_NE(copy->value, source.value);
        // The size compared includes the added terminator, so for "abc" it covers 4 bytes while
        // length stays 3.
        EXPECT_EQ(
            memcmp(reinterpret_cast<const void*>(copy->value), c.copied.data(), c.copied.size()),
            0);
        // The caller's block is the caller's: changing it leaves the copy alone.
        for (auto& b : block) b = 0x5a;
        EXPECT_EQ(
            memcmp(reinterpret_cast<const void*>(copy->value), c.copied.data(), c.copied.size()),
            0);
    }
    long live_before = alloc_hook::live();
    list->remove_head();
    EXPECT_EQ(alloc_hook::live(), live_before - 2 - c.blocks);
    // The iterator stood on the element just removed, so from here on it is only ended and not
    // read.
    list->destroy_iterator(it);
    list->destroy();
}

INSTANTIATE_TEST_SUITE_P(types, property_copy, ::testing::ValuesIn(property_cases()),
                         [](const ::testing::TestParamInfo<PropertyCase>& info) {
                             // GoogleTest needs names that are unique and made of letters, digits
                             // and underscores, which the case names are.
                             return std::string(info.param.name);
                         });

TEST(property_copy_inline, any_other_type_keeps_its_value_even_if_it_looks_like_an_address) {
    static int target = 0;
    // Type 1 is inline: the length of 99 is copied as a field but describes no block, and the
    // value is kept bit for bit although it is a valid address.
    OxdProperty source{1, 1, 99, reinterpret_cast<uintptr_t>(&target)};
    IOxdPropertyList* list = oxd_create_property_list();
    alloc_hook::reset_count();
    ASSERT_EQ(list->add_tail(&source), 0);
    EXPECT_EQ(alloc_hook::count(), 2) << "no block for an inline value";
    IOxdListIterator* it = list->create_iterator(nullptr);
    const OxdProperty copy = *list->get_item(it);
    EXPECT_EQ(copy.id, 1u);
    EXPECT_EQ(copy.length, 99u);
    EXPECT_EQ(copy.value, source.value);
    list->destroy_iterator(it);
    // Releasing the copy must not free the address held inline (a static object would crash free).
    list->destroy();
}

class property_limits : public LeakCheckedTest {};
class property_manager : public LeakCheckedTest {};
class get_property_result_manager : public LeakCheckedTest {};

TEST_F(property_limits, a_string_of_the_largest_length_is_refused_without_writing) {
    // length + 1 does not fit in 32 bits; the add is refused as a failed allocation.
    char text[] = "short";
    // UINT32_MAX + 1 wraps to 0 in 32 bits, so an unchecked size would ask for an empty block and
    // then copy far beyond it. The text is really 6 bytes, so the refusal has to come before the
    // copy reads past them.
    OxdProperty source{1, 3, UINT32_MAX, reinterpret_cast<uintptr_t>(text)};
    IOxdPropertyList* list = oxd_create_property_list();
    long live_before = alloc_hook::live();
    EXPECT_EQ(list->add_tail(&source), -3);
    EXPECT_EQ(alloc_hook::live(), live_before);
    EXPECT_EQ(list->get_count(), 0);
    EXPECT_STREQ(text, "short");
    list->destroy();
}

TEST_F(property_limits, a_block_that_cannot_be_had_fails_the_add_and_keeps_the_callers_block) {
    for (int32_t type : {2, 3}) {
        uint8_t bytes[] = {1, 2, 3};
        OxdProperty source{5, type, 3, reinterpret_cast<uintptr_t>(bytes)};
        IOxdPropertyList* list = oxd_create_property_list();
        long failures = sweep_allocation_failures([&] { return list->add_tail(&source) == 0; },
                                                  [&] {
                                                      EXPECT_EQ(list->get_count(), 0);
                                                      EXPECT_EQ(source.value,
                                                                reinterpret_cast<uintptr_t>(bytes));
                                                      EXPECT_EQ(bytes[2], 3);
                                                  });
        // One failure for each allocation in the add, so the fourth attempt is the one that
        // succeeds.
        EXPECT_EQ(failures, 3) << "node, record, block";
        list->destroy();
    }
}

TEST_F(property_manager, releases_a_detached_property_with_its_block) {
    IOxdPropertyList* list = oxd_create_property_list();
    PropertyKind::Sample sample(3);
    ASSERT_EQ(list->add_tail(&sample.record), 0);
    IOxdListIterator* it = list->create_iterator(nullptr);
    OxdProperty* detached = list->get_item(it);
    list->detach_item(it);
    // Read after the detach, when the node is already gone; the 2 blocks released are the record
    // and its value block.
    long live_before = alloc_hook::live();
    list->get_element_manager()->release_element(detached);
    EXPECT_EQ(alloc_hook::live(), live_before - 2);
    list->destroy_iterator(it);
    list->destroy();
}

struct ResultCase {
    const char* name;
    int32_t status;
    int32_t type;
    bool carries_block;
};

void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class get_property_result_copy : public LeakCheckedTest,
                                 public ::testing::WithParamInterface<ResultCase> {};

TEST_P(get_property_result_copy, only_a_successful_result_carries_its_block) {
    const ResultCase& c = GetParam();
    char text[] = "hello";
    OxdGetPropertyResult source{{8, c.type, 5, reinterpret_cast<uintptr_t>(text)}, c.status};
    IOxdGetPropertyResultList* list = oxd_create_get_property_result_list();
    alloc_hook::reset_count();
    ASSERT_EQ(list->add_tail(&source), 0);
    EXPECT_EQ(alloc_hook::count(), c.carries_block ? 3 : 2);
    IOxdListIterator* it = list->create_iterator(nullptr);
    const OxdGetPropertyResult* copy = list->get_item(it);
    EXPECT_EQ(copy->status, c.status);
    EXPECT_EQ(copy->property.id, 8u);
    EXPECT_EQ(copy->property.type, c.type);
    if (c.carries_block) {
        // Exactly the copy a property list makes.
        EXPECT_EQ(copy->property.length, 5u);
        EXPECT_NE(copy->property.value, source.property.value);
        EXPECT_EQ(memcmp(reinterpret_cast<const void*>(copy->property.value), "hello", 5), 0);
    } else if (c.type == 2 || c.type == 3) {
        // With a failing status both fields are cleared, so the copy never names the caller's
        // block, and a release has nothing to free but the record.
        EXPECT_EQ(copy->property.length, 0u);
        EXPECT_EQ(copy->property.value, 0u);
    } else {
        // An inline value is no block, so a failing status does not clear it: status 7 with type 4
        // keeps length 5 and the value.
        EXPECT_EQ(copy->property.length, 5u);
        EXPECT_EQ(copy->property.value, source.property.value);
    }
    list->destroy_iterator(it);
    list->destroy();
}

INSTANTIATE_TEST_SUITE_P(
    statuses, get_property_result_copy,
    ::testing::Values(ResultCase{"success_string", 0, 3, true},
                      ResultCase{"success_bytes", 0, 2, true},
                      ResultCase{"error_string_drops_block", -1, 3, false},
                      ResultCase{"error_bytes_drops_block", 5, 2, false},
                      ResultCase{"error_inline_copies_all_fields", 7, 4, false}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST_F(get_property_result_manager, is_the_lists_own_and_follows_the_status_rule) {
    IOxdGetPropertyResultList* list = oxd_create_get_property_result_list();
    IOxdElementManager<OxdGetPropertyResult>* manager = list->get_element_manager();
    char text[] = "abc";
    OxdGetPropertyResult failed{{1, 3, 3, reinterpret_cast<uintptr_t>(text)}, -1};
    OxdGetPropertyResult* copy = manager->clone_element(&failed);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->property.value, 0u);
    long live_before = alloc_hook::live();
    manager->release_element(copy);
    EXPECT_EQ(alloc_hook::live(), live_before - 1) << "only the record";
    manager->release_element(nullptr);
    list->destroy();
}

}  // namespace
