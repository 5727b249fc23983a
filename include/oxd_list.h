/// \file
/// \brief Owned-element lists: the list, iterator and element manager interfaces.
/// \ingroup lists
#ifndef OXD_LIST_H
#define OXD_LIST_H

#include <stdint.h>

#include "oxd_results.h"

/// A position in one list: an element of it or the list's end position.
/// \ingroup lists
///
/// Slots are numbered as callers read them. A virtual destructor is one slot that takes two
/// entries of the table on this platform (complete, then deleting).
///
/// Callers call these operations by slot. Never reorder, insert, remove or re-type an operation.
/// [released: 1.0] An addition is a new interface that derives from this one, tagged with the
/// release it appears in; a released table never gains a slot.
class IOxdListIterator {
public:
    /* 0 */ virtual void destroy() = 0;  ///< frees the iterator; touches no list, so valid after it
    /* 1 */                              // the virtual destructor, below
protected:
    /// Slot 1, two entries (complete, then deleting); protected, so callers end an iterator with
    /// destroy(), never `delete`.
    virtual ~IOxdListIterator() {}
};

/// Makes and releases a list's own copies of its element records.
/// \ingroup lists
/// \tparam T the record type of the list's kind
///
/// Callers call these operations by slot. Never reorder, insert, remove or re-type an operation,
/// and never add a virtual destructor: a manager lives and dies inside its list.
/// [released: 1.0] An addition is a new interface that derives from this one, tagged with the
/// release it appears in; a released table never gains a slot.
template <typename T>
class IOxdElementManager {
public:
    /// A new copy, owned by the list; NULL when out of memory.
    /* 0 */ virtual T* clone_element(const T* element) = 0;
    /// Frees a copy and whatever it owns; NULL is ignored.
    /* 1 */ virtual void release_element(T* element) = 0;

protected:
    ~IOxdElementManager() {}  ///< adds no slot; makes `delete manager` a compile error
};

/// Ordered list that owns copies of its elements.
/// \ingroup lists
/// \tparam T the record type of the list's kind (see \ref records)
///
/// No exception ever leaves an operation: failures are result codes or NULL. A list with its
/// iterators and the lists nested below it is used by one thread at a time; distinct lists may be
/// used on distinct threads at once. Ending a list or releasing a setting result ends the whole
/// tree below it in bounded stack, whatever its depth.
///
/// Callers call these operations by slot. Never reorder, insert, remove or re-type an operation,
/// and never add a virtual destructor: lists end through destroy().
/// [released: 1.0] An addition is a new interface that derives from this one (for example
/// `IOxdList2<T> : public IOxdList<T>`, [extends IOxdList]), tagged with the release it appears
/// in, reached through a new factory; a released table never gains a slot.
template <typename T>
class IOxdList {
public:
    /* 0 */ virtual int32_t add_head(const T* element) = 0;  ///< 0; -2 NULL element; -3 no memory
    /* 1 */ virtual int32_t add_tail(const T* element) = 0;  ///< as add_head, at the other end
    /* 2 */ virtual void remove_head() = 0;    ///< releases the first element; empty: no-op
    /* 3 */ virtual void remove_tail() = 0;    ///< releases the last element; empty: no-op
    /* 4 */ virtual int32_t remove_all() = 0;  ///< releases all, first to last; always 0
    /// Number of elements held, signed: a list holds at most INT32_MAX elements.
    /* 5 */ virtual int32_t get_count() const = 0;
    /// New iterator at the first element (or the end position), owned by the caller; NULL when out
    /// of memory. `result`, when not NULL, receives 0 or -3.
    /* 6 */ virtual IOxdListIterator* create_iterator(int32_t* result) = 0;
    /// Back to the first element (or the end position); NULL is ignored.
    /* 7 */ virtual void reset_iterator(IOxdListIterator* iterator) = 0;
    /// The iterator's own destroy(); NULL is ignored.
    /* 8 */ virtual void destroy_iterator(IOxdListIterator* iterator) = 0;
    /// The list's own record at the iterator, not a copy; NULL for NULL or at the end position.
    /* 9 */ virtual T* get_item(IOxdListIterator* iterator) = 0;
    /// Moves one position on, never past the end position; returns `iterator` (NULL for NULL).
    /* 10 */ virtual IOxdListIterator* next_item(IOxdListIterator* iterator) = 0;
    /// Moves the iterator on, then takes its former element out unreleased: the caller owns it and
    /// ends it through get_element_manager(). NULL, empty list or end position: no-op.
    /* 11 */ virtual void detach_item(IOxdListIterator* iterator) = 0;
    /// The list's own element manager, the same on every call; it ends with the list.
    /* 12 */ virtual IOxdElementManager<T>* get_element_manager() = 0;
    /// Releases every element, first to last, then frees the list.
    /* 13 */ virtual void destroy() = 0;

protected:
    ~IOxdList() {}  ///< adds no slot; makes `delete list` a compile error
};

#endif
