// How each kind's element records are copied and released.
#include "records.h"

#include "list.h"

#include <stdint.h>
#include <string.h>

namespace oxd {

namespace {

// A copy of `count` words, or NULL. A count of 0 still allocates (an array of no entries). A count
// whose size in bytes does not fit the size type is refused rather than allocated wrapped.
uint32_t* copy_words(const uint32_t* source, uint32_t count) noexcept {
    if (static_cast<uintmax_t>(count) > SIZE_MAX / sizeof(uint32_t)) return nullptr;
    uint32_t* words =
        static_cast<uint32_t*>(allocate(static_cast<size_t>(count) * sizeof(uint32_t)));
    if (words != nullptr && count != 0)
        memcpy(words, source, static_cast<size_t>(count) * sizeof(uint32_t));
    return words;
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

// Tells this library's own setting-result lists from lists of other kinds or implementations. Any
// object behind the interface holds its table's address in its first word, and only this class's
// objects hold this one, which a list made here for the purpose shows; the first word is all that
// is read of an object not known to be ours. The interface's place within the class is the same
// for every object of it, so the class is reached from the interface by that offset.
class COwnLists {
public:
    COwnLists() noexcept {
        const IOxdList<OxdSettingResult>* reference = &probe_;
        memcpy(&table_, static_cast<const void*>(reference), sizeof table_);
        offset_ = reinterpret_cast<const char*>(reference) - reinterpret_cast<const char*>(&probe_);
    }

    // The list behind `list` when it is one of ours, else NULL.
    COxdSettingResultList* own(void* list) const noexcept {
        const void* table;
        memcpy(&table, list, sizeof table);
        if (table != table_) return nullptr;
        return reinterpret_cast<COxdSettingResultList*>(static_cast<char*>(list) - offset_);
    }

    // Ends the nested list that `record` names, unless it is one of ours, which is returned
    // instead, to be emptied by the caller's loop.
    COxdSettingResultList* end_or_enter(const OxdSettingResult& record) const noexcept {
        if (record.nested_list == nullptr) return nullptr;
        COxdSettingResultList* list = own(record.nested_list);
        if (list == nullptr) end_nested_list(record.nested_list);
        return list;
    }

private:
    COxdSettingResultList probe_;
    const void* table_ = nullptr;
    ptrdiff_t offset_ = 0;
};

// Releases a setting result that no list holds any more, with the whole tree below it: each list
// is emptied first to last, each nested list ended completely before the record that names it is
// freed, depth first, as the recursion through destroy would, but in a loop, so that a tree of any
// depth ends in bounded stack. The records on the way down wait in `path`, on the very nodes that
// held them, spliced over: nothing is allocated, and each list's count falls as its element leaves.
// The deepest record on the path (or `top`) names the list being emptied. Lists of other kinds and
// of other implementations are ended through their own destroy.
void release_tree(OxdSettingResult* top) noexcept {
    if (top->nested_list == nullptr) {
        release(top);
        return;
    }
    const COwnLists lists;
    ElementSequence<OxdSettingResult> path;
    COxdSettingResultList* current = lists.end_or_enter(*top);
    while (current != nullptr) {
        ElementSequence<OxdSettingResult>& elements = current->sequence();
        if (!elements.empty()) {
            path.splice(path.end(), elements, elements.begin());
            if (COxdSettingResultList* below = lists.end_or_enter(*path.back())) {
                current = below;
            } else {
                release(path.back());
                path.pop_back();
            }
            continue;
        }
        delete current;
        if (path.empty()) break;
        OxdSettingResult* holder = path.back();
        path.pop_back();
        release(holder);
        current = lists.own(path.empty() ? top->nested_list : path.back()->nested_list);
    }
    release(top);
}

}  // namespace

OxdWordList* COxdSupportedPropertyManager::copy_word_list(
    const OxdWordList& source) const noexcept {
    OxdWordList* copy = static_cast<OxdWordList*>(allocate(sizeof(OxdWordList)));
    if (copy == nullptr) return nullptr;
    copy->count = source.count;
    copy->entries = copy_words(source.entries, source.count);
    if (copy->entries == nullptr) {
        release(copy);
        return nullptr;
    }
    return copy;
}

void COxdSupportedPropertyManager::release_word_list(OxdWordList* list) const noexcept {
    if (list == nullptr) return;
    release(list->entries);
    release(list);
}

OxdTypedBlock* COxdSupportedPropertyManager::copy_typed_block(
    int32_t type, const OxdTypedBlock& source) const noexcept {
    OxdTypedBlock* copy = copy_of(source);
    if (copy == nullptr || !oxd_supported_type_owns_array(type)) return copy;
    uint32_t* entries = copy_words(reinterpret_cast<const uint32_t*>(source.entries), source.count);
    if (entries == nullptr) {
        release(copy);
        return nullptr;
    }
    copy->entries = reinterpret_cast<uintptr_t>(entries);
    return copy;
}

void COxdSupportedPropertyManager::release_typed_block(int32_t type,
                                                       OxdTypedBlock* block) const noexcept {
    if (block == nullptr) return;
    if (oxd_supported_type_owns_array(type)) release(reinterpret_cast<void*>(block->entries));
    release(block);
}

OxdSupportedProperty* COxdSupportedPropertyManager::clone_element(
    const OxdSupportedProperty* element) {
    if (element == nullptr) return nullptr;
    OxdSupportedProperty* copy = copy_of(*element);
    if (copy == nullptr) return nullptr;
    // The typed block is copied before the word list; a failure undoes in reverse and never touches
    // what the source refers to.
    if (element->typed_block != nullptr) {
        copy->typed_block = copy_typed_block(element->type, *element->typed_block);
        if (copy->typed_block == nullptr) {
            release(copy);
            return nullptr;
        }
    }
    if (element->word_list != nullptr) {
        copy->word_list = copy_word_list(*element->word_list);
        if (copy->word_list == nullptr) {
            release_typed_block(copy->type, copy->typed_block);
            release(copy);
            return nullptr;
        }
    }
    return copy;
}

void COxdSupportedPropertyManager::release_element(OxdSupportedProperty* element) {
    if (element == nullptr) return;
    release_typed_block(element->type, element->typed_block);
    release_word_list(element->word_list);
    release(element);
}

void COxdSettingResultManager::release_element(OxdSettingResult* element) {
    if (element != nullptr) release_tree(element);
}

}  // namespace oxd
