// The exact size of every block a copy allocates, and the order in which a supported property's
// blocks go back: a block one byte short overflows, one byte or one word too many wastes.
#include <stdint.h>

#include <gtest/gtest.h>

#include "support/alloc_hook.h"
#include "support/kinds.h"
#include "support/sweep.h"

namespace {

// Size tracking starts before a test creates its first list and stops only at the end, so the
// blocks that a copy allocates can be looked up by address.
class block_sizes : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        alloc_hook::track_sizes(true);
    }
    void TearDown() override {
        // Also closes the log when an assertion ended the test between start and stop.
        alloc_hook::stop_free_log();
        alloc_hook::track_sizes(false);
        LeakCheckedTest::TearDown();
    }

    // The item still belongs to the list: destroying the iterator leaves it alone, but the pointer
    // is dead once the list is destroyed.
    template <typename R>
    static R* first_of(IOxdList<R>* list) {
        IOxdListIterator* it = list->create_iterator(nullptr);
        R* item = list->get_item(it);
        list->destroy_iterator(it);
        return item;
    }
};

TEST_F(block_sizes, a_property_block_holds_its_length_and_a_string_one_byte_more) {
    struct Case {
        int32_t type;
        uint32_t length;
        long expected;  // -1: no block
    };
    const uint8_t bytes[40] = {'a', 'b', 'c'};
    // Type 2 takes exactly its length, so 37 gives 37 bytes and 0 gives no block at all. Type 3
    // adds a byte for the terminator, so 37 gives 38 and even an empty string owns one byte.
    for (const Case& c : {Case{2, 1, 1}, Case{2, 37, 37}, Case{2, 0, -1}, Case{3, 0, 1},
                          Case{3, 1, 2}, Case{3, 16, 17}, Case{3, 37, 38}}) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " length " + std::to_string(c.length));
        OxdProperty source{1, c.type, c.length, reinterpret_cast<uintptr_t>(bytes)};
        // The same property is copied on its own and inside a result record, and both paths must
        // allocate value blocks of the same size.
        for (bool as_result : {false, true}) {
            const void* block = nullptr;
            if (as_result) {
                IOxdGetPropertyResultList* list = oxd_create_get_property_result_list();
                OxdGetPropertyResult result{source, 0};
                ASSERT_EQ(list->add_tail(&result), 0);
                OxdGetPropertyResult* copy = first_of(list);
                EXPECT_EQ(alloc_hook::size_of_block(copy), long{sizeof(OxdGetPropertyResult)});
                block = reinterpret_cast<const void*>(copy->property.value);
                // A null value is turned into -1 here, so the size lookup is not asked about a
                // null block.
                EXPECT_EQ(block == nullptr ? -1 : alloc_hook::size_of_block(block), c.expected);
                list->destroy();
            } else {
                IOxdPropertyList* list = oxd_create_property_list();
                ASSERT_EQ(list->add_tail(&source), 0);
                OxdProperty* copy = first_of(list);
                EXPECT_EQ(alloc_hook::size_of_block(copy), long{sizeof(OxdProperty)});
                block = reinterpret_cast<const void*>(copy->value);
                EXPECT_EQ(block == nullptr ? -1 : alloc_hook::size_of_block(block), c.expected);
                list->destroy();
            }
        }
    }
}

TEST_F(block_sizes, supported_property_arrays_hold_count_words_and_the_typed_block_goes_first) {
    uint32_t words[5] = {1, 2, 3, 4, 5};
    for (uint32_t count : {0u, 1u, 5u}) {
        SCOPED_TRACE("count " + std::to_string(count));
        // Both source arrays point at the same words, yet the copy needs a block for each, as the
        // free order below tells them apart.
        OxdWordList word_list{count, words};
        OxdTypedBlock typed{count, reinterpret_cast<uintptr_t>(words), 9};
        OxdSupportedProperty source{1, 7, 0, 0, &word_list, &typed};
        IOxdSupportedPropertyList* list = oxd_create_supported_property_list();
        ASSERT_EQ(list->add_tail(&source), 0);
        OxdSupportedProperty* copy = first_of(list);
        // Four bytes a word: 5 words make 20 bytes, 1 word makes 4.
        long word_bytes = static_cast<long>(count * sizeof(uint32_t));
        EXPECT_EQ(alloc_hook::size_of_block(copy), long{sizeof(OxdSupportedProperty)});
        EXPECT_EQ(alloc_hook::size_of_block(copy->word_list), long{sizeof(OxdWordList)});
        EXPECT_EQ(alloc_hook::size_of_block(copy->typed_block), long{sizeof(OxdTypedBlock)});
        // An array of no words is still a block; its size is whatever a zero-length array asks.
        if (count != 0) {
            EXPECT_EQ(alloc_hook::size_of_block(copy->word_list->entries), word_bytes);
            EXPECT_EQ(alloc_hook::size_of_block(
                          reinterpret_cast<const void*>(copy->typed_block->entries)),
                      word_bytes);
        }
        // The addresses are saved now because destroy() frees the record they are read from.
        // Afterwards they serve only as keys into the free log and are not dereferenced.
        const void* typed_block = copy->typed_block;
        const void* typed_entries = reinterpret_cast<const void*>(copy->typed_block->entries);
        const void* word_list_block = copy->word_list;
        const void* word_entries = copy->word_list->entries;
        const void* record = copy;
        // Logging covers destroy() alone, so the indexes give the order of that one teardown.
        alloc_hook::start_free_log();
        list->destroy();
        alloc_hook::stop_free_log();
        long t_entries = alloc_hook::freed_index_of_block_holding(typed_entries);
        long t_block = alloc_hook::freed_index_of_block_holding(typed_block);
        long w_entries = alloc_hook::freed_index_of_block_holding(word_entries);
        long w_block = alloc_hook::freed_index_of_block_holding(word_list_block);
        long r = alloc_hook::freed_index_of_block_holding(record);
        // For a count of zero the position of the two arrays is left open; only the order of the
        // typed block, the word list and the record is checked.
        if (count != 0) {
            ASSERT_GE(t_entries, 0);
            EXPECT_LT(t_entries, t_block);
        }
        // This bound anchors the chain: each later index must be greater, so it is also
        // non-negative and its block was really freed. With 5 words the full order is typed
        // entries, typed block, word entries, word list, record.
        ASSERT_GE(t_block, 0);
        EXPECT_LT(t_block, w_block) << "the typed block goes back before the word list";
        if (count != 0) {
            EXPECT_LT(t_block, w_entries);
            EXPECT_LT(w_entries, w_block);
        }
        EXPECT_LT(w_block, r) << "the record goes last";
    }
}

}  // namespace
