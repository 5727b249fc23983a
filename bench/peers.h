// The library and the containers a device-module author would otherwise use, behind one small
// shape, so that every workload runs the same code against each.
#ifndef OXD_BENCH_PEERS_H
#define OXD_BENCH_PEERS_H

#include <stdint.h>
#include <string.h>

#include <list>
#include <memory>
#include <vector>

#include <glib.h>
#include <boost/ptr_container/ptr_list.hpp>

#include <oxmDevCommon.h>

namespace bench {

// A record copy as the library makes it: the record, and for a type-3 property its string block.
inline OxdPropertyId* copy_record(const OxdPropertyId& r) {
    // The record alone is enough here, since touch and release_record use no separate block for
    // this type.
    return new OxdPropertyId(r);
}
inline void release_record(OxdPropertyId* r) {
    delete r;
}
// r.value holds an address as an integer, and r.length bytes must be readable there. The block is
// one byte longer for the terminator: length 5 allocates 6 bytes and sets block[5] to 0. Length 0
// still gives a one-byte block, so touch has a byte to read.
inline OxdProperty* copy_record(const OxdProperty& r) {
    OxdProperty* copy = new OxdProperty(r);
    char* block = new char[r.length + 1];
    memcpy(block, reinterpret_cast<const void*>(r.value), r.length);
    block[r.length] = 0;
    // The member-wise copy still points at the source's string. Without this line, release_record
    // would delete the caller's block and leak the new one.
    copy->value = reinterpret_cast<uintptr_t>(block);
    return copy;
}
// Takes only records made by copy_record, because both deletes must match its new and new[]. The
// string goes first, as its address is stored in the record.
inline void release_record(OxdProperty* r) {
    delete[] reinterpret_cast<char*>(r->value);
    delete r;
}
// The same for GLib's allocator.
inline OxdPropertyId* g_copy_record(const OxdPropertyId& r) {
    OxdPropertyId* copy = g_new(OxdPropertyId, 1);
    *copy = r;
    return copy;
}
inline void g_release_record(OxdPropertyId* r) {
    g_free(r);
}
inline OxdProperty* g_copy_record(const OxdProperty& r) {
    // g_new runs no constructor and leaves the memory unset, so the assignment below has to fill
    // the record. Memory from here goes back through g_free, hence the separate g_release_record.
    OxdProperty* copy = g_new(OxdProperty, 1);
    *copy = r;
    char* block = static_cast<char*>(g_malloc(r.length + 1));
    memcpy(block, reinterpret_cast<const void*>(r.value), r.length);
    block[r.length] = 0;
    copy->value = reinterpret_cast<uintptr_t>(block);
    return copy;
}
inline void g_release_record(OxdProperty* r) {
    g_free(reinterpret_cast<char*>(r->value));
    g_free(r);
}

inline uint64_t touch(const OxdPropertyId& r) {
    return r.id;
}
// Reads the string block as well as the record, so a walk has to follow both pointers. The cast to
// uint8_t keeps high bytes positive: 0xE9 adds 233, even where char is signed.
inline uint64_t touch(const OxdProperty& r) {
    return r.id + static_cast<uint8_t>(*reinterpret_cast<const char*>(r.value));
}

// The pointer argument only selects the overload by record type; Library passes a typed null.
IOxdList<OxdPropertyId>* create_library_list(OxdPropertyId*);
IOxdList<OxdProperty>* create_library_list(OxdProperty*);

template <typename T>
class Library {
public:
    static const char* name() { return "oxmDevCommon"; }
    Library() : list_(create_library_list(static_cast<T*>(nullptr))) {}
    ~Library() {
        // destroy() leaves list_ null, so a list already destroyed isn't destroyed a second time
        // here.
        if (list_ != nullptr) list_->destroy();
    }
    void add_tail(const T& r) { list_->add_tail(&r); }
    void add_head(const T& r) { list_->add_head(&r); }
    uint64_t walk() {
        uint64_t sum = 0;
        IOxdListIterator* it = list_->create_iterator(nullptr);
        // The iterator is advanced in place and a null element ends the loop.
        for (T* e = list_->get_item(it); e != nullptr; e = list_->get_item(list_->next_item(it)))
            sum += touch(*e);
        list_->destroy_iterator(it);
        return sum;
    }
    void remove_all() { list_->remove_all(); }
    // After this only the destructor or another object may be used: the other methods dereference
    // list_ without a check.
    void destroy() {
        list_->destroy();
        list_ = nullptr;
    }
    void detach_all() {
        IOxdElementManager<T>* manager =
            list_->get_element_manager();  // once per loop, as a caller does
        IOxdListIterator* it = list_->create_iterator(nullptr);
        // There is no next_item call: the loop relies on detach_item to move the iterator on to
        // the following element, and ends when get_item returns null. A detached element is the
        // caller's to release, through the manager.
        while (T* e = list_->get_item(it)) {
            list_->detach_item(it);
            manager->release_element(e);
        }
        list_->destroy_iterator(it);
    }

private:
    IOxdList<T>* list_;
};

// The floor: the same two allocations per add, with no interface in between.
template <typename T>
class Floor {
public:
    static const char* name() { return "std::list<T*>"; }
    // The list holds raw pointers, so its own destructor would free the nodes but not the records.
    ~Floor() { remove_all(); }
    void add_tail(const T& r) {
        T* copy = copy_record(r);
        list_.push_back(copy);
    }
    void add_head(const T& r) {
        T* copy = copy_record(r);
        list_.push_front(copy);
    }
    uint64_t walk() {
        uint64_t sum = 0;
        for (T* e : list_) sum += touch(*e);
        return sum;
    }
    void remove_all() {
        while (!list_.empty()) {
            T* e = list_.front();
            list_.pop_front();
            release_record(e);
        }
    }
    void destroy() { remove_all(); }
    void detach_all() {
        for (auto it = list_.begin(); it != list_.end();) {
            T* e = *it;
            // erase invalidates the iterator it is given, so the element is read beforehand and
            // the walk resumes from the returned position.
            it = list_.erase(it);
            release_record(e);
        }
    }

private:
    std::list<T*> list_;
};

// The default deleter would free the record but leave an OxdProperty's string block behind.
template <typename T>
struct RecordDeleter {
    void operator()(T* r) const { release_record(r); }
};

template <typename T>
class UniquePtrList {
public:
    static const char* name() { return "std::list<unique_ptr>"; }
    void add_tail(const T& r) { list_.emplace_back(copy_record(r)); }
    void add_head(const T& r) { list_.emplace_front(copy_record(r)); }
    uint64_t walk() {
        uint64_t sum = 0;
        for (const auto& e : list_) sum += touch(*e);
        return sum;
    }
    void remove_all() { list_.clear(); }
    void destroy() { list_.clear(); }
    void detach_all() {
        while (!list_.empty()) {
            // Moving the pointer out leaves an empty one in the node, so pop_front frees just the
            // node. The record is released when e goes out of scope at the end of each pass.
            std::unique_ptr<T, RecordDeleter<T>> e = std::move(list_.front());
            list_.pop_front();
        }
    }

private:
    std::list<std::unique_ptr<T, RecordDeleter<T>>> list_;
};

// boost::ptr_list calls deallocate_clone for the elements it disposes of, so string blocks go too.
// It hands over a const pointer, hence the cast.
struct RecordCloneAllocator {
    template <typename U>
    static U* allocate_clone(const U& r) {
        return copy_record(r);
    }
    template <typename U>
    static void deallocate_clone(const U* r) {
        release_record(const_cast<U*>(r));
    }
};

template <typename T>
class PtrList {
public:
    static const char* name() { return "boost::ptr_list"; }
    void add_tail(const T& r) { list_.push_back(copy_record(r)); }
    void add_head(const T& r) { list_.push_front(copy_record(r)); }
    uint64_t walk() {
        uint64_t sum = 0;
        for (const T& e : list_) sum += touch(e);
        return sum;
    }
    void remove_all() { list_.clear(); }
    void destroy() { list_.clear(); }
    // release unlinks the element and returns an owning pointer. Nothing keeps that temporary, so
    // the record is freed through RecordCloneAllocator at the end of the statement.
    void detach_all() {
        while (!list_.empty()) list_.release(list_.begin());
    }

private:
    boost::ptr_list<T, RecordCloneAllocator> list_;
};

template <typename T>
class GQueueList {
public:
    static const char* name() { return "GQueue"; }
    // The queue is embedded, not allocated by GLib, so it must be initialised before the first
    // push.
    GQueueList() { g_queue_init(&queue_); }
    ~GQueueList() { remove_all(); }
    void add_tail(const T& r) { g_queue_push_tail(&queue_, g_copy_record(r)); }
    void add_head(const T& r) { g_queue_push_head(&queue_, g_copy_record(r)); }
    uint64_t walk() {
        uint64_t sum = 0;
        for (GList* l = queue_.head; l != nullptr; l = l->next)
            sum += touch(*static_cast<T*>(l->data));
        return sum;
    }
    // Popping frees the link and returns the record, which GLib doesn't free itself. That already
    // is a detach followed by a release, so detach_all shares this loop.
    void remove_all() {
        while (!g_queue_is_empty(&queue_))
            g_release_record(static_cast<T*>(g_queue_pop_head(&queue_)));
    }
    void destroy() { remove_all(); }
    void detach_all() { remove_all(); }

private:
    GQueue queue_;
};

// Nodes and an iterator shaped like the library's, and a table of calls that walk them: with the
// position in registers (get, next) or kept in an iterator in memory (get_item, next_item, as the
// library's). PLACE tells the program's copy from the shared object's, so that neither resolves to
// the other.
struct CostNode {
    CostNode* next;
    CostNode* prev;
    OxdPropertyId* element;
};
struct CostIterator {
    CostNode* position;
};
class ICostWalk {
public:
    virtual OxdPropertyId* get(CostNode* position) = 0;
    virtual CostNode* next(CostNode* position) = 0;
    virtual OxdPropertyId* get_item(CostIterator* iterator) = 0;
    virtual CostIterator* next_item(CostIterator* iterator) = 0;

protected:
    // Protected and non-virtual, so nobody can delete a walker through the interface.
    ~ICostWalk() = default;
};
// PLACE isn't used in the body; different values simply make distinct types, each with its own
// functions.
template <int PLACE>
class CCostWalk : public ICostWalk {
public:
    OxdPropertyId* get(CostNode* position) override { return position->element; }
    CostNode* next(CostNode* position) override { return position->next; }
    // Only the iterator is checked for null, not its position, so the caller must stop before
    // stepping past the last node.
    OxdPropertyId* get_item(CostIterator* iterator) override {
        return iterator != nullptr ? iterator->position->element : nullptr;
    }
    // Returns the same iterator after moving it, so the call can be nested inside get_item; a null
    // iterator passes through both and yields a null element.
    CostIterator* next_item(CostIterator* iterator) override {
        if (iterator != nullptr) iterator->position = iterator->position->next;
        return iterator;
    }
};

}  // namespace bench

// The shared object's copy (bench/CMakeLists.txt: oxd_bench_far_calls).
extern "C" bench::ICostWalk* oxd_bench_far_walk();

#endif
