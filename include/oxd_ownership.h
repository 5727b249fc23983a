/// Header-only helpers that let std::unique_ptr end lists, iterators and detached elements.
///
/// Nothing here is part of the binary contract: it adds no slot and no exported symbol.
#ifndef OXD_OWNERSHIP_H
#define OXD_OWNERSHIP_H

#include <memory>

#include "oxd_list.h"

/// Ends a list (of any kind) with its destroy().
struct OxdListDeleter {
    template <typename L>
    void operator()(L* list) const noexcept {
        list->destroy();
    }
};

/// Ends an iterator with its own destroy(); valid before or after its list ends.
struct OxdIteratorDeleter {
    void operator()(IOxdListIterator* iterator) const noexcept { iterator->destroy(); }
};

/// Releases a detached element through the manager of the list it came from. The manager belongs
/// to that list, so the list must outlive the pointer that holds this deleter.
template <typename T>
struct OxdElementDeleter {
    IOxdElementManager<T>* manager;
    void operator()(T* element) const noexcept { manager->release_element(element); }
};

template <typename T>
using OxdListPtr = std::unique_ptr<IOxdList<T>, OxdListDeleter>;
using OxdIteratorPtr = std::unique_ptr<IOxdListIterator, OxdIteratorDeleter>;
template <typename T>
using OxdElementPtr = std::unique_ptr<T, OxdElementDeleter<T>>;

/// Takes ownership of a detached element, to be released by `list`'s manager.
template <typename T>
OxdElementPtr<T> oxd_adopt_element(IOxdList<T>* list, T* element) {
    return OxdElementPtr<T>(element, OxdElementDeleter<T>{list->get_element_manager()});
}

#endif
