// Setting results own their nested lists: handed over by a successful add, ended depth first on
// release, and left with the caller by every failed add.
#include <vector>

#include <gtest/gtest.h>

#include "../support/alloc_hook.h"
#include "../support/sweep.h"
#include "kinds.h"

namespace {

template <typename R>
std::vector<R*> items_of(IOxdList<R>* list) {
    std::vector<R*> items;
    IOxdListIterator* it = list->create_iterator(nullptr);
    for (R* item = list->get_item(it); item != nullptr; item = list->get_item(list->next_item(it)))
        items.push_back(item);
    list->destroy_iterator(it);
    return items;
}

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
    ASSERT_GE(e1, 0);
    EXPECT_LT(e1, e2);
    EXPECT_LT(e2, e3);
    EXPECT_LT(e3, list_block);
    EXPECT_LT(list_block, record_block);
}

TEST_F(setting_result, destroy_and_remove_all_end_each_tree_before_touching_the_next_element) {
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
    ASSERT_EQ(outer->add_head(&empty), 0);
    // The fixture's leak check proves that destroying the outer list ended every list below it.
}

TEST_F(setting_result, a_failed_add_leaves_the_nested_list_alive_and_the_callers) {
    IOxdPropertyIdList* nested = id_list({1, 2, 3});
    OxdSettingResult record{5, nested};
    EXPECT_EQ(outer->add_head(nullptr), -2);
    for (bool persistent : {false, true}) {
        sweep_allocation_failures([&] { return outer->add_tail(&record) == 0; },
                                  [&] {
                                      EXPECT_EQ(outer->get_count(), 0);
                                      EXPECT_EQ(record.nested_list, nested);
                                      std::vector<OxdPropertyId*> items = items_of(nested);
                                      ASSERT_EQ(items.size(), 3u);
                                      EXPECT_EQ(items[2]->id, 3u);
                                  },
                                  persistent);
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
