// A caller compiled apart from the library: it finds the factories by their plain names through the
// dynamic loader and calls the lists through a frozen copy of the interface, slot by slot.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <oxd_list.h>
#include <oxd_records.h>

class FrozenIterator;

// Taken once from the released interface; never edited. A change of the live interface's slot
// order makes these calls land on other operations. It has external linkage on purpose: in an
// unnamed namespace the compiler would see that nothing implements it and call the pure slots.
template <typename T>
class FrozenList {
public:
    virtual int32_t slot_0_add_head(const T*) = 0;
    virtual int32_t slot_1_add_tail(const T*) = 0;
    virtual void slot_2_remove_head() = 0;
    virtual void slot_3_remove_tail() = 0;
    virtual int32_t slot_4_remove_all() = 0;
    virtual int32_t slot_5_get_count() const = 0;
    virtual FrozenIterator* slot_6_create_iterator(int32_t*) = 0;
    virtual void slot_7_reset_iterator(FrozenIterator*) = 0;
    virtual void slot_8_destroy_iterator(FrozenIterator*) = 0;
    virtual T* slot_9_get_item(FrozenIterator*) = 0;
    virtual FrozenIterator* slot_10_next_item(FrozenIterator*) = 0;
    virtual void slot_11_detach_item(FrozenIterator*) = 0;
    virtual void* slot_12_get_element_manager() = 0;
    virtual void slot_13_destroy() = 0;

protected:
    ~FrozenList() {}
};

namespace {

void* library() {
    static void* handle = dlopen(OXD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// The calls go through a type of the caller's own, as they do from a separately compiled module;
// the sanitizer's vptr check would take that for a type confusion.
template <typename R>
#if defined(__clang__)
__attribute__((no_sanitize("vptr")))
#endif
void exercise(const char* factory_name, const R* a, const R* b) {
    ASSERT_NE(library(), nullptr) << dlerror();
    auto factory = reinterpret_cast<IOxdList<R>* (*)()>(dlsym(library(), factory_name));
    ASSERT_NE(factory, nullptr) << factory_name << " is not exported by its plain name";
    auto* list = reinterpret_cast<FrozenList<R>*>(factory());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->slot_5_get_count(), 0);
    EXPECT_EQ(list->slot_1_add_tail(a), 0);
    EXPECT_EQ(list->slot_0_add_head(b), 0);
    EXPECT_EQ(list->slot_0_add_head(nullptr), -2);
    EXPECT_EQ(list->slot_5_get_count(), 2);
    int32_t rc = 1;
    FrozenIterator* it = list->slot_6_create_iterator(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(list->slot_9_get_item(it), nullptr);
    EXPECT_EQ(list->slot_10_next_item(it), it);
    EXPECT_NE(list->slot_9_get_item(it), nullptr);
    list->slot_10_next_item(it);
    EXPECT_EQ(list->slot_9_get_item(it), nullptr);
    list->slot_7_reset_iterator(it);
    EXPECT_NE(list->slot_12_get_element_manager(), nullptr);
    list->slot_3_remove_tail();
    list->slot_2_remove_head();
    EXPECT_EQ(list->slot_5_get_count(), 0);
    EXPECT_EQ(list->slot_1_add_tail(a), 0);
    EXPECT_EQ(list->slot_4_remove_all(), 0);
    list->slot_8_destroy_iterator(it);
    list->slot_13_destroy();
}

TEST(frozen_interface, every_factory_answers_by_its_plain_name_and_slots_keep_their_order) {
    OxdPropertyId ids[2] = {{1}, {2}};
    OxdProperty properties[2] = {{1, 1, 0, 5}, {2, 4, 0, 6}};
    OxdSupportedProperty supported[2] = {{1, 2, 0, 0, nullptr, nullptr},
                                         {2, 3, 0, 0, nullptr, nullptr}};
    OxdGetPropertyResult results[2] = {{{1, 1, 0, 5}, 0}, {{2, 1, 0, 6}, 3}};
    OxdSetPropertyResult set_results[2] = {{1, 2}, {3, 4}};
    OxdSettingItem items[2] = {{1, 2}, {3, 4}};
    OxdSettingResult setting_results[2] = {{1, nullptr}, {2, nullptr}};
    exercise("oxd_create_property_id_list", &ids[0], &ids[1]);
    exercise("oxd_create_property_list", &properties[0], &properties[1]);
    exercise("oxd_create_supported_property_list", &supported[0], &supported[1]);
    exercise("oxd_create_get_property_result_list", &results[0], &results[1]);
    exercise("oxd_create_set_property_result_list", &set_results[0], &set_results[1]);
    exercise("oxd_create_setting_item_list", &items[0], &items[1]);
    exercise("oxd_create_setting_result_list", &setting_results[0], &setting_results[1]);
}

}  // namespace
