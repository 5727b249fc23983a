// The container with a recording element manager: what it releases, in which order, and that an
// element has left the list before it is released.
#include <vector>

#include <gtest/gtest.h>

#include "../../lists/list.h"
#include "support/sweep.h"

namespace {

struct Recorded {
    int value;
};

// What the manager saw; one recorder per test, reached by the manager through a pointer.
struct Recorder {
    // The two vectors run in parallel: entry i of each describes the same release.
    std::vector<int> released;
    std::vector<int32_t> count_at_release;
    const IOxdList<Recorded>* list = nullptr;
};
// The list builds its manager itself and takes no arguments, so the recorder can only be reached
// from outside.
Recorder* recorder = nullptr;

class RecordingManager final : public IOxdElementManager<Recorded> {
public:
    Recorded* clone_element(const Recorded* element) override { return new Recorded(*element); }
    void release_element(Recorded* element) override {
        recorder->released.push_back(element->value);
        // Calls back into the list during a release, so the list must already be consistent at
        // that point.
        recorder->count_at_release.push_back(recorder->list->get_count());
        delete element;
    }
};

class container : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        // Room for 16 entries keeps the push_backs from allocating during a release.
        record.released.reserve(16);
        record.count_at_release.reserve(16);
        recorder = &record;
        list = new oxd::COxdList<Recorded, RecordingManager>();
        record.list = list;
        for (int i = 1; i <= 4; ++i) {
            Recorded r{i};
            ASSERT_EQ(list->add_tail(&r), 0);
        }
    }
    void TearDown() override {
        // The list goes first because its releases still write into the record; emptying the
        // record then frees the vectors before the leak check.
        if (list != nullptr) list->destroy();
        record = Recorder();
        LeakCheckedTest::TearDown();
    }

    Recorder record;
    IOxdList<Recorded>* list = nullptr;
};

TEST_F(container, remove_all_releases_first_to_last_each_after_leaving_the_list) {
    EXPECT_EQ(list->remove_all(), 0);
    EXPECT_EQ(record.released, (std::vector<int>{1, 2, 3, 4}));
    // Releasing before unlinking would give 4, 3, 2, 1 instead.
    EXPECT_EQ(record.count_at_release, (std::vector<int32_t>{3, 2, 1, 0}));
}

TEST_F(container, destroy_releases_first_to_last_and_skips_what_was_detached) {
    IOxdListIterator* it = list->create_iterator(nullptr);
    list->next_item(it);
    Recorded* second = list->get_item(it);
    // Ownership of element 2 passes to the test, which deletes it below.
    list->detach_item(it);
    EXPECT_EQ(list->get_item(it)->value, 3) << "the iterator moved on before the detach";
    list->destroy();
    list = nullptr;
    EXPECT_EQ(record.released, (std::vector<int>{1, 3, 4}));
    delete second;
    // The iterator outlives its list, so it is destroyed directly.
    it->destroy();
}

TEST_F(container, single_removes_release_exactly_their_end) {
    list->remove_tail();
    list->remove_head();
    EXPECT_EQ(record.released, (std::vector<int>{4, 1}));
    // Elements 2 and 3 are released later, in TearDown.
    EXPECT_EQ(record.count_at_release, (std::vector<int32_t>{3, 2}));
}

}  // namespace
