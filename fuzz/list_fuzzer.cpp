// Fuzz target: decodes its input into a sequence of list operations over every kind (nested setting
// results and failed allocations included), runs them against the library and a plain reference
// model, and compares after every step: counts, contents, iterator positions, and what was
// released, as the number of live allocations the model says there must be.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <oxmDevCommon.h>

#include "support/alloc_hook.h"
#include "support/kinds.h"

namespace {

// Aborts instead of returning an error, so the process dies at the first difference and the input
// that caused it is the one to keep.
[[noreturn]] void mismatch(const char* what) {
    fprintf(stderr, "model mismatch: %s\n", what);
    abort();
}

// Conditions passed here may do real work, such as the `remove_all()` call in `act()`, so the
// macro has to stay active in every build and evaluate its argument exactly once. The text of the
// condition becomes the message.
#define CHECK(condition)                        \
    do {                                        \
        if (!(condition)) mismatch(#condition); \
    } while (0)

// The caller's bytes that records point into; only read by the library.
const uint8_t pool[64] = {1,  2,  3,  4,  5,  6,   7,   8,   9, 10,  0,
                          12, 13, 14, 15, 16, 'a', 'b', 'c', 0, 'd', 'e'};
const uint32_t words[8] = {11, 22, 33, 44, 55, 66, 77, 88};

// `step()` picks a kind with `op % KINDS`, so `KINDS` has to stay last as the count. Reordering
// the others changes what an existing input does.
enum Kind {
    PROPERTY_ID,
    PROPERTY,
    SUPPORTED,
    GET_RESULT,
    SET_RESULT,
    SETTING_ITEM,
    SETTING_RESULT,
    KINDS
};

// A caller's record of any kind, made from a key; it and what it points to stay valid while it
// lives.
struct Source {
    // Some of these members point at others: `supported` may hold the addresses of `word_list` and
    // `typed_block`. A copied `Source` would still point into the original, so records are used in
    // place.
    OxdPropertyId id;
    OxdProperty property;
    OxdGetPropertyResult result;
    OxdWordList word_list;
    OxdTypedBlock typed_block;
    OxdSupportedProperty supported;
    OxdSetPropertyResult set_result;
    OxdSettingItem item;
    OxdSettingResult setting;
    long blocks = 0;  // allocations a list's copy makes besides its node

    // Everything but `nested` follows from the key alone. `compare()` relies on this: it keeps
    // only the key of each element and rebuilds the expected record from it.
    Source(Kind kind, uint32_t key, IOxdPropertyIdList* nested) {
        id = {key};
        int32_t type = key % 4 == 0   ? 1
                       : key % 4 == 1 ? 4
                       : key % 4 == 2 ? OXD_PROPERTY_TYPE_BYTES
                                      : OXD_PROPERTY_TYPE_STRING;
        // Offsets into `pool` stop at 15 and lengths at 5, so no record reaches past its 64 bytes.
        // Key 10 gives the empty case: 10 % 4 is 2, a byte block, and 10 % 5 makes its length 0
        // with a pointer that is not null.
        uint32_t length = type == OXD_PROPERTY_TYPE_BYTES    ? key % 5
                          : type == OXD_PROPERTY_TYPE_STRING ? key % 6
                                                             : key;
        property = {key, type, length,
                    !oxd_property_type_is_inline(type)
                        ? reinterpret_cast<uintptr_t>(pool + key % 16)
                        : key};
        // A byte block of length 0 is expected to cost no allocation, while a string costs one
        // whatever its length. Inline types keep their value in the record itself.
        long property_blocks = type == OXD_PROPERTY_TYPE_BYTES    ? (length > 0)
                               : type == OXD_PROPERTY_TYPE_STRING ? 1
                                                                  : 0;
        result = {property, static_cast<int32_t>(key % 3 == 0 ? 1 : 0)};
        word_list = {key % 4,
                     key % 4 == 0 && key % 8 == 0 ? nullptr : const_cast<uint32_t*>(words)};
        int32_t supported_type = key % 3 == 0   ? 2
                                 : key % 3 == 1 ? OXD_SUPPORTED_TYPE_OWNED_ARRAY_1
                                                : OXD_SUPPORTED_TYPE_OWNED_ARRAY_7;
        typed_block = {key % 5, reinterpret_cast<uintptr_t>(words + 1), key};
        supported = {key,
                     supported_type,
                     key + 1,
                     key + 2,
                     key & 4 ? &word_list : nullptr,
                     key & 8 ? &typed_block : nullptr};
        // The two fields are complements and so always differ; a copy that swapped them would not
        // compare equal. `item` holds them the other way round.
        set_result = {key, ~key};
        item = {~key, key};
        setting = {key, nested};
        // The 1 in each case is the record's copy. A get result adds its property's block only
        // when its status is `OXD_OK`, and a supported property adds 2 for a word list even when
        // that list has no words, as with key 4, which gives 3 in all.
        switch (kind) {
            case PROPERTY: blocks = 1 + property_blocks; break;
            case GET_RESULT: blocks = 1 + (result.status == OXD_OK ? property_blocks : 0); break;
            case SUPPORTED:
                blocks =
                    1 + (supported.word_list ? 2 : 0) +
                    (supported.typed_block ? 1 + oxd_supported_type_owns_array(supported_type) : 0);
                break;
            default: blocks = 1; break;
        }
    }
};

// The model's own memory comes from malloc, so that the allocation hook counts only the library's.
template <typename T>
struct ModelAllocator {
    using value_type = T;
    ModelAllocator() = default;
    // Containers may rebind the allocator to another type, which needs this conversion.
    template <typename U>
    ModelAllocator(const ModelAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = malloc(n * sizeof(T));
        if (p == nullptr) abort();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { free(p); }
    // There is no state, so memory taken through one instance may be freed through any other.
    bool operator==(const ModelAllocator&) const { return true; }
    bool operator!=(const ModelAllocator&) const { return false; }
};

template <typename T>
using ModelVector = std::vector<T, ModelAllocator<T>>;

struct Element {
    uint32_t key;
    // Owned by the list once the add succeeds. The pointer is kept to check that the list stores
    // this same pointer, not a copy of the nested list.
    IOxdPropertyIdList* nested;  // setting results only
    // For key 7 the nested list has 7 % 4 = 3 elements, so this is 1 + 3 * 2 = 7.
    long nested_blocks;          // what the nested list holds: itself and its elements
    long blocks;                 // the copy's allocations
};

// One list of the library and its model.
struct Slot {
    Kind kind;
    void* list = nullptr;  // the interface pointer, of the kind's type
    ModelVector<Element> model;
    IOxdListIterator* iterator = nullptr;
    long position = 0;  // the iterator's element index; model.size() or beyond: the end position
    bool at_end = true;
    // While set, the iterator is not read, advanced or used to detach; only resetting it, or
    // destroying and creating it anew, makes it usable again.
    bool stale = false;  // its element was taken out by another operation
};

// An element now in the model's hands: its list no longer counts it, yet its allocations stay live
// until `release()`. `manager` also tells `end()` which list it came from.
struct Detached {
    Kind kind;
    void* record;
    void* manager;
    Element element;
};

// Carries a type as an ordinary argument, so that a generic lambda can recover it with
// `decltype(tag)::Record`.
template <typename R>
struct Tag {
    using Record = R;
};

// Calls `f` with a Tag of the kind's record type.
template <typename F>
void with_record_of(Kind kind, F&& f) {
    switch (kind) {
        case PROPERTY_ID: f(Tag<OxdPropertyId>()); break;
        case PROPERTY: f(Tag<OxdProperty>()); break;
        case SUPPORTED: f(Tag<OxdSupportedProperty>()); break;
        case GET_RESULT: f(Tag<OxdGetPropertyResult>()); break;
        case SET_RESULT: f(Tag<OxdSetPropertyResult>()); break;
        case SETTING_ITEM: f(Tag<OxdSettingItem>()); break;
        default: f(Tag<OxdSettingResult>()); break;
    }
}

// Unchecked: `R` must be the record type of the slot's kind, which `with_record_of()` ensures for
// its callers.
template <typename R>
IOxdList<R>* as(void* list) {
    return static_cast<IOxdList<R>*>(list);
}

// Runs before the allocation hook is armed, so injected failures hit only the operation under
// test. Returns null, with nothing left allocated, if memory really runs out.
IOxdPropertyIdList* make_nested(uint32_t key, long* blocks) {
    IOxdPropertyIdList* nested = oxd_create_property_id_list();
    if (nested == nullptr) return nullptr;
    *blocks = 1;
    for (uint32_t i = 0; i < key % 4; ++i) {
        // The id dies at the end of each pass, so the list has to hold its own copy: one
        // allocation for that and one for the node, hence the 2 below.
        OxdPropertyId id{i};
        if (nested->add_tail(&id) != OXD_OK) {
            nested->destroy();
            return nullptr;
        }
        *blocks += 2;
    }
    return nested;
}

// Operations written once for every kind, on the record type R.
template <typename R>
struct Ops {
    // Declared without a general definition, so a new kind fails to link until it has its own
    // specializations.
    static const R* record_of(const Source& s);
    static bool same(const R& copy, const Source& s);
};

template <>
const OxdPropertyId* Ops<OxdPropertyId>::record_of(const Source& s) {
    return &s.id;
}
template <>
const OxdProperty* Ops<OxdProperty>::record_of(const Source& s) {
    return &s.property;
}
template <>
const OxdSupportedProperty* Ops<OxdSupportedProperty>::record_of(const Source& s) {
    return &s.supported;
}
template <>
const OxdGetPropertyResult* Ops<OxdGetPropertyResult>::record_of(const Source& s) {
    return &s.result;
}
template <>
const OxdSetPropertyResult* Ops<OxdSetPropertyResult>::record_of(const Source& s) {
    return &s.set_result;
}
template <>
const OxdSettingItem* Ops<OxdSettingItem>::record_of(const Source& s) {
    return &s.item;
}
template <>
const OxdSettingResult* Ops<OxdSettingResult>::record_of(const Source& s) {
    return &s.setting;
}

template <>
bool Ops<OxdPropertyId>::same(const OxdPropertyId& c, const Source& s) {
    return PropertyIdKind::same(c, s.id);
}
template <>
bool Ops<OxdProperty>::same(const OxdProperty& c, const Source& s) {
    return same_property(c, s.property);
}
template <>
bool Ops<OxdSupportedProperty>::same(const OxdSupportedProperty& c, const Source& s) {
    return SupportedPropertyKind::same(c, s.supported);
}
template <>
bool Ops<OxdGetPropertyResult>::same(const OxdGetPropertyResult& c, const Source& s) {
    if (c.status != s.result.status) return false;
    if (s.result.status == OXD_OK) return same_property(c.property, s.result.property);
    // For a failed result of type 2 or 3 the copy keeps id and type but has length and value
    // zeroed, which fits `Source` counting no property block for it. Other types are copied whole:
    // key 12 has type 1 and keeps its length and value of 12.
    const OxdProperty& source = s.result.property;
    if (source.type != 2 && source.type != 3) return same_property(c.property, source);
    return c.property.id == source.id && c.property.type == source.type && c.property.length == 0 &&
           c.property.value == 0;
}
template <>
bool Ops<OxdSetPropertyResult>::same(const OxdSetPropertyResult& c, const Source& s) {
    return SetPropertyResultKind::same(c, s.set_result);
}
template <>
bool Ops<OxdSettingItem>::same(const OxdSettingItem& c, const Source& s) {
    return SettingItemKind::same(c, s.item);
}
template <>
bool Ops<OxdSettingResult>::same(const OxdSettingResult& c, const Source& s) {
    // Compares the pointers, since the list takes over the nested list itself.
    return c.param == s.setting.param && c.nested_list == s.setting.nested_list;
}

class Fuzz {
public:
    Fuzz(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    void run() {
        // Allocations that were live before the run are subtracted, so only the growth since then
        // is compared.
        long baseline = alloc_hook::live();
        // Each step consumes at least one byte, so the loop ends.
        while (at_ < size_) {
            step();
            CHECK(alloc_hook::live() - baseline == expected_live());
        }
        for (Slot& slot : slots_) end(slot);
        for (Detached& d : detached_) release(d);
        detached_.clear();
        CHECK(alloc_hook::live() == baseline);
    }

private:
    // Past the end of the input every read gives 0, so a step cut short still runs, with zeros for
    // what is missing.
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

    long expected_live() const {
        long live = 0;
        for (const Slot& slot : slots_) {
            if (slot.list != nullptr) live += 1;
            if (slot.iterator != nullptr) live += 1;
            // The 1 is the list's node. A list with an iterator and one setting result of key 7
            // comes to 1 + 1 + (1 + 1 + 7) = 11.
            for (const Element& e : slot.model) live += 1 + e.blocks + e.nested_blocks;
        }
        // No node is counted here, because detaching frees the node and leaves only the record
        // with what it owns.
        for (const Detached& d : detached_) live += d.element.blocks + d.element.nested_blocks;
        return live;
    }

    // A step reads the operation, the slot, then a failure count if bit 7 is set; adds read a key
    // after that. For example 0xC5 asks for lasting failures and operation 5, which creates a list
    // of kind 5 in an empty slot or a new iterator in a used one.
    void step() {
        uint8_t op = next();
        Slot& slot = slots_[next() % 4];
        // Bit 7 asks for allocation failures during this operation: the nth and perhaps all later.
        bool inject = op & 0x80;
        long fail_at = inject ? next() % 8 : -1;
        bool persistent = inject && (op & 0x40);
        op &= 0x3f;
        // An empty slot can only be filled. If creation fails the list stays null, and the next
        // step on this slot tries again.
        if (slot.list == nullptr) {
            create(slot, static_cast<Kind>(op % KINDS), fail_at, persistent);
            return;
        }
        with_record_of(slot.kind, [&](auto tag) {
            act<typename decltype(tag)::Record>(slot, op, fail_at, persistent);
        });
    }

    static void* create_kind(Kind kind) {
        switch (kind) {
            case PROPERTY_ID: return oxd_create_property_id_list();
            case PROPERTY: return oxd_create_property_list();
            case SUPPORTED: return oxd_create_supported_property_list();
            case GET_RESULT: return oxd_create_get_property_result_list();
            case SET_RESULT: return oxd_create_set_property_result_list();
            case SETTING_ITEM: return oxd_create_setting_item_list();
            default: return oxd_create_setting_result_list();
        }
    }

    void create(Slot& slot, Kind kind, long fail_at, bool persistent) {
        if (fail_at >= 0) alloc_hook::arm(fail_at, persistent);
        void* list = create_kind(kind);
        // Failure is judged by whether the hook fired, not by whether it was armed: an operation
        // that makes fewer allocations than `fail_at` allows must succeed. Disarming straight
        // afterwards keeps the failures away from the walk in `compare()`.
        bool failed = alloc_hook::triggered();
        alloc_hook::disarm();
        CHECK((list == nullptr) == failed);
        slot = Slot();
        slot.kind = kind;
        slot.list = list;
    }

    template <typename R>
    void act(Slot& slot, uint8_t op, long fail_at, bool persistent) {
        IOxdList<R>* list = as<R>(slot.list);
        switch (op % 10) {
            case 0:
            case 1: add<R>(slot, op % 2 == 0, fail_at, persistent); break;
            case 2:
                // Also called on an empty list, where it must change nothing; `compare()` then
                // checks that the count is still 0.
                list->remove_head();
                if (!slot.model.empty()) taken_out(slot, 0);
                break;
            case 3:
                list->remove_tail();
                if (!slot.model.empty()) taken_out(slot, static_cast<long>(slot.model.size()) - 1);
                break;
            case 4:
                CHECK(list->remove_all() == OXD_OK);
                // An iterator already at the end refers to no element, so clearing the list leaves
                // it valid.
                if (!slot.at_end) slot.stale = true;
                slot.model.clear();
                break;
            case 5: {
                if (slot.iterator != nullptr) list->destroy_iterator(slot.iterator);
                slot.iterator = nullptr;
                // Starts as neither of the two expected results, so the check below also proves
                // that the library wrote it.
                int32_t rc = 1;
                if (fail_at >= 0) alloc_hook::arm(fail_at, persistent);
                slot.iterator = list->create_iterator(&rc);
                bool failed = alloc_hook::triggered();
                alloc_hook::disarm();
                CHECK((slot.iterator == nullptr) == failed);
                CHECK(rc == (failed ? -3 : 0));
                // Runs even when creation failed. `position` and `at_end` then mean nothing, but
                // they are consulted only together with a non-null iterator.
                reset(slot);
                break;
            }
            case 6:
                if (slot.iterator != nullptr && !slot.stale) {
                    CHECK(list->next_item(slot.iterator) == slot.iterator);
                    // The end is final: an iterator that has reached it stays there even if
                    // elements are appended later, until it is reset.
                    if (!slot.at_end && ++slot.position >= static_cast<long>(slot.model.size()))
                        slot.at_end = true;
                }
                break;
            case 7:
                // Called without a null check, so the library has to accept a null iterator here.
                list->reset_iterator(slot.iterator);
                if (slot.iterator != nullptr) reset(slot);
                break;
            case 8:
                if (slot.iterator != nullptr && !slot.stale) detach<R>(slot);
                break;
            default:
                // The newest detached element goes first, whichever slot it came from.
                if (!detached_.empty()) {
                    release(detached_.back());
                    detached_.pop_back();
                } else if (slot.iterator != nullptr) {
                    // The list ends while its iterator lives on, to be ended by its own destroy.
                    IOxdListIterator* iterator = slot.iterator;
                    // Cleared first so that `end()` does not destroy the iterator as well.
                    slot.iterator = nullptr;
                    end(slot);
                    iterator->destroy();
                    return;
                }
                break;
        }
        compare<R>(slot);
    }

    template <typename R>
    void add(Slot& slot, bool at_head, long fail_at, bool persistent) {
        uint32_t key = next();
        Element element{key, nullptr, 0, 0};
        if (slot.kind == SETTING_RESULT && key % 3 != 0) {
            element.nested = make_nested(key, &element.nested_blocks);
            // Nothing has been added yet, so the model stays as it is.
            if (element.nested == nullptr) return;
        }
        Source source(slot.kind, key, element.nested);
        element.blocks = source.blocks;
        if (fail_at >= 0) alloc_hook::arm(fail_at, persistent);
        int32_t rc = at_head ? as<R>(slot.list)->add_head(Ops<R>::record_of(source))
                             : as<R>(slot.list)->add_tail(Ops<R>::record_of(source));
        bool failed = alloc_hook::triggered();
        alloc_hook::disarm();
        CHECK(rc == (failed ? -3 : 0));
        // The model is left unchanged, so the count of live allocations in `run()` shows whether a
        // half-made copy was freed.
        if (failed) {
            // The nested list stays the caller's, alive and whole.
            if (element.nested != nullptr) {
                CHECK(element.nested->get_count() == static_cast<int32_t>(key % 4));
                element.nested->destroy();
            }
            return;
        }
        if (at_head) {
            slot.model.insert(slot.model.begin(), element);
            // The iterator stays on its element, which has moved up by one: index 2 becomes 3.
            // Adding at the tail moves nothing.
            if (!slot.at_end) ++slot.position;
        } else {
            slot.model.push_back(element);
        }
    }

    template <typename R>
    void detach(Slot& slot) {
        IOxdList<R>* list = as<R>(slot.list);
        // Fetched before detaching, since afterwards the iterator no longer refers to this
        // element.
        R* item = list->get_item(slot.iterator);
        list->detach_item(slot.iterator);
        if (slot.at_end) {
            CHECK(item == nullptr);
            return;
        }
        Element element = slot.model[slot.position];
        // Detaching moves the iterator on to the following element, so the index stays the same.
        // With A, B, C and position 1, removing B leaves position 1 on C; at position 2 the new
        // size is 2 and the iterator is at the end.
        slot.model.erase(slot.model.begin() + slot.position);
        if (slot.position >= static_cast<long>(slot.model.size())) slot.at_end = true;
        detached_.push_back({slot.kind, item, list->get_element_manager(), element});
    }

    // Does not remove the entry from `detached_`; the caller has to, or the record would be
    // released twice.
    void release(Detached& d) {
        with_record_of(d.kind, [&](auto tag) { release_as<typename decltype(tag)::Record>(d); });
    }

    // A detached element outlives its list only until the list ends; release_element of the list's
    // manager ends it, so detached elements are released before their list is destroyed.
    template <typename R>
    void release_as(Detached& d) {
        static_cast<IOxdElementManager<R>*>(d.manager)->release_element(static_cast<R*>(d.record));
    }

    // `index` counts from before the removal, and the model must not be empty. With the iterator
    // at 2, taking out index 0 moves it to 1, taking out index 3 leaves it alone, and taking out
    // index 2 makes it stale.
    void taken_out(Slot& slot, long index) {
        slot.model.erase(slot.model.begin() + index);
        if (slot.at_end) return;
        if (slot.position == index) {
            slot.stale = true;
        } else if (slot.position > index) {
            --slot.position;
        }
    }

    void reset(Slot& slot) {
        slot.position = 0;
        slot.at_end = slot.model.empty();
        slot.stale = false;
    }

    template <typename R>
    void compare(Slot& slot) {
        if (slot.list == nullptr) return;
        IOxdList<R>* list = as<R>(slot.list);
        CHECK(list->get_count() == static_cast<int32_t>(slot.model.size()));
        if (slot.iterator != nullptr && !slot.stale) {
            R* at = list->get_item(slot.iterator);
            CHECK((at == nullptr) == slot.at_end);
        }
        // The result pointer is optional, hence null. This extra iterator is an allocation too, so
        // it has to be destroyed before `run()` counts.
        IOxdListIterator* walker = list->create_iterator(nullptr);
        if (walker == nullptr) mismatch("no memory for a walk");
        size_t index = 0;
        for (R* item = list->get_item(walker); item != nullptr;
             item = list->get_item(list->next_item(walker)), ++index) {
            // Stops a list longer than the model before the model is indexed past its end; the
            // check after the loop catches a shorter one.
            CHECK(index < slot.model.size());
            const Element& e = slot.model[index];
            Source expected(slot.kind, e.key, e.nested);
            CHECK(Ops<R>::same(*item, expected));
            // The slot's iterator must give the very record the walk finds at its index, not
            // merely an equal one.
            if (slot.iterator != nullptr && !slot.stale && !slot.at_end &&
                static_cast<long>(index) == slot.position)
                CHECK(list->get_item(slot.iterator) == item);
        }
        CHECK(index == slot.model.size());
        list->destroy_iterator(walker);
    }

    void end(Slot& slot) {
        if (slot.list == nullptr) return;
        // Detached elements of this list are released while its manager still lives.
        void* manager = manager_of(slot);
        // Goes backwards because erasing shifts the later entries, which have already been
        // visited.
        for (size_t i = detached_.size(); i-- > 0;) {
            if (detached_[i].manager == manager) {
                release(detached_[i]);
                detached_.erase(detached_.begin() + static_cast<long>(i));
            }
        }
        IOxdListIterator* iterator = slot.iterator;
        with_record_of(slot.kind,
                       [&](auto tag) { as<typename decltype(tag)::Record>(slot.list)->destroy(); });
        // The iterator goes after its list, so destroying it must not depend on the list still
        // existing.
        if (iterator != nullptr) iterator->destroy();
        // Leaves the slot empty, ready for a list of another kind.
        slot = Slot();
    }

    static void* manager_of(Slot& slot) {
        void* manager = nullptr;
        with_record_of(slot.kind, [&](auto tag) {
            manager = as<typename decltype(tag)::Record>(slot.list)->get_element_manager();
        });
        return manager;
    }

    // Not owned; the bytes must outlive the run.
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    Slot slots_[4];
    // Shared by all slots, with the newest at the back.
    ModelVector<Detached> detached_;
};

}  // namespace

// Each input gets a fresh `Fuzz`, so no lists or model state carry over to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz(data, size).run();
    return 0;
}
