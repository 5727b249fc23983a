// Setting results own their nested lists: handed over by a successful add, ended depth first on
// release, and left with the caller by every failed add.
#include <pthread.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_hook.h"
#include "support/kinds.h"
#include "support/sweep.h"

namespace {

// Builds trees of setting results, whose records own further lists, and checks who ends a nested
// list and when. items_of() and id_list() gather record addresses and make small lists; the
// addresses are taken before a list ends, and afterwards looked up in a log of frees to find the
// order. A successful add gives the nested list to the outer list, so a test that has two records
// naming the same one clears the pointer in one of them before releasing it. The last tests add a
// foreign list and a very deep chain.
template <typename R>
std::vector<R*> items_of(IOxdList<R>* list) {
    std::vector<R*> items;
    IOxdListIterator* it = list->create_iterator(nullptr);
    for (R* item = list->get_item(it); item != nullptr; item = list->get_item(list->next_item(it)))
        items.push_back(item);
    list->destroy_iterator(it);
    return items;
}

// The list returned belongs to the caller until a successful add of a result naming it. Each
// record is a local that the add copies.
IOxdPropertyIdList* id_list(std::initializer_list<uint32_t> ids) {
    IOxdPropertyIdList* list = oxd_create_property_id_list();
    for (uint32_t id : ids) {
        OxdPropertyId record{id};
        EXPECT_EQ(list->add_tail(&record), 0);
    }
    return list;
}

class setting_result : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        alloc_hook::track_sizes(true);
        outer = oxd_create_setting_result_list();
    }
    void TearDown() override {
        if (outer != nullptr) outer->destroy();
        alloc_hook::stop_free_log();
        alloc_hook::track_sizes(false);
        LeakCheckedTest::TearDown();
    }

    // Gives the position of a block's free in the log, lower meaning earlier and negative meaning
    // that it was not freed. The tests pass addresses of blocks that are expected to be gone
    // already.
    long freed_at(const void* address) { return alloc_hook::freed_index_of_block_holding(address); }

    IOxdSettingResultList* outer = nullptr;
};

TEST_F(setting_result, a_successful_add_hands_the_nested_list_over_unchanged) {
    IOxdPropertyIdList* nested = id_list({1, 2, 3});
    OxdSettingResult record{7, nested};
    ASSERT_EQ(outer->add_tail(&record), 0);
    record = {0, nullptr};  // the caller's record may be reused at once
    EXPECT_EQ(outer->get_count(), 1);
    OxdSettingResult* stored = items_of(outer)[0];
    EXPECT_EQ(stored->param, 7u);
    // The same pointer, not a clone: the add copies the record but takes over the nested list as
    // it is.
    EXPECT_EQ(stored->nested_list, nested);
    EXPECT_EQ(nested->get_count(), 3);
}

TEST_F(setting_result,
       removing_ends_the_nested_elements_first_to_last_then_the_list_then_the_record) {
    IOxdPropertyIdList* nested = id_list({1, 2, 3});
    std::vector<OxdPropertyId*> elements = items_of(nested);
    OxdSettingResult record{7, nested};
    ASSERT_EQ(outer->add_tail(&record), 0);
    OxdSettingResult* stored = items_of(outer)[0];
    alloc_hook::start_free_log();
    outer->remove_head();
    alloc_hook::stop_free_log();
    EXPECT_EQ(outer->get_count(), 0);
    long e1 = freed_at(elements[0]), e2 = freed_at(elements[1]), e3 = freed_at(elements[2]);
    long list_block = freed_at(nested), record_block = freed_at(stored);
    // A block that was not freed has a negative index and would slip through the comparisons; with
    // the first index at least 0, the strict order proves the other four are too.
    ASSERT_GE(e1, 0);
    EXPECT_LT(e1, e2);
    EXPECT_LT(e2, e3);
    EXPECT_LT(e3, list_block);
    EXPECT_LT(list_block, record_block);
}

TEST_F(setting_result, destroy_and_remove_all_end_each_tree_before_touching_the_next_element) {
    // remove_all goes first because the outer list stays usable after it; destroy ends the list
    // and so must be the last pass.
    for (bool by_destroy : {false, true}) {
        IOxdPropertyIdList* first = id_list({1, 2});
        IOxdPropertyIdList* second = id_list({3});
        OxdSettingResult a{1, first}, b{2, second};
        ASSERT_EQ(outer->add_tail(&a), 0);
        ASSERT_EQ(outer->add_tail(&b), 0);
        std::vector<OxdSettingResult*> stored = items_of(outer);
        OxdPropertyId* second_element = items_of(second)[0];
        alloc_hook::start_free_log();
        if (by_destroy) {
            outer->destroy();
            outer = nullptr;
        } else {
            EXPECT_EQ(outer->remove_all(), 0);
            EXPECT_EQ(outer->get_count(), 0);
        }
        alloc_hook::stop_free_log();
        EXPECT_LT(freed_at(first), freed_at(stored[0]));
        EXPECT_LT(freed_at(stored[0]), freed_at(second_element))
            << (by_destroy ? "destroy" : "remove_all");
        EXPECT_LT(freed_at(second), freed_at(stored[1]));
    }
}

TEST_F(setting_result, nested_lists_of_every_kind_and_depth_are_ended_with_their_tree) {
    IOxdSettingResultList* middle = oxd_create_setting_result_list();
    OxdSettingResult deepest{3, id_list({9, 8})};
    ASSERT_EQ(middle->add_tail(&deepest), 0);
    IOxdPropertyList* properties = oxd_create_property_list();
    PropertyKind::Sample text(4);
    ASSERT_EQ(properties->add_tail(&text.record), 0);
    OxdSettingResult to_properties{4, properties};
    ASSERT_EQ(middle->add_tail(&to_properties), 0);
    OxdSettingResult top{1, middle};
    OxdSettingResult empty{2, nullptr};
    ASSERT_EQ(outer->add_tail(&top), 0);
    // Leaves outer as [empty, top], with top holding middle, and middle holding an id list and a
    // property list; a null nested list is valid and has nothing to end.
    ASSERT_EQ(outer->add_head(&empty), 0);
    // The fixture's leak check proves that destroying the outer list ended every list below it.
}

TEST_F(setting_result, a_failed_add_leaves_the_nested_list_alive_and_the_callers) {
    IOxdPropertyIdList* nested = id_list({1, 2, 3});
    OxdSettingResult record{5, nested};
    EXPECT_EQ(outer->add_head(nullptr), -2);
    for (bool persistent : {false, true}) {
        // Whichever allocation fails, the record still names the nested list and that list still
        // has its 3 elements, so the caller can try again or destroy it.
        sweep_allocation_failures([&] { return outer->add_tail(&record) == 0; },
                                  [&] {
                                      EXPECT_EQ(outer->get_count(), 0);
                                      EXPECT_EQ(record.nested_list, nested);
                                      std::vector<OxdPropertyId*> items = items_of(nested);
                                      ASSERT_EQ(items.size(), 3u);
                                      EXPECT_EQ(items[2]->id, 3u);
                                  },
                                  persistent);
        // The sweep ends with a successful add, which took the nested list over. Before the second
        // sweep the stored record is detached and cut loose from it; after the second the outer
        // list keeps it and teardown ends it.
        if (!persistent) {
            IOxdListIterator* it = outer->create_iterator(nullptr);
            OxdSettingResult* stored = outer->get_item(it);
            outer->detach_item(it);
            outer->destroy_iterator(it);
            stored->nested_list = nullptr;  // keep the nested list for the second sweep
            outer->get_element_manager()->release_element(stored);
        }
    }
}

TEST_F(setting_result, a_detached_result_keeps_its_nested_list_until_the_manager_releases_it) {
    IOxdPropertyIdList* nested = id_list({1, 2, 3});
    OxdSettingResult record{5, nested};
    ASSERT_EQ(outer->add_tail(&record), 0);
    IOxdListIterator* it = outer->create_iterator(nullptr);
    OxdSettingResult* detached = outer->get_item(it);
    outer->detach_item(it);
    outer->destroy_iterator(it);
    EXPECT_EQ(outer->get_count(), 0);
    EXPECT_EQ(nested->get_count(), 3);
    outer->get_element_manager()->release_element(detached);
}

TEST_F(setting_result, a_manager_clone_shares_the_nested_list_without_touching_it) {
    IOxdPropertyIdList* nested = id_list({1, 2});
    OxdSettingResult record{5, nested};
    ASSERT_EQ(outer->add_tail(&record), 0);
    IOxdElementManager<OxdSettingResult>* manager = outer->get_element_manager();
    alloc_hook::reset_count();
    OxdSettingResult* copy = manager->clone_element(&record);
    // One allocation is the new record alone: the nested list is shared by pointer, so the clone
    // and the stored record both name it.
    EXPECT_EQ(alloc_hook::count(), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->param, 5u);
    EXPECT_EQ(copy->nested_list, nested);
    EXPECT_EQ(nested->get_count(), 2);
    copy->nested_list = nullptr;  // the list element still owns it
    manager->release_element(copy);
    manager->release_element(nullptr);
    EXPECT_EQ(nested->get_count(), 2);
}

TEST_F(setting_result, a_result_moves_to_another_list_by_detach_add_and_release) {
    IOxdPropertyIdList* nested = id_list({1});
    OxdSettingResult record{5, nested};
    ASSERT_EQ(outer->add_tail(&record), 0);
    IOxdSettingResultList* other = oxd_create_setting_result_list();
    IOxdListIterator* it = outer->create_iterator(nullptr);
    OxdSettingResult* moving = outer->get_item(it);
    outer->detach_item(it);
    outer->destroy_iterator(it);
    ASSERT_EQ(other->add_tail(moving), 0);
    // After the add the moved record and its copy in other name the same nested list. Clearing the
    // pointer here keeps the release from ending a list that other now owns.
    moving->nested_list = nullptr;
    outer->get_element_manager()->release_element(moving);
    EXPECT_EQ(items_of(other)[0]->nested_list, nested);
    EXPECT_EQ(nested->get_count(), 1);
    other->destroy();
}

TEST_F(setting_result, iterators_on_a_nested_list_outlive_it) {
    IOxdPropertyIdList* nested = id_list({1});
    IOxdListIterator* on_nested = nested->create_iterator(nullptr);
    OxdSettingResult record{5, nested};
    ASSERT_EQ(outer->add_tail(&record), 0);
    outer->destroy();
    outer = nullptr;
    on_nested->destroy();
}

}  // namespace

// A setting-result list of another implementation: ends through its own destroy, which records the
// outer list's count at that moment.
class ForeignSettingResultList final : public IOxdSettingResultList {
public:
    // Both pointers are borrowed: the vector and the observed list have to live until destroy()
    // has run.
    ForeignSettingResultList(std::vector<int32_t>* outer_counts, const IOxdSettingResultList* outer)
        : outer_counts_(outer_counts), outer_(outer) {}
    // Refuses every add and holds nothing, so the one effect a test looks for is the call to
    // destroy().
    int32_t add_head(const OxdSettingResult*) override { return -2; }
    int32_t add_tail(const OxdSettingResult*) override { return -2; }
    void remove_head() override {}
    void remove_tail() override {}
    int32_t remove_all() override { return 0; }
    int32_t get_count() const override { return 0; }
    IOxdListIterator* create_iterator(int32_t* result) override {
        if (result != nullptr) *result = -3;
        return nullptr;
    }
    void reset_iterator(IOxdListIterator*) override {}
    void destroy_iterator(IOxdListIterator*) override {}
    OxdSettingResult* get_item(IOxdListIterator*) override { return nullptr; }
    IOxdListIterator* next_item(IOxdListIterator*) override { return nullptr; }
    void detach_item(IOxdListIterator*) override {}
    IOxdElementManager<OxdSettingResult>* get_element_manager() override { return nullptr; }
    void destroy() override {
        // Reads the count before deleting itself, because the members are gone after delete.
        outer_counts_->push_back(outer_->get_count());
        delete this;
    }

private:
    std::vector<int32_t>* outer_counts_;
    const IOxdSettingResultList* outer_;
};

TEST_F(setting_result, a_three_level_tree_ends_depth_first_first_to_last) {
    // outer: [a -> middle: [c -> leaf: [e], d -> foreign], b -> ids]
    std::vector<int32_t> middle_counts;
    IOxdSettingResultList* middle = oxd_create_setting_result_list();
    IOxdSettingResultList* leaf = oxd_create_setting_result_list();
    OxdSettingResult e{5, nullptr};
    ASSERT_EQ(leaf->add_tail(&e), 0);
    // Observes middle, the list that will hold it, and not outer.
    auto* foreign = new ForeignSettingResultList(&middle_counts, middle);
    OxdSettingResult c{3, leaf}, d{4, foreign};
    ASSERT_EQ(middle->add_tail(&c), 0);
    ASSERT_EQ(middle->add_tail(&d), 0);
    IOxdPropertyIdList* ids = id_list({7});
    OxdSettingResult a{1, middle}, b{2, ids};
    ASSERT_EQ(outer->add_tail(&a), 0);
    ASSERT_EQ(outer->add_tail(&b), 0);
    std::vector<OxdSettingResult*> in_outer = items_of(outer), in_middle = items_of(middle);
    OxdSettingResult* in_leaf = items_of(leaf)[0];
    OxdPropertyId* id = items_of(ids)[0];

    alloc_hook::start_free_log();
    outer->destroy();
    outer = nullptr;
    alloc_hook::stop_free_log();
    // Expected order for the tree above: e, leaf, c, d, middle, a, then the id record, ids and b.
    // A nested list goes before the record that names it, and a list's own block goes after its
    // last record.
    std::vector<long> order = {freed_at(in_leaf),      freed_at(leaf),   freed_at(in_middle[0]),
                               freed_at(in_middle[1]), freed_at(middle), freed_at(in_outer[0]),
                               freed_at(id),           freed_at(ids),    freed_at(in_outer[1])};
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_GE(order[i], 0) << "block " << i << " was not freed";
        if (i > 0) {
            EXPECT_LT(order[i - 1], order[i]) << "block " << i << " freed out of order";
        }
    }
    ASSERT_EQ(middle_counts.size(), 1u) << "the foreign list ends through its own destroy";
    // By then c has been released and d unlinked, so middle counts 0; a record still linked during
    // its release would give 1.
    EXPECT_EQ(middle_counts[0], 0) << "its record has left the middle list before it is released";
}

// A chain of `depth` setting-result lists, each holding one result that names the next.
IOxdSettingResultList* chain_of(long depth) {
    // Built from the bottom up: level 0 names no list, and each later level names the list before
    // it. For depth 3 the list returned holds the result with param 2, which leads to 1 and then
    // 0.
    IOxdSettingResultList* below = nullptr;
    for (long level = 0; level < depth; ++level) {
        IOxdSettingResultList* list = oxd_create_setting_result_list();
        OxdSettingResult record{static_cast<uint32_t>(level), below};
        if (list == nullptr || list->add_tail(&record) != 0) {
            ADD_FAILURE() << "out of memory building the chain";
            break;
        }
        below = list;
    }
    return below;
}

// Runs `work` on a thread of its own whose stack is `stack_size` bytes.
template <typename Work>
void on_small_stack(size_t stack_size, Work work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_size), 0);
    pthread_t thread;
    // A lambda without captures converts to the function pointer that pthread_create() takes; the
    // work itself travels through the void pointer.
    auto run = [](void* argument) -> void* {
        (*static_cast<Work*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    // work lives in this frame, so the thread has to finish before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST_F(setting_result, a_tree_a_million_deep_ends_on_a_small_stack_by_every_operation) {
    constexpr long depth = 1000000;
    // 256 KiB shared among 1,000,000 levels is about a quarter of a byte each, so an operation
    // that recursed once per level would overflow the stack.
    constexpr size_t stack = 256 * 1024;
    const char* ways[] = {"destroy", "remove_all", "remove_head", "remove_tail", "release_element"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        IOxdSettingResultList* top = chain_of(depth);
        ASSERT_NE(top, nullptr);
        std::string name = way;
        on_small_stack(stack, [&] {
            if (name == "destroy") {
                top->destroy();
                // top is captured by reference, so the null set here is seen after the join and
                // the list is not used again.
                top = nullptr;
            } else if (name == "remove_all") {
                top->remove_all();
            } else if (name == "remove_head") {
                top->remove_head();
            } else if (name == "remove_tail") {
                top->remove_tail();
            } else {
                // The chain hangs from the one record in top; once it is detached, its release has
                // to end the other 999,999 lists.
                IOxdListIterator* it = top->create_iterator(nullptr);
                OxdSettingResult* detached = top->get_item(it);
                top->detach_item(it);
                top->destroy_iterator(it);
                top->get_element_manager()->release_element(detached);
            }
        });
        if (top != nullptr) {
            EXPECT_EQ(top->get_count(), 0);
            top->destroy();
        }
    }
    // The fixture's leak check proves that every list and record of every chain was freed.
}
