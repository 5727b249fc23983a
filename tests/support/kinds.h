// One trait per list kind for the tests that every kind shares: how to make the list, a caller's
// sample record (with the blocks it refers to) and how a list's copy must compare with its source.
#ifndef OXD_TESTS_SUPPORT_KINDS_H
#define OXD_TESTS_SUPPORT_KINDS_H

#include <string.h>

#include <string>
#include <vector>

#include <oxmDevCommon.h>

// A caller's record. Samples are neither copied nor moved, so the addresses in them stay valid.
template <typename R>
struct SampleBase {
    SampleBase() = default;
    // Declaring the copy operations also stops the compiler from generating moves, for this base
    // and so for each derived sample.
    SampleBase(const SampleBase&) = delete;
    SampleBase& operator=(const SampleBase&) = delete;
    // Value-initialised, so fields a sample does not set are zero or null.
    R record{};
};

struct PropertyIdKind {
    using Record = OxdPropertyId;
    static IOxdList<Record>* create() { return oxd_create_property_id_list(); }
    struct Sample : SampleBase<Record> {
        explicit Sample(uint32_t i) { record.id = i; }
    };
    static bool same(const Record& copy, const Record& source) { return copy.id == source.id; }
    static long blocks_per_copy() { return 1; }
};

// Compares by content where `value` is an address (types 2 and 3) and by the number itself for
// other types. Only the first `length` bytes are compared, so a terminator after a non-empty text
// is not checked.
inline bool same_property(const OxdProperty& copy, const OxdProperty& source) {
    // Lengths are known to be equal past this point, so the copy's length can bound the reads of
    // both buffers.
    if (copy.id != source.id || copy.type != source.type || copy.length != source.length)
        return false;
    if (source.type != 2 && source.type != 3) return copy.value == source.value;
    // An empty value has its own rule, whatever the source's address: a type 2 copy must hold 0,
    // while a type 3 copy must point to a readable zero byte.
    if (copy.length == 0)
        return source.type == 2 ? copy.value == 0 : *reinterpret_cast<const char*>(copy.value) == 0;
    return memcmp(reinterpret_cast<const void*>(copy.value),
                  reinterpret_cast<const void*>(source.value), copy.length) == 0;
}

struct PropertyKind {
    using Record = OxdProperty;
    static IOxdList<Record>* create() { return oxd_create_property_list(); }
    struct Sample : SampleBase<Record> {
        explicit Sample(uint32_t i) : text("value-" + std::to_string(i)) {
            // Built in the body, once `text` exists. For i = 7 the text is "value-7" and the
            // length 7, without the terminator. A short string may keep its characters inside the
            // object, so its address is tied to this sample.
            record = {i, 3, static_cast<uint32_t>(text.size()),
                      reinterpret_cast<uintptr_t>(text.data())};
        }
        std::string text;
    };
    static bool same(const Record& copy, const Record& source) {
        return same_property(copy, source);
    }
    // The record and the one buffer its value points to.
    static long blocks_per_copy() { return 2; }
};

struct GetPropertyResultKind {
    using Record = OxdGetPropertyResult;
    static IOxdList<Record>* create() { return oxd_create_get_property_result_list(); }
    struct Sample : SampleBase<Record> {
        // The last byte keeps only the low 8 bits of `i`: samples 1 and 257 hold equal bytes and
        // differ only by id.
        explicit Sample(uint32_t i) : bytes{1, 2, 3, static_cast<uint8_t>(i)} {
            // Type 2 with length 4 makes same_property() compare the four bytes, not the
            // addresses.
            record.property = {i, 2, 4, reinterpret_cast<uintptr_t>(bytes.data())};
            record.status = 0;
        }
        std::vector<uint8_t> bytes;
    };
    static bool same(const Record& copy, const Record& source) {
        return copy.status == source.status && same_property(copy.property, source.property);
    }
    static long blocks_per_copy() { return 2; }
};

struct SupportedPropertyKind {
    using Record = OxdSupportedProperty;
    static IOxdList<Record>* create() { return oxd_create_supported_property_list(); }
    struct Sample : SampleBase<Record> {
        // For i = 5 the words are 5, 6, 7 and the typed entries 50, 51, so the two arrays differ
        // in both length and content.
        explicit Sample(uint32_t i) : words{i, i + 1, i + 2}, typed_entries{10 * i, 10 * i + 1} {
            list = {static_cast<uint32_t>(words.size()), words.data()};
            block = {static_cast<uint32_t>(typed_entries.size()),
                     reinterpret_cast<uintptr_t>(typed_entries.data()), 9};
            // `list` and `block` are members because the record stores their addresses. Type 1
            // makes same() compare the typed entries by content.
            record = {i, 1, i + 100, i + 200, &list, &block};
        }
        std::vector<uint32_t> words;
        std::vector<uint32_t> typed_entries;
        OxdWordList list;
        OxdTypedBlock block;
    };
    static bool same(const Record& copy, const Record& source) {
        if (copy.id != source.id || copy.type != source.type || copy.param_1 != source.param_1 ||
            copy.param_2 != source.param_2)
            return false;
        // Both sides must agree on whether each part is present; the later dereferences of the
        // copy's pointers depend on it.
        if ((copy.word_list == nullptr) != (source.word_list == nullptr)) return false;
        if ((copy.typed_block == nullptr) != (source.typed_block == nullptr)) return false;
        if (source.word_list != nullptr) {
            const OxdWordList& a = *copy.word_list;
            const OxdWordList& b = *source.word_list;
            // With a count of 0 the entry pointers are neither read nor compared. Each entry is 4
            // bytes, so three words compare 12.
            if (a.count != b.count ||
                (a.count != 0 && memcmp(a.entries, b.entries, 4 * a.count) != 0))
                return false;
        }
        if (source.typed_block != nullptr) {
            const OxdTypedBlock& a = *copy.typed_block;
            const OxdTypedBlock& b = *source.typed_block;
            if (a.count != b.count || a.param != b.param) return false;
            // For types 1 and 7 `entries` is the address of 4-byte entries; for other types it is
            // compared as a plain number.
            if (source.type == 1 || source.type == 7) {
                if (a.count != 0 &&
                    memcmp(reinterpret_cast<const void*>(a.entries),
                           reinterpret_cast<const void*>(b.entries), 4 * a.count) != 0)
                    return false;
            } else if (a.entries != b.entries) {
                return false;
            }
        }
        return true;
    }
    // The record, its word list, the words, its typed block and the typed entries.
    static long blocks_per_copy() { return 5; }
};

// The factory is a template argument, so a single trait serves each kind whose record is two plain
// numbers.
template <typename R, IOxdList<R>* (*Create)()>
struct TwoFieldKind {
    using Record = R;
    static IOxdList<Record>* create() { return Create(); }
    struct Sample : SampleBase<Record> {
        // `this->` is required because the base depends on R. The second field is the complement
        // of the first (0 gives 0xFFFFFFFF), so they always differ and a copy with the fields
        // swapped does not compare equal.
        explicit Sample(uint32_t i) { this->record = {i, ~i}; }
    };
    static bool same(const Record& copy, const Record& source) {
        return copy.param_1 == source.param_1 && copy.param_2 == source.param_2;
    }
    static long blocks_per_copy() { return 1; }
};
using SetPropertyResultKind =
    TwoFieldKind<OxdSetPropertyResult, oxd_create_set_property_result_list>;
using SettingItemKind = TwoFieldKind<OxdSettingItem, oxd_create_setting_item_list>;

// Shared behaviour only: a setting result naming no nested list. Nested lists have tests of their
// own.
struct SettingResultKind {
    using Record = OxdSettingResult;
    static IOxdList<Record>* create() { return oxd_create_setting_result_list(); }
    struct Sample : SampleBase<Record> {
        explicit Sample(uint32_t i) { record = {i, nullptr}; }
    };
    static bool same(const Record& copy, const Record& source) {
        // Compares the nested list by address, not by content; with these samples the copy's
        // pointer must be null.
        return copy.param == source.param && copy.nested_list == source.nested_list;
    }
    static long blocks_per_copy() { return 1; }
};

#endif
