// Element managers of the seven list kinds: how each kind's records are copied and released.
#ifndef OXD_LISTS_RECORDS_H
#define OXD_LISTS_RECORDS_H

#include "oxd_records.h"

namespace oxd {

class COxdPropertyIdManager final : public IOxdElementManager<OxdPropertyId> {
public:
    OxdPropertyId* clone_element(const OxdPropertyId* element) override;
    void release_element(OxdPropertyId* element) override;
};

class COxdPropertyManager final : public IOxdElementManager<OxdProperty> {
public:
    OxdProperty* clone_element(const OxdProperty* element) override;
    void release_element(OxdProperty* element) override;

    // Fills `target` from `source` with a block of its own for types 2 and 3. 0, or -1 when the
    // block cannot be had; `target.value` is then NULL and nothing stays allocated.
    int32_t copy_property(const OxdProperty& source, OxdProperty& target) const noexcept;
    // Fills `target` from `source` without any block; always 0.
    int32_t copy_property_without_data(const OxdProperty& source,
                                       OxdProperty& target) const noexcept;
    // Frees the block a list-owned record owns (types 2 and 3), not the record.
    void release_property_data(OxdProperty& property) const noexcept;
};

class COxdGetPropertyResultManager final : public IOxdElementManager<OxdGetPropertyResult> {
public:
    OxdGetPropertyResult* clone_element(const OxdGetPropertyResult* element) override;
    void release_element(OxdGetPropertyResult* element) override;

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

class COxdSetPropertyResultManager final : public IOxdElementManager<OxdSetPropertyResult> {
public:
    OxdSetPropertyResult* clone_element(const OxdSetPropertyResult* element) override;
    void release_element(OxdSetPropertyResult* element) override;
};

class COxdSettingItemManager final : public IOxdElementManager<OxdSettingItem> {
public:
    OxdSettingItem* clone_element(const OxdSettingItem* element) override;
    void release_element(OxdSettingItem* element) override;
};

// The copy of a setting result names the same nested list as its source; releasing a record ends
// the nested list it names.
class COxdSettingResultManager final : public IOxdElementManager<OxdSettingResult> {
public:
    OxdSettingResult* clone_element(const OxdSettingResult* element) override;
    void release_element(OxdSettingResult* element) override;
};

}  // namespace oxd

#endif
