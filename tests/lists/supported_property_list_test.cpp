// Supported-property list: deep copies of word lists and typed blocks, and undo of a partial copy.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_hook.h"
#include "support/kinds.h"
#include "support/sweep.h"

namespace {

// Exercises the supported-property list's deep copy: what add_tail duplicates, what it carries
// over as plain numbers, and what it undoes when an allocation fails or a size does not fit. Tests
// build a source record locally, pass it to add_tail directly or through add_and_get, then compare
// the stored copy or the allocation counters with what they expect. The list owns what it stores,
// so a pointer from add_and_get is good only while that item stays in the list.
class supported_property : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        list = oxd_create_supported_property_list();
    }
    void TearDown() override {
        // Destroy the list before the base TearDown, the reverse of SetUp, so its memory is
        // already returned when the base fixture finishes.
        list->destroy();
        LeakCheckedTest::TearDown();
    }

    // Expects an empty list: the fresh iterator's first item is then the record just added. It
    // returns a value, so it must use EXPECT_EQ, because gtest's ASSERT macros work only in void
    // functions.
    const OxdSupportedProperty* add_and_get(const OxdSupportedProperty& source) {
        EXPECT_EQ(list->add_tail(&source), 0);
        IOxdListIterator* it = list->create_iterator(nullptr);
        const OxdSupportedProperty* copy = list->get_item(it);
        list->destroy_iterator(it);
        return copy;
    }

    IOxdSupportedPropertyList* list = nullptr;
};

TEST_F(supported_property, a_record_with_nothing_attached_copies_its_six_fields_alone) {
    // The four numbers differ from each other, so two swapped fields would fail the comparisons
    // below.
    OxdSupportedProperty source{1, 4, 5, 6, nullptr, nullptr};
    // Reset after SetUp so that the list's own allocations are left out. The iterator is already
    // destroyed when the count is read and is still included, so frees do not lower it.
    alloc_hook::reset_count();
    const OxdSupportedProperty* copy = add_and_get(source);
    EXPECT_EQ(alloc_hook::count(), 3) << "node, record, iterator";
    EXPECT_EQ(copy->id, 1u);
    EXPECT_EQ(copy->type, 4);
    EXPECT_EQ(copy->param_1, 5u);
    EXPECT_EQ(copy->param_2, 6u);
    EXPECT_EQ(copy->word_list, nullptr);
    EXPECT_EQ(copy->typed_block, nullptr);
}

struct WordListCase {
    const char* name;
    std::vector<uint32_t> entries;
    bool null_entries;
};

// gtest finds this by argument-dependent lookup and prints the case's name in failure messages
// instead of raw bytes.
void PrintTo(const WordListCase& c, std::ostream* os) {
    *os << c.name;
}

class supported_property_word_list : public supported_property,
                                     public ::testing::WithParamInterface<WordListCase> {};

TEST_P(supported_property_word_list, copy_owns_a_new_list_with_every_entry) {
    // A local, writable copy: it is zeroed further down while GetParam() keeps the values to
    // compare with.
    std::vector<uint32_t> entries = GetParam().entries;
    // An empty vector's data() need not be null, so the null-pointer case has its own flag.
    OxdWordList words{static_cast<uint32_t>(entries.size()),
                      GetParam().null_entries ? nullptr : entries.data()};
    OxdSupportedProperty source{2, 1, 0, 0, &words, nullptr};
    const OxdSupportedProperty* copy = add_and_get(source);
    ASSERT_NE(copy->word_list, nullptr);
    EXPECT_NE(copy->word_list, &words);
    EXPECT_EQ(copy->typed_block, nullptr);
    EXPECT_EQ(copy->word_list->count, entries.size());
    ASSERT_NE(copy->word_list->entries, nullptr) << "a count of 0 still owns an array";
    EXPECT_NE(copy->word_list->entries, words.entries);
    std::vector<uint32_t> copied(copy->word_list->entries,
                                 copy->word_list->entries + copy->word_list->count);
    EXPECT_EQ(copied, GetParam().entries);
    // With {4, 5, 6} the caller's array becomes {0, 0, 0}; the copy must still read 4, 5, 6.
    for (auto& e : entries) e = 0;
    std::vector<uint32_t> after(copy->word_list->entries,
                                copy->word_list->entries + copy->word_list->count);
    EXPECT_EQ(after, GetParam().entries) << "the copy does not share the caller's array";
}

INSTANTIATE_TEST_SUITE_P(counts, supported_property_word_list,
                         ::testing::Values(WordListCase{"three", {4, 5, 6}, false},
                                           WordListCase{
                                               "five_last_included", {1, 2, 3, 4, 5}, false},
                                           WordListCase{"empty_with_entries", {}, false},
                                           WordListCase{"empty_null_entries", {}, true}),
                         [](const ::testing::TestParamInfo<WordListCase>& info) {
                             // Becomes the suffix of the test name, so each case name must be
                             // unique and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

class supported_property_typed_block : public supported_property,
                                       public ::testing::WithParamInterface<int32_t> {};

TEST_P(supported_property_typed_block, types_1_and_7_own_the_entries_array) {
    uint32_t entries[] = {11, 12, 13};
    // The block stores its array address as an integer, hence the cast here and the cast back when
    // the copied array is read.
    OxdTypedBlock block{3, reinterpret_cast<uintptr_t>(entries), 9};
    OxdSupportedProperty source{3, GetParam(), 0, 0, nullptr, &block};
    const OxdSupportedProperty* copy = add_and_get(source);
    ASSERT_NE(copy->typed_block, nullptr);
    EXPECT_NE(copy->typed_block, &block);
    EXPECT_EQ(copy->typed_block->count, 3u);
    EXPECT_EQ(copy->typed_block->param, 9u);
    EXPECT_NE(copy->typed_block->entries, block.entries);
    const uint32_t* copied = reinterpret_cast<const uint32_t*>(copy->typed_block->entries);
    // Changing the source after the copy shows a separate array: copied[0] stays 11.
    entries[0] = 0;
    EXPECT_EQ(copied[0], 11u);
    EXPECT_EQ(copied[2], 13u);
}

INSTANTIATE_TEST_SUITE_P(owning_types, supported_property_typed_block, ::testing::Values(1, 7));

TEST_F(supported_property, other_types_copy_the_typed_block_fields_as_numbers) {
    // Type 2 copies the address itself, so both blocks refer to this one array and no fifth
    // allocation is made for it.
    static uint32_t not_owned[] = {1, 2};
    OxdTypedBlock block{2, reinterpret_cast<uintptr_t>(not_owned), 4};
    OxdSupportedProperty source{4, 2, 0, 0, nullptr, &block};
    alloc_hook::reset_count();
    const OxdSupportedProperty* copy = add_and_get(source);
    EXPECT_EQ(alloc_hook::count(), 4) << "node, record, block, iterator";
    ASSERT_NE(copy->typed_block, &block);
    EXPECT_EQ(copy->typed_block->entries, block.entries);
    EXPECT_EQ(copy->typed_block->count, 2u);
    // Releasing must free the block, not the static array its entries name.
    list->remove_head();
}

TEST_F(supported_property, every_failure_point_of_a_deep_copy_frees_what_it_made) {
    uint32_t words[] = {1, 2, 3};
    uint32_t typed[] = {7, 8};
    OxdWordList word_list{3, words};
    OxdTypedBlock block{2, reinterpret_cast<uintptr_t>(typed), 1};
    // Type 1 makes the typed block own its array, so both attachments take their longest path.
    // With a type that does not own it, the sweep would find 5 failure points instead of 6.
    OxdSupportedProperty source{5, 1, 0, 0, &word_list, &block};
    const OxdSupportedProperty pristine = source;
    long failures =
        sweep_allocation_failures([&] { return list->add_tail(&source) == 0; },
                                  [&] {
                                      EXPECT_EQ(list->get_count(), 0);
                                      EXPECT_EQ(memcmp(&source, &pristine, sizeof source), 0);
                                      EXPECT_EQ(word_list.count, 3u);
                                      EXPECT_EQ(word_list.entries, words);
                                      EXPECT_EQ(words[2], 3u);
                                      EXPECT_EQ(block.entries, reinterpret_cast<uintptr_t>(typed));
                                      EXPECT_EQ(typed[1], 8u);
                                  });
    EXPECT_EQ(failures, 6) << "node, record, typed block, its array, word list, its array";
}

TEST_F(supported_property, a_count_whose_size_does_not_fit_the_size_type_is_refused) {
    // UINT32_MAX entries of 4 bytes need 17179869180 bytes, which a 32-bit size_t would wrap to
    // 4294967292.
    if (sizeof(size_t) > 4) GTEST_SKIP() << "four times any 32-bit count fits a 64-bit size";
    uint32_t one = 1;
    OxdWordList words{UINT32_MAX, &one};
    OxdTypedBlock block{UINT32_MAX, reinterpret_cast<uintptr_t>(&one), 0};
    // The block is paired with type 7 because its count matters as an array size only for the
    // owning types. Each source has just one oversized attachment, so each size check is tested
    // alone.
    for (OxdSupportedProperty source : {OxdSupportedProperty{1, 1, 0, 0, &words, nullptr},
                                        OxdSupportedProperty{1, 7, 0, 0, nullptr, &block}}) {
        long live_before = alloc_hook::live();
        EXPECT_EQ(list->add_tail(&source), -3);
        EXPECT_EQ(alloc_hook::live(), live_before);
        EXPECT_EQ(list->get_count(), 0);
    }
}

TEST_F(supported_property, manager_releases_a_detached_record_with_all_it_owns) {
    SupportedPropertyKind::Sample sample(1);
    ASSERT_EQ(list->add_tail(&sample.record), 0);
    IOxdListIterator* it = list->create_iterator(nullptr);
    OxdSupportedProperty* detached = list->get_item(it);
    list->detach_item(it);
    list->destroy_iterator(it);
    // Measured after the item is detached and the iterator destroyed, so the drop of 5 belongs to
    // the record alone: the record, the word list, the typed block and their two arrays. The list
    // node is not among them.
    long live_before = alloc_hook::live();
    list->get_element_manager()->release_element(detached);
    EXPECT_EQ(alloc_hook::live(), live_before - 5);
    // A null element must be accepted too.
    list->get_element_manager()->release_element(nullptr);
}

}  // namespace
