// Element managers of the seven list kinds: how each kind's records are copied and released. The
// simple kinds' managers are defined here, where the container sees them, so that an add or a
// release needs no call into another unit; they stay virtual overrides, reached the same way
// through get_element_manager().
#ifndef OXD_LISTS_RECORDS_H
#define OXD_LISTS_RECORDS_H

#include "allocation.h"
#include "oxd_records.h"

namespace oxd {

// A manager of records that own nothing: a copy is the record's bytes in a block of its own.
template <typename R>
class COxdPlainManager : public IOxdElementManager<R> {
public:
    R* clone_element(const R* element) override {
        return element != nullptr ? copy_of(*element) : nullptr;
    }
    void release_element(R* element) override { release(element); }
};

class COxdPropertyIdManager final : public COxdPlainManager<OxdPropertyId> {};
class COxdSetPropertyResultManager final : public COxdPlainManager<OxdSetPropertyResult> {};
class COxdSettingItemManager final : public COxdPlainManager<OxdSettingItem> {};

class COxdPropertyManager final : public IOxdElementManager<OxdProperty> {
public:
    OxdProperty* clone_element(const OxdProperty* element) override {
        if (element == nullptr) return nullptr;
        void* block = allocate(sizeof(OxdProperty));
        if (block == nullptr) return nullptr;
        OxdProperty* copy = static_cast<OxdProperty*>(block);
        if (copy_property(*element, *copy) != 0) {
            // A failed copy_property leaves no block behind.
            release(copy);
            return nullptr;
        }
        return copy;
    }
    void release_element(OxdProperty* element) override {
        if (element == nullptr) return;
        release_property_data(*element);
        release(element);
    }

    // Fills `target` from `source` with a block of its own for types 2 and 3. 0, or -1 when the
    // block cannot be had; `target.value` is then NULL and nothing stays allocated.
    int32_t copy_property(const OxdProperty& source, OxdProperty& target) const noexcept {
        target = source;
        if (source.type == OXD_PROPERTY_TYPE_BYTES) {
            if (source.length == 0) {
                target.value = 0;
                return 0;
            }
            uint8_t* block = static_cast<uint8_t*>(allocate(source.length));
            target.value = reinterpret_cast<uintptr_t>(block);
            if (block == nullptr) return -1;
            copy_bytes(block, reinterpret_cast<const uint8_t*>(source.value), source.length);
            return 0;
        }
        if (source.type == OXD_PROPERTY_TYPE_STRING) {
            // length + 1 does not fit in 32 bits for the largest length: refused as a failed
            // allocation.
            uint8_t* block =
                source.length == UINT32_MAX
                    ? nullptr
                    : static_cast<uint8_t*>(allocate(static_cast<size_t>(source.length) + 1));
            target.value = reinterpret_cast<uintptr_t>(block);
            if (block == nullptr) return -1;
            copy_bytes(block, reinterpret_cast<const uint8_t*>(source.value), source.length);
            block[source.length] = 0;
            return 0;
        }
        return 0;
    }
    // Fills `target` from `source` without any block; always 0.
    int32_t copy_property_without_data(const OxdProperty& source,
                                       OxdProperty& target) const noexcept {
        target = source;
        if (!oxd_property_type_is_inline(source.type)) {
            target.length = 0;
            target.value = 0;
        }
        return 0;
    }
    // Frees the block a list-owned record owns (types 2 and 3), not the record.
    void release_property_data(OxdProperty& property) const noexcept {
        if (!oxd_property_type_is_inline(property.type))
            release(reinterpret_cast<void*>(property.value));
    }
};

class COxdGetPropertyResultManager final : public IOxdElementManager<OxdGetPropertyResult> {
public:
    OxdGetPropertyResult* clone_element(const OxdGetPropertyResult* element) override {
        if (element == nullptr) return nullptr;
        OxdGetPropertyResult* copy =
            static_cast<OxdGetPropertyResult*>(allocate(sizeof(OxdGetPropertyResult)));
        if (copy == nullptr) return nullptr;
        copy->status = element->status;
        // Only a successful result carries its value's block.
        int32_t rc =
            element->status == 0
                ? property_manager_.copy_property(element->property, copy->property)
                : property_manager_.copy_property_without_data(element->property, copy->property);
        if (rc != 0) {
            release(copy);
            return nullptr;
        }
        return copy;
    }
    void release_element(OxdGetPropertyResult* element) override {
        if (element == nullptr) return;
        property_manager_.release_property_data(element->property);
        release(element);
    }

private:
    COxdPropertyManager property_manager_;
};

class COxdSupportedPropertyManager final : public IOxdElementManager<OxdSupportedProperty> {
public:
    OxdSupportedProperty* clone_element(const OxdSupportedProperty* element) override;
    void release_element(OxdSupportedProperty* element) override;

    OxdWordList* copy_word_list(const OxdWordList& source) const noexcept;
    void release_word_list(OxdWordList* list) const noexcept;
    // `type` is the owning record's: for 1 and 7 the block's entries are an owned array.
    OxdTypedBlock* copy_typed_block(int32_t type, const OxdTypedBlock& source) const noexcept;
    void release_typed_block(int32_t type, OxdTypedBlock* block) const noexcept;
};

// The copy of a setting result names the same nested list as its source; releasing a record ends
// the nested list it names, with the whole tree below it.
class COxdSettingResultManager final : public IOxdElementManager<OxdSettingResult> {
public:
    OxdSettingResult* clone_element(const OxdSettingResult* element) override {
        return element != nullptr ? copy_of(*element) : nullptr;
    }
    void release_element(OxdSettingResult* element) override;
};

}  // namespace oxd

#endif
