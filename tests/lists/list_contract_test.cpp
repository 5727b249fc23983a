// Behaviour every list kind shares: order, count, copies, iterators, detach, destroy, and what an
// exhausted heap does to each operation that allocates.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_hook.h"
#include "support/kinds.h"
#include "support/sweep.h"

namespace {

// Typed tests run the same checks against each list kind, with a kind class supplying the factory,
// numbered samples, a comparison and the number of blocks a copy takes. The fixture creates a
// fresh list before each test, and destroys it afterwards unless the test has set the pointer to
// null. Tests add records by sample number, then compare the list with fresh samples of the
// expected numbers. Heap counters from the allocation hook show what an operation took or gave
// back, so a test makes its own allocations before it reads or resets a counter.
template <typename K>
class list_contract : public LeakCheckedTest {
protected:
    using Record = typename K::Record;
    using Sample = typename K::Sample;

    void SetUp() override {
        LeakCheckedTest::SetUp();
        list = K::create();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        if (list != nullptr) list->destroy();
        // Swapping with an empty vector frees the samples and the vector's own buffer too; clear()
        // would keep that buffer, and the leak check in the base class would still see it
        // allocated.
        std::vector<std::unique_ptr<Sample>>().swap(samples);
        LeakCheckedTest::TearDown();
    }

    const Sample& sample(uint32_t i) {
        // Each sample has its own heap block, so a reference returned earlier stays valid when the
        // vector grows. Tests rely on this when they hold samples 1, 2 and 0 at once.
        samples.emplace_back(new Sample(i));
        return *samples.back();
    }

    // The list's records in walking order.
    std::vector<Record*> walk() {
        std::vector<Record*> items;
        // Starts at a value that is not success, so the check below proves that create_iterator()
        // wrote 0.
        int32_t rc = 1;
        IOxdListIterator* it = list->create_iterator(&rc);
        EXPECT_EQ(rc, 0);
        // next_item() returns the iterator it moved, which lets the step feed straight into
        // get_item(); null marks the end. The pointers collected are the list's own records and
        // stay usable only while those elements exist.
        for (Record* item = list->get_item(it); item != nullptr;
             item = list->get_item(list->next_item(it)))
            items.push_back(item);
        list->destroy_iterator(it);
        return items;
    }

    void expect_contents(const std::vector<uint32_t>& ids) {
        std::vector<Record*> items = walk();
        // This leaves only expect_contents(), not the calling test, and it keeps the loop below
        // from indexing past the shorter vector.
        ASSERT_EQ(items.size(), ids.size());
        // The reported count is compared apart from the walk, so a counter that drifts from the
        // nodes is caught.
        EXPECT_EQ(list->get_count(), static_cast<int32_t>(ids.size()));
        for (size_t i = 0; i < ids.size(); ++i) {
            Sample expected(ids[i]);
            EXPECT_TRUE(K::same(*items[i], expected.record)) << "element " << i;
        }
    }

    IOxdList<Record>* list = nullptr;
    std::vector<std::unique_ptr<Sample>> samples;
};

using AllKinds =
    ::testing::Types<PropertyIdKind, PropertyKind, GetPropertyResultKind, SupportedPropertyKind,
                     SetPropertyResultKind, SettingItemKind, SettingResultKind>;

class KindNames {
public:
    template <typename K>
    static std::string GetName(int index) {
        // Indexed by position in AllKinds, so the two lists must keep the same order and length:
        // index 2 is GetPropertyResultKind and gives "get_property_result".
        static const char* const names[] = {
            "property_id",         "property",     "get_property_result", "supported_property",
            "set_property_result", "setting_item", "setting_result"};
        return names[index];
    }
};

TYPED_TEST_SUITE(list_contract, AllKinds, KindNames);

TYPED_TEST(list_contract, new_list_is_empty_and_its_iterator_stands_at_the_end) {
    EXPECT_EQ(this->list->get_count(), 0);
    IOxdListIterator* it = this->list->create_iterator(nullptr);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(this->list->get_item(it), nullptr);
    // At the end next_item() still returns the iterator, not null; only get_item() tells a caller
    // that the walk is over.
    EXPECT_EQ(this->list->next_item(it), it);
    EXPECT_EQ(this->list->get_item(it), nullptr);
    this->list->destroy_iterator(it);
}

TYPED_TEST(list_contract, null_element_is_refused_and_nothing_changes) {
    ASSERT_EQ(this->list->add_tail(&this->sample(1).record), 0);
    EXPECT_EQ(this->list->add_head(nullptr), -2);
    EXPECT_EQ(this->list->add_tail(nullptr), -2);
    this->expect_contents({1});
}

TYPED_TEST(list_contract, adds_at_both_ends_keep_order_and_store_copies) {
    const auto& one = this->sample(1);
    const auto& two = this->sample(2);
    const auto& zero = this->sample(0);
    ASSERT_EQ(this->list->add_tail(&one.record), 0);
    ASSERT_EQ(this->list->add_tail(&two.record), 0);
    ASSERT_EQ(this->list->add_head(&zero.record), 0);
    this->expect_contents({0, 1, 2});
    auto items = this->walk();
    EXPECT_NE(items[0], &zero.record);
    EXPECT_NE(items[1], &one.record);
}

TYPED_TEST(list_contract, the_same_record_added_twice_gives_two_separate_copies) {
    const auto& one = this->sample(1);
    ASSERT_EQ(this->list->add_tail(&one.record), 0);
    ASSERT_EQ(this->list->add_tail(&one.record), 0);
    auto items = this->walk();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0], items[1]);
    this->list->remove_head();
    this->expect_contents({1});
    // The survivor is still at the address seen before the removal, so taking out the first copy
    // neither moved nor rebuilt the second.
    EXPECT_EQ(this->walk()[0], items[1]);
}

TYPED_TEST(list_contract, removes_take_out_one_end_and_do_nothing_on_an_empty_list) {
    this->list->remove_head();
    this->list->remove_tail();
    EXPECT_EQ(this->list->get_count(), 0);
    for (uint32_t i : {1u, 2u, 3u}) ASSERT_EQ(this->list->add_tail(&this->sample(i).record), 0);
    this->list->remove_head();
    this->expect_contents({2, 3});
    this->list->remove_tail();
    this->expect_contents({2});
    this->list->remove_tail();
    this->expect_contents({});
    // The list was emptied from the tail, so an add now shows that both ends were reset; the
    // single element then goes by the head.
    ASSERT_EQ(this->list->add_tail(&this->sample(4).record), 0);
    this->list->remove_head();
    this->expect_contents({});
}

TYPED_TEST(list_contract, remove_all_returns_0_empty_or_full_and_frees_every_copy) {
    EXPECT_EQ(this->list->remove_all(), 0);
    // Local samples are used because sample() would allocate inside the fixture and raise the live
    // count that is compared below.
    const typename TypeParam::Sample one(1), two(2), three(3);
    long live_before = alloc_hook::live();
    for (const auto* s : {&one, &two, &three}) ASSERT_EQ(this->list->add_tail(&s->record), 0);
    EXPECT_EQ(this->list->remove_all(), 0);
    EXPECT_EQ(this->list->get_count(), 0);
    EXPECT_EQ(alloc_hook::live(), live_before);
    ASSERT_EQ(this->list->add_tail(&this->sample(5).record), 0);
    this->expect_contents({5});
}

TYPED_TEST(list_contract, null_iterator_is_ignored_by_every_iterator_operation) {
    ASSERT_EQ(this->list->add_tail(&this->sample(1).record), 0);
    EXPECT_EQ(this->list->get_item(nullptr), nullptr);
    EXPECT_EQ(this->list->next_item(nullptr), nullptr);
    this->list->reset_iterator(nullptr);
    this->list->destroy_iterator(nullptr);
    this->list->detach_item(nullptr);
    this->expect_contents({1});
}

TYPED_TEST(list_contract, iterators_hold_their_position_while_elements_are_added) {
    // Created while the list is empty, so it stands at the end, and the later add does not pull it
    // onto the new element.
    IOxdListIterator* at_end = this->list->create_iterator(nullptr);
    ASSERT_EQ(this->list->add_tail(&this->sample(1).record), 0);
    EXPECT_EQ(this->list->get_item(at_end), nullptr) << "an iterator at the end stays there";
    IOxdListIterator* at_one = this->list->create_iterator(nullptr);
    typename TypeParam::Record* one = this->list->get_item(at_one);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(this->list->add_head(&this->sample(0).record), 0);
    ASSERT_EQ(this->list->add_tail(&this->sample(2).record), 0);
    EXPECT_EQ(this->list->get_item(at_one), one);
    EXPECT_EQ(this->list->get_item(at_one), one) << "get_item does not move";
    this->list->reset_iterator(at_end);
    EXPECT_TRUE(
        TypeParam::same(*this->list->get_item(at_end), typename TypeParam::Sample(0).record));
    // From element 1 the first step reaches element 2 and the second reaches the end; a third must
    // stay there.
    this->list->next_item(at_one);
    this->list->next_item(at_one);
    EXPECT_EQ(this->list->get_item(at_one), nullptr);
    EXPECT_EQ(this->list->next_item(at_one), at_one);
    EXPECT_EQ(this->list->get_item(at_one), nullptr) << "never wraps from the end";
    this->list->destroy_iterator(at_end);
    // An iterator can also end itself, without the list; this covers that path beside
    // destroy_iterator().
    at_one->destroy();
}

TYPED_TEST(list_contract, detaching_through_an_iterator_takes_every_element_out_unreleased) {
    for (uint32_t i : {1u, 2u, 3u}) ASSERT_EQ(this->list->add_tail(&this->sample(i).record), 0);
    IOxdListIterator* it = this->list->create_iterator(nullptr);
    std::vector<typename TypeParam::Record*> detached;
    // Reserved before the live count is read, so that push_back() cannot allocate during the loop
    // and hide the three freed nodes.
    detached.reserve(3);
    long live_before = alloc_hook::live();
    while (auto* item = this->list->get_item(it)) {
        // Detaching moves the iterator on to the next element, so the loop never calls
        // next_item(), and the record must be fetched before the detach.
        this->list->detach_item(it);
        detached.push_back(item);
    }
    EXPECT_EQ(alloc_hook::live(), live_before - 3) << "a detach frees its node and nothing else";
    EXPECT_EQ(this->list->get_count(), 0);
    this->list->detach_item(it);
    EXPECT_EQ(this->list->get_count(), 0);
    ASSERT_EQ(detached.size(), 3u);
    auto* manager = this->list->get_element_manager();
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(TypeParam::same(*detached[i], typename TypeParam::Sample(i + 1).record));
        manager->release_element(detached[i]);
    }
    this->list->destroy_iterator(it);
}

TYPED_TEST(list_contract, detach_of_the_last_element_leaves_the_iterator_at_the_end) {
    for (uint32_t i : {1u, 2u}) ASSERT_EQ(this->list->add_tail(&this->sample(i).record), 0);
    IOxdListIterator* it = this->list->create_iterator(nullptr);
    this->list->next_item(it);
    auto* last = this->list->get_item(it);
    this->list->detach_item(it);
    EXPECT_EQ(this->list->get_item(it), nullptr);
    this->list->detach_item(it);
    this->expect_contents({1});
    this->list->get_element_manager()->release_element(last);
    this->list->destroy_iterator(it);
}

TYPED_TEST(list_contract, destroy_releases_what_is_left_and_iterators_outlive_the_list) {
    for (uint32_t i : {1u, 2u, 3u}) ASSERT_EQ(this->list->add_tail(&this->sample(i).record), 0);
    IOxdListIterator* it = this->list->create_iterator(nullptr);
    auto* first = this->list->get_item(it);
    this->list->detach_item(it);
    this->list->get_element_manager()->release_element(first);
    // A release of the detached element by destroy() would be a double free, and a missed one a
    // leak, which the fixture reports.
    this->list->destroy();
    this->list = nullptr;
    // The list is gone by now, so the iterator has to end without reaching back into it.
    it->destroy();
}

TYPED_TEST(list_contract, element_manager_is_the_lists_own_and_copies_by_the_kinds_rules) {
    auto* manager = this->list->get_element_manager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(this->list->get_element_manager(), manager);
    const auto& five = this->sample(5);
    auto* copy = manager->clone_element(&five.record);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &five.record);
    EXPECT_TRUE(TypeParam::same(*copy, five.record));
    manager->release_element(copy);
    manager->release_element(nullptr);
    EXPECT_EQ(manager->clone_element(nullptr), nullptr) << "a direct call with no source";
}

TYPED_TEST(list_contract, allocations_are_one_per_list_and_iterator_and_node_plus_copy_per_add) {
    this->list->destroy();
    alloc_hook::reset_count();
    this->list = TypeParam::create();
    EXPECT_EQ(alloc_hook::count(), 1) << "the factory";
    // Made before the counter is reset, because sample() allocates too.
    const auto& one = this->sample(1);
    alloc_hook::reset_count();
    ASSERT_EQ(this->list->add_tail(&one.record), 0);
    EXPECT_EQ(alloc_hook::count(), 1 + TypeParam::blocks_per_copy()) << "the node, then the copy";
    alloc_hook::reset_count();
    ASSERT_EQ(this->list->add_head(&one.record), 0);
    EXPECT_EQ(alloc_hook::count(), 1 + TypeParam::blocks_per_copy());
    alloc_hook::reset_count();
    IOxdListIterator* it = this->list->create_iterator(nullptr);
    EXPECT_EQ(alloc_hook::count(), 1) << "an iterator";
    alloc_hook::reset_count();
    this->list->get_item(it);
    this->list->next_item(it);
    this->list->reset_iterator(it);
    EXPECT_EQ(this->list->get_count(), 2);
    EXPECT_EQ(alloc_hook::count(), 0) << "walking allocates nothing";
    this->list->destroy_iterator(it);
}

TYPED_TEST(list_contract, a_factory_without_memory_returns_null_and_leaves_nothing) {
    IOxdList<typename TypeParam::Record>* made = nullptr;
    // The sweep repeats the factory call until it succeeds, and the list from that run is left in
    // made. The check between runs is empty, since a partly built list would show up in the
    // fixture's leak check.
    sweep_allocation_failures([&] { return (made = TypeParam::create()) != nullptr; }, [] {});
    ASSERT_NE(made, nullptr);
    made->destroy();
}

TYPED_TEST(list_contract, an_add_without_memory_returns_minus_3_and_changes_nothing) {
    for (uint32_t i : {1u, 2u}) ASSERT_EQ(this->list->add_tail(&this->sample(i).record), 0);
    const auto& three = this->sample(3);
    const typename TypeParam::Sample pristine(3);
    for (bool persistent : {false, true}) {
        for (bool at_head : {true, false}) {
            SCOPED_TRACE(std::string(at_head ? "add_head" : "add_tail") +
                         (persistent ? ", persistent" : ""));
            sweep_allocation_failures(
                [&] {
                    int32_t rc = at_head ? this->list->add_head(&three.record)
                                         : this->list->add_tail(&three.record);
                    if (rc != 0) {
                        EXPECT_EQ(rc, -3);
                    }
                    return rc == 0;
                },
                [&] {
                    // Walking the list allocates an iterator and a vector, so this check needs the
                    // heap to work again between attempts.
                    this->expect_contents({1, 2});
                    EXPECT_TRUE(TypeParam::same(three.record, pristine.record))
                        << "caller's record changed";
                },
                persistent);
            // A sweep ends with one add that succeeded, so that element comes off at the end where
            // it went in, and the next of the four sweeps again starts from {1, 2}.
            at_head ? this->list->remove_head() : this->list->remove_tail();
        }
    }
    this->expect_contents({1, 2});
}

TYPED_TEST(list_contract, an_iterator_without_memory_is_null_with_minus_3) {
    ASSERT_EQ(this->list->add_tail(&this->sample(1).record), 0);
    IOxdListIterator* it = nullptr;
    sweep_allocation_failures(
        [&] {
            int32_t rc = 1;
            it = this->list->create_iterator(&rc);
            EXPECT_EQ(rc, it != nullptr ? 0 : -3);
            return it != nullptr;
        },
        [&] { this->expect_contents({1}); });
    this->list->destroy_iterator(it);
    // The very next allocation is to fail; the hook is disarmed straight after, before teardown
    // uses the heap.
    alloc_hook::arm(0);
    EXPECT_EQ(this->list->create_iterator(nullptr), nullptr) << "and with no result pointer";
    alloc_hook::disarm();
}

}  // namespace
