// The list container behind every list kind, and its iterator.
#ifndef OXD_LISTS_LIST_H
#define OXD_LISTS_LIST_H

#include <stddef.h>

#include <new>

#include "allocation.h"
#include "oxd_list.h"

namespace oxd {

// The links of a node, and of a sequence's front end, which holds no element.
struct COxdLinks {
    COxdLinks* next;
    COxdLinks* prev;
};

// A node of a sequence: its links and the element it holds.
template <typename T>
struct COxdNode : COxdLinks {
    T* element;
};

// The elements of one list, in nodes of its own, linked between two end nodes inside it: the
// front end before the first node, and the back end after the last, which is the iterators' end
// position. The back end holds no element (NULL) and its `next` is itself, so that reading the
// element at any position and stepping on from any position need no test for the end. Linking and
// unlinking are a few stores, with no call; nodes come from and go back to the one allocation
// seam, one block each, and nothing is kept for reuse.
template <typename T>
class COxdSequence {
public:
    using Node = COxdNode<T>;

    COxdSequence() noexcept {
        front_.next = &back_;
        front_.prev = nullptr;
        back_.next = &back_;
        back_.prev = &front_;
        back_.element = nullptr;
    }
    COxdSequence(const COxdSequence&) = delete;
    COxdSequence& operator=(const COxdSequence&) = delete;
    // Frees any node still linked, never its element: the owner takes the elements out first.
    ~COxdSequence() {
        while (!empty()) erase(first());
    }

    bool empty() const noexcept { return front_.next == &back_; }
    size_t size() const noexcept { return size_; }
    // The first node, or the end position when empty.
    Node* first() noexcept { return static_cast<Node*>(front_.next); }
    // The last node; only when not empty.
    Node* last() noexcept { return static_cast<Node*>(back_.prev); }
    Node* end() noexcept { return &back_; }

    // A node not linked yet, its element to be set; NULL when out of memory.
    static Node* make_node() noexcept { return static_cast<Node*>(allocate(sizeof(Node))); }
    static void free_node(Node* node) noexcept { release(node); }

    // Links `node` before `before` (a node of this sequence or its end position).
    void link_before(COxdLinks* before, Node* node) noexcept {
        COxdLinks* after = before->prev;
        node->next = before;
        node->prev = after;
        after->next = node;
        before->prev = node;
        ++size_;
    }
    void link_front(Node* node) noexcept { link_before(front_.next, node); }
    void link_back(Node* node) noexcept { link_before(&back_, node); }

    // Takes `node` (not the end position) out of the sequence; the count falls.
    void unlink(Node* node) noexcept {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        --size_;
    }

    // Takes `node` out and frees it; returns the element it held.
    T* erase(Node* node) noexcept {
        T* element = node->element;
        unlink(node);
        free_node(node);
        return element;
    }

    // Moves `node` of `from` to the back of this sequence, allocating nothing.
    void splice_back(COxdSequence& from, Node* node) noexcept {
        from.unlink(node);
        link_back(node);
    }

private:
    COxdLinks front_;
    Node back_;
    size_t size_ = 0;
};

template <typename T>
using ElementSequence = COxdSequence<T>;

// A position in one list: a node of its sequence, or the sequence's end position. It holds no
// pointer to its list, so it may outlive the list and still be destroyed.
template <typename T>
class COxdListIterator final : public IOxdListIterator {
public:
    explicit COxdListIterator(COxdNode<T>* at) noexcept : position(at) {}
    void destroy() override { delete this; }

    COxdNode<T>* position;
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
        while (!elements_.empty()) take_out(elements_.first());
    }

    int32_t add_head(const T* element) override { return add(element, false); }
    int32_t add_tail(const T* element) override { return add(element, true); }

    void remove_head() override {
        if (!elements_.empty()) take_out(elements_.first());
    }

    void remove_tail() override {
        if (!elements_.empty()) take_out(elements_.last());
    }

    int32_t remove_all() override {
        while (!elements_.empty()) take_out(elements_.first());
        return OXD_OK;
    }

    int32_t get_count() const override { return static_cast<int32_t>(elements_.size()); }

    IOxdListIterator* create_iterator(int32_t* result) override {
        IOxdListIterator* iterator = new (std::nothrow) COxdListIterator<T>(elements_.first());
        if (result != nullptr) *result = iterator != nullptr ? OXD_OK : OXD_E_NO_MEMORY;
        return iterator;
    }

    void reset_iterator(IOxdListIterator* iterator) override {
        if (iterator != nullptr) position_of(iterator) = elements_.first();
    }

    void destroy_iterator(IOxdListIterator* iterator) override {
        if (iterator != nullptr) iterator->destroy();
    }

    // The end position holds NULL, and steps on to itself.
    T* get_item(IOxdListIterator* iterator) override {
        return iterator != nullptr ? position_of(iterator)->element : nullptr;
    }

    IOxdListIterator* next_item(IOxdListIterator* iterator) override {
        if (iterator == nullptr) return nullptr;
        auto& position = position_of(iterator);
        position = static_cast<Node*>(position->next);
        return iterator;
    }

    void detach_item(IOxdListIterator* iterator) override {
        if (iterator == nullptr) return;
        auto& position = position_of(iterator);
        Node* detached = position;
        if (detached == elements_.end()) return;
        // The iterator moves first so that it stays usable; the element is forgotten, not released.
        position = static_cast<Node*>(detached->next);
        elements_.erase(detached);
    }

    IOxdElementManager<T>* get_element_manager() override { return &manager_; }

    void destroy() override { delete this; }

    // The elements themselves, for ending a tree of nested lists without recursion: whoever takes
    // an element out this way releases it.
    ElementSequence<T>& sequence() noexcept { return elements_; }

private:
    using Node = COxdNode<T>;

    static Node*& position_of(IOxdListIterator* iterator) noexcept {
        return static_cast<COxdListIterator<T>*>(iterator)->position;
    }

    // The node is made first and the copy after it: a failed add then never holds a copy that
    // would have to be released, which matters for a kind whose copy takes over an object of the
    // caller's. The node is linked only once the copy is there, so a failed add frees the node and
    // has changed nothing.
    int32_t add(const T* element, bool at_tail) noexcept {
        if (element == nullptr) return OXD_E_INVALID_ARGUMENT;
        Node* node = ElementSequence<T>::make_node();
        if (node == nullptr) return OXD_E_NO_MEMORY;
        T* copy = manager_.clone_element(element);
        if (copy == nullptr) {
            ElementSequence<T>::free_node(node);
            return OXD_E_NO_MEMORY;
        }
        node->element = copy;
        if (at_tail)
            elements_.link_back(node);
        else
            elements_.link_front(node);
        return OXD_OK;
    }

    // The element leaves the list, and the count falls, before it is released: releasing a setting
    // result ends a nested list, which then finds this list consistent.
    void take_out(Node* node) noexcept { manager_.release_element(elements_.erase(node)); }

    ElementSequence<T> elements_;
    M manager_;
};

}  // namespace oxd

#endif
