// How each kind's element records are copied and released.
#include "records.h"

#include "list.h"

#include <stdint.h>
#include <string.h>

namespace oxd {

namespace {

// Every record and block comes from the global allocation functions, and this is their one seam:
// a failed allocation becomes a plain NULL here. The throwing forms are called and their exception
// caught on the spot, which costs nothing until an allocation fails, where the nothrow forms add a
// call of their own to every allocation.
template <typename R>
R* allocate_record(const R& source) noexcept {
    try {
        return new R(source);
    } catch (...) {
        return nullptr;
    }
}

template <typename R>
R* allocate_record() noexcept {
    try {
        return new R;
    } catch (...) {
        return nullptr;
    }
}

template <typename E>
E* allocate_array(size_t count) noexcept {
    try {
        return new E[count];
    } catch (...) {
        return nullptr;
    }
}

// A copy of `count` words, or NULL. A count of 0 still allocates (an array of no entries). A count
// whose size in bytes does not fit the size type is refused rather than allocated wrapped.
uint32_t* copy_words(const uint32_t* source, uint32_t count) noexcept {
    if (static_cast<uintmax_t>(count) > SIZE_MAX / sizeof(uint32_t)) return nullptr;
    uint32_t* words = allocate_array<uint32_t>(count);
    if (words != nullptr && count != 0)
        memcpy(words, source, static_cast<size_t>(count) * sizeof(uint32_t));
    return words;
}

const void* as_address(uintptr_t value) noexcept {
    return reinterpret_cast<const void*>(value);
}

// A setting result may name a list of any of the seven kinds; each kind's interface has destroy()
// in slot 13 with the same signature, so the list is ended through the interface of one kind. That
// is a call through a pointer of another kind's static type, which the vptr check of the undefined
// behaviour sanitizer would take for a type confusion; the exception is confined to this one call.
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
__attribute__((no_sanitize("vptr")))
#endif
void end_nested_list(void* list) noexcept {
    static_cast<IOxdList<OxdSettingResult>*>(list)->destroy();
}

using COxdSettingResultList = COxdList<OxdSettingResult, COxdSettingResultManager>;

// The setting-result list of this library's own behind `list`, or NULL for a list of another kind
// or of another implementation. Any object behind the interface holds its table's address in its
// first word, and only this class's objects hold this one, which a list made here for the purpose
// shows; the first word is all that is read of an object not known to be ours.
COxdSettingResultList* own_setting_result_list(void* list) noexcept {
    COxdSettingResultList probe;
    IOxdList<OxdSettingResult>* reference = &probe;
    if (memcmp(list, static_cast<const void*>(reference), sizeof(void*)) != 0) return nullptr;
    return dynamic_cast<COxdSettingResultList*>(static_cast<IOxdList<OxdSettingResult>*>(list));
}

// Ends the nested list that `record` names, unless it is one of our own setting-result lists,
// which is returned instead, to be emptied by the caller's loop.
COxdSettingResultList* end_or_enter(const OxdSettingResult& record) noexcept {
    if (record.nested_list == nullptr) return nullptr;
    COxdSettingResultList* own = own_setting_result_list(record.nested_list);
    if (own == nullptr) end_nested_list(record.nested_list);
    return own;
}

// Releases a setting result that no list holds any more, with the whole tree below it: each list
// is emptied first to last, each nested list ended completely before the record that names it is
// freed, depth first, as the recursion through destroy would, but in a loop, so that a tree of any
// depth ends in bounded stack. The records on the way down wait in `path`, on the very nodes that
// held them, spliced over: nothing is allocated, and each list's count falls as its element leaves.
// The deepest record on the path (or `top`) names the list being emptied. Lists of other kinds and
// of other implementations are ended through their own destroy.
void release_tree(OxdSettingResult* top) noexcept {
    ElementSequence<OxdSettingResult> path;
    COxdSettingResultList* current = end_or_enter(*top);
    while (current != nullptr) {
        ElementSequence<OxdSettingResult>& elements = current->sequence();
        if (!elements.empty()) {
            path.splice(path.end(), elements, elements.begin());
            if (COxdSettingResultList* below = end_or_enter(*path.back())) {
                current = below;
            } else {
                delete path.back();
                path.pop_back();
            }
            continue;
        }
        delete current;
        if (path.empty()) break;
        OxdSettingResult* holder = path.back();
        path.pop_back();
        delete holder;
        current =
            own_setting_result_list(path.empty() ? top->nested_list : path.back()->nested_list);
    }
    delete top;
}

}  // namespace

OxdPropertyId* COxdPropertyIdManager::clone_element(const OxdPropertyId* element) {
    return element != nullptr ? allocate_record(*element) : nullptr;
}

void COxdPropertyIdManager::release_element(OxdPropertyId* element) {
    delete element;
}

int32_t COxdPropertyManager::copy_property(const OxdProperty& source,
                                           OxdProperty& target) const noexcept {
    target = source;
    if (source.type == OXD_PROPERTY_TYPE_BYTES) {
        if (source.length == 0) {
            target.value = 0;
            return 0;
        }
        uint8_t* block = allocate_array<uint8_t>(source.length);
        target.value = reinterpret_cast<uintptr_t>(block);
        if (block == nullptr) return -1;
        memcpy(block, as_address(source.value), source.length);
        return 0;
    }
    if (source.type == OXD_PROPERTY_TYPE_STRING) {
        // length + 1 does not fit in 32 bits for the largest length: refused as a failed
        // allocation.
        uint8_t* block = source.length == UINT32_MAX
                             ? nullptr
                             : allocate_array<uint8_t>(static_cast<size_t>(source.length) + 1);
        target.value = reinterpret_cast<uintptr_t>(block);
        if (block == nullptr) return -1;
        if (source.length != 0) memcpy(block, as_address(source.value), source.length);
        block[source.length] = 0;
        return 0;
    }
    return 0;
}

int32_t COxdPropertyManager::copy_property_without_data(const OxdProperty& source,
                                                        OxdProperty& target) const noexcept {
    target = source;
    if (!oxd_property_type_is_inline(source.type)) {
        target.length = 0;
        target.value = 0;
    }
    return 0;
}

void COxdPropertyManager::release_property_data(OxdProperty& property) const noexcept {
    if (!oxd_property_type_is_inline(property.type))
        delete[] reinterpret_cast<uint8_t*>(property.value);
}

OxdProperty* COxdPropertyManager::clone_element(const OxdProperty* element) {
    if (element == nullptr) return nullptr;
    OxdProperty* copy = allocate_record<OxdProperty>();
    if (copy == nullptr) return nullptr;
    if (copy_property(*element, *copy) != 0) {
        // A failed copy_property leaves no block behind.
        delete copy;
        return nullptr;
    }
    return copy;
}

void COxdPropertyManager::release_element(OxdProperty* element) {
    if (element == nullptr) return;
    release_property_data(*element);
    delete element;
}

OxdGetPropertyResult* COxdGetPropertyResultManager::clone_element(
    const OxdGetPropertyResult* element) {
    if (element == nullptr) return nullptr;
    OxdGetPropertyResult* copy = allocate_record<OxdGetPropertyResult>();
    if (copy == nullptr) return nullptr;
    copy->status = element->status;
    // Only a successful result carries its value's block.
    int32_t rc =
        element->status == 0
            ? property_manager_.copy_property(element->property, copy->property)
            : property_manager_.copy_property_without_data(element->property, copy->property);
    if (rc != 0) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void COxdGetPropertyResultManager::release_element(OxdGetPropertyResult* element) {
    if (element == nullptr) return;
    property_manager_.release_property_data(element->property);
    delete element;
}

OxdWordList* COxdSupportedPropertyManager::copy_word_list(
    const OxdWordList& source) const noexcept {
    OxdWordList* copy = allocate_record<OxdWordList>();
    if (copy == nullptr) return nullptr;
    copy->count = source.count;
    copy->entries = copy_words(source.entries, source.count);
    if (copy->entries == nullptr) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void COxdSupportedPropertyManager::release_word_list(OxdWordList* list) const noexcept {
    if (list == nullptr) return;
    delete[] list->entries;
    delete list;
}

OxdTypedBlock* COxdSupportedPropertyManager::copy_typed_block(
    int32_t type, const OxdTypedBlock& source) const noexcept {
    OxdTypedBlock* copy = allocate_record(source);
    if (copy == nullptr || !oxd_supported_type_owns_array(type)) return copy;
    uint32_t* entries = copy_words(reinterpret_cast<const uint32_t*>(source.entries), source.count);
    if (entries == nullptr) {
        delete copy;
        return nullptr;
    }
    copy->entries = reinterpret_cast<uintptr_t>(entries);
    return copy;
}

void COxdSupportedPropertyManager::release_typed_block(int32_t type,
                                                       OxdTypedBlock* block) const noexcept {
    if (block == nullptr) return;
    if (oxd_supported_type_owns_array(type)) delete[] reinterpret_cast<uint32_t*>(block->entries);
    delete block;
}

OxdSupportedProperty* COxdSupportedPropertyManager::clone_element(
    const OxdSupportedProperty* element) {
    if (element == nullptr) return nullptr;
    OxdSupportedProperty* copy = allocate_record(*element);
    if (copy == nullptr) return nullptr;
    // The typed block is copied before the word list; a failure undoes in reverse and never touches
    // what the source refers to.
    if (element->typed_block != nullptr) {
        copy->typed_block = copy_typed_block(element->type, *element->typed_block);
        if (copy->typed_block == nullptr) {
            delete copy;
            return nullptr;
        }
    }
    if (element->word_list != nullptr) {
        copy->word_list = copy_word_list(*element->word_list);
        if (copy->word_list == nullptr) {
            release_typed_block(copy->type, copy->typed_block);
            delete copy;
            return nullptr;
        }
    }
    return copy;
}

void COxdSupportedPropertyManager::release_element(OxdSupportedProperty* element) {
    if (element == nullptr) return;
    release_typed_block(element->type, element->typed_block);
    release_word_list(element->word_list);
    delete element;
}

OxdSetPropertyResult* COxdSetPropertyResultManager::clone_element(
    const OxdSetPropertyResult* element) {
    return element != nullptr ? allocate_record(*element) : nullptr;
}

void COxdSetPropertyResultManager::release_element(OxdSetPropertyResult* element) {
    delete element;
}

OxdSettingItem* COxdSettingItemManager::clone_element(const OxdSettingItem* element) {
    return element != nullptr ? allocate_record(*element) : nullptr;
}

void COxdSettingItemManager::release_element(OxdSettingItem* element) {
    delete element;
}

OxdSettingResult* COxdSettingResultManager::clone_element(const OxdSettingResult* element) {
    return element != nullptr ? allocate_record(*element) : nullptr;
}

void COxdSettingResultManager::release_element(OxdSettingResult* element) {
    if (element != nullptr) release_tree(element);
}

}  // namespace oxd
