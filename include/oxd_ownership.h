/// \file
/// \brief Header-only helpers that let std::unique_ptr end lists, iterators, detached elements and
/// settings.
/// \ingroup ownership
///
/// Nothing here is part of the binary contract: it adds no slot and no exported symbol.
#ifndef OXD_OWNERSHIP_H
#define OXD_OWNERSHIP_H

#include <memory>

#include "oxd_list.h"
#include "oxd_snmp_setting.h"

/// \addtogroup ownership
/// @{

/// Ends a list (of any kind) with its destroy().
/// \ingroup ownership
struct OxdListDeleter {
    /// Calls `list->destroy()`.
    template <typename L>
    void operator()(L* list) const noexcept {
        list->destroy();
    }
};

/// Ends an iterator with its own destroy(); valid before or after its list ends.
/// \ingroup ownership
struct OxdIteratorDeleter {
    /// Calls `iterator->destroy()`.
    void operator()(IOxdListIterator* iterator) const noexcept { iterator->destroy(); }
};

/// Releases a detached element through the manager of the list it came from. The manager belongs
/// to that list, so the list must outlive the pointer that holds this deleter.
/// \ingroup ownership
/// \tparam T the record type of that list's kind
template <typename T>
struct OxdElementDeleter {
    IOxdElementManager<T>* manager;  ///< the manager of the list the element came from
    /// Calls `manager->release_element(element)`.
    void operator()(T* element) const noexcept { manager->release_element(element); }
};

/// Ends a setting with its destroy().
/// \ingroup ownership
struct OxdSettingDeleter {
    /// Calls `setting->destroy()`.
    void operator()(COxdSNMPSetting* setting) const noexcept { setting->destroy(); }
};

/// A list of records of type T, ended with destroy().
template <typename T>
using OxdListPtr = std::unique_ptr<IOxdList<T>, OxdListDeleter>;
/// An iterator, ended with its own destroy().
using OxdIteratorPtr = std::unique_ptr<IOxdListIterator, OxdIteratorDeleter>;
/// A detached element, released by the manager of the list it came from.
template <typename T>
using OxdElementPtr = std::unique_ptr<T, OxdElementDeleter<T>>;

/// A setting, ended with destroy().
using OxdSettingPtr = std::unique_ptr<COxdSNMPSetting, OxdSettingDeleter>;

/// Takes ownership of a detached element, to be released by `list`'s manager.
template <typename T>
OxdElementPtr<T> oxd_adopt_element(IOxdList<T>* list, T* element) {
    return OxdElementPtr<T>(element, OxdElementDeleter<T>{list->get_element_manager()});
}
/// @}

#endif
