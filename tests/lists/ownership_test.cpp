// The header-only ownership helpers: each pointer ends what it holds through the right operation,
// in any order the caller lets them go.
#include <gtest/gtest.h>

#include <oxmDevCommon.h>

#include "support/alloc_hook.h"
#include "support/kinds.h"
#include "support/sweep.h"

namespace {

// Smart pointers for lists, iterators, elements and settings are let go in different orders, and
// the fixture's leak check then shows whether each one freed everything it held. Lists are filled
// through the raw interface, so each test checks only how the held object ends.
class ownership : public LeakCheckedTest {};

TEST_F(ownership, a_list_pointer_ends_the_list_with_every_element) {
    PropertyKind::Sample sample(1);
    {
        OxdListPtr<OxdProperty> list(oxd_create_property_list());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->add_tail(&sample.record), 0);
        ASSERT_EQ(list->add_tail(&sample.record), 0);
    }
    // The fixture's leak check: the list, its nodes and copies are gone.
}

TEST_F(ownership, an_iterator_pointer_may_outlive_its_list) {
    // Declared outside the block so that it outlives the list, which ends at the inner brace.
    OxdIteratorPtr iterator;
    {
        OxdListPtr<OxdPropertyId> list(oxd_create_property_id_list());
        OxdPropertyId id{4};
        ASSERT_EQ(list->add_tail(&id), 0);
        iterator.reset(list->create_iterator(nullptr));
        ASSERT_NE(iterator, nullptr);
        EXPECT_EQ(list->get_item(iterator.get())->id, 4u);
    }
    iterator.reset();
}

TEST_F(ownership, an_adopted_element_goes_back_through_its_lists_manager) {
    OxdListPtr<OxdSettingResult> list(oxd_create_setting_result_list());
    OxdSettingResult record{1, oxd_create_property_id_list()};
    ASSERT_EQ(list->add_tail(&record), 0);
    OxdIteratorPtr it(list->create_iterator(nullptr));
    OxdSettingResult* first = list->get_item(it.get());
    list->detach_item(it.get());
    EXPECT_EQ(list->get_count(), 0);
    // Read after the detach, which has already freed the node, so the drop of 2 counts only the
    // record and its empty nested list.
    long live = alloc_hook::live();
    {
        OxdElementPtr<OxdSettingResult> mine = oxd_adopt_element(list.get(), first);
        EXPECT_EQ(mine->param, 1u);
    }
    EXPECT_EQ(alloc_hook::live(), live - 2) << "the record and its nested list";
}

TEST_F(ownership, a_setting_pointer_ends_the_setting_with_its_defaults) {
    OxdSettingPtr setting(new COxdSNMPSetting());
    setting->set_type(OXD_TYPE_SNMP_USM);
    // The default setting is changed before the reset, so the pointer ends a setting whose default
    // setting has been in use.
    ASSERT_EQ(setting->get_default_setting()->set_auth_password("secret"), 0);
    EXPECT_EQ(setting->set_default_auth_password(), 0);
    setting.reset();
}

}  // namespace
