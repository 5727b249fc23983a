// The list container behind every list kind, and its iterator.
#ifndef OXD_LISTS_LIST_H
#define OXD_LISTS_LIST_H

#include <list>
#include <new>

#include "oxd_list.h"

namespace oxd {

template <typename T>
using ElementSequence = std::list<T*>;

// A position in one list: a node of its sequence, or the sequence's end node. It holds no pointer
// to its list, so it may outlive the list and still be destroyed.
template <typename T>
class COxdListIterator final : public IOxdListIterator {
public:
    explicit COxdListIterator(typename ElementSequence<T>::iterator at) noexcept : position(at) {}
    void destroy() override { delete this; }

    typename ElementSequence<T>::iterator position;
};

// One container for every kind: T is the element record, M the kind's element manager, which the
// list contains and never looks inside. The list never looks inside a record either.
template <typename T, typename M>
class COxdList final : public virtual IOxdList<T> {
public:
    COxdList() noexcept {}
    COxdList(const COxdList&) = delete;
    COxdList& operator=(const COxdList&) = delete;

    virtual ~COxdList() {
        while (!elements_.empty()) take_out_front();
    }

    int32_t add_head(const T* element) override { return add(elements_.begin(), element); }
    int32_t add_tail(const T* element) override { return add(elements_.end(), element); }

    void remove_head() override {
        if (!elements_.empty()) take_out_front();
    }

    void remove_tail() override {
        if (elements_.empty()) return;
        T* element = elements_.back();
        elements_.pop_back();
        manager_.release_element(element);
    }

    int32_t remove_all() override {
        while (!elements_.empty()) take_out_front();
        return OXD_OK;
    }

    int32_t get_count() const override { return static_cast<int32_t>(elements_.size()); }

    IOxdListIterator* create_iterator(int32_t* result) override {
        IOxdListIterator* iterator = new (std::nothrow) COxdListIterator<T>(elements_.begin());
        if (result != nullptr) *result = iterator != nullptr ? OXD_OK : OXD_E_NO_MEMORY;
        return iterator;
    }

    void reset_iterator(IOxdListIterator* iterator) override {
        if (iterator != nullptr) position_of(iterator) = elements_.begin();
    }

    void destroy_iterator(IOxdListIterator* iterator) override {
        if (iterator != nullptr) iterator->destroy();
    }

    T* get_item(IOxdListIterator* iterator) override {
        if (iterator == nullptr) return nullptr;
        auto position = position_of(iterator);
        return position == elements_.end() ? nullptr : *position;
    }

    IOxdListIterator* next_item(IOxdListIterator* iterator) override {
        if (iterator == nullptr) return nullptr;
        auto& position = position_of(iterator);
        if (position != elements_.end()) ++position;
        return iterator;
    }

    void detach_item(IOxdListIterator* iterator) override {
        if (iterator == nullptr) return;
        auto& position = position_of(iterator);
        if (position == elements_.end()) return;
        // The iterator moves first so that it stays usable; the element is forgotten, not released.
        auto detached = position++;
        elements_.erase(detached);
    }

    IOxdElementManager<T>* get_element_manager() override { return &manager_; }

    void destroy() override { delete this; }

    // The elements themselves, for ending a tree of nested lists without recursion: whoever takes
    // an element out this way releases it.
    ElementSequence<T>& sequence() noexcept { return elements_; }

private:
    static typename ElementSequence<T>::iterator& position_of(IOxdListIterator* iterator) noexcept {
        return static_cast<COxdListIterator<T>*>(iterator)->position;
    }

    // The node is placed first, holding no element yet, and the copy made after it: a failed add
    // then never holds a copy that would have to be released, which matters for a kind whose copy
    // takes over an object of the caller's.
    int32_t add(typename ElementSequence<T>::iterator before, const T* element) noexcept {
        if (element == nullptr) return OXD_E_INVALID_ARGUMENT;
        typename ElementSequence<T>::iterator node;
        try {
            node = elements_.insert(before, nullptr);
        } catch (...) {
            return OXD_E_NO_MEMORY;
        }
        T* copy = manager_.clone_element(element);
        if (copy == nullptr) {
            elements_.erase(node);
            return OXD_E_NO_MEMORY;
        }
        *node = copy;
        return OXD_OK;
    }

    // The element leaves the list, and the count falls, before it is released: releasing a setting
    // result ends a nested list, which then finds this list consistent.
    void take_out_front() noexcept {
        T* element = elements_.front();
        elements_.pop_front();
        manager_.release_element(element);
    }

    ElementSequence<T> elements_;
    M manager_;
};

}  // namespace oxd

#endif
