// Distinct lists, iterators and settings on distinct threads at once, for ThreadSanitizer to watch:
// every thread works all seven kinds (three-level trees of setting results included) and a setting
// of its own through every operation. With --shared-list, two threads share one list without a
// lock instead, which a race detector must report: proof that it sees the libraries at all.
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <oxmDevCommon.h>

namespace {

constexpr int THREADS = 16;
constexpr int ROUNDS = 200;
constexpr uint32_t ELEMENTS = 24;

// Whatever a thread finds wrong; each thread has its own counter, summed after the join.
struct Faults {
    long count = 0;
    void check(bool ok, const char* what) {
        if (!ok && count++ == 0) fprintf(stderr, "fault: %s\n", what);
    }
};

// Fills `list` with `records`, walks it, detaches its second element and releases that through
// the manager, removes at both ends, and ends it.
template <typename R>
void exercise(IOxdList<R>* list, const std::vector<R>& records, Faults& faults) {
    faults.check(list != nullptr, "factory");
    if (list == nullptr) return;
    for (size_t i = 0; i < records.size(); ++i)
        faults.check((i % 2 == 0 ? list->add_tail(&records[i]) : list->add_head(&records[i])) == 0,
                     "add");
    int32_t rc = -1;
    IOxdListIterator* it = list->create_iterator(&rc);
    faults.check(rc == 0, "create_iterator");
    int32_t walked = 0;
    for (R* e = list->get_item(it); e != nullptr; e = list->get_item(list->next_item(it))) ++walked;
    faults.check(walked == list->get_count(), "walk");
    list->reset_iterator(it);
    list->next_item(it);
    R* detached = list->get_item(it);
    list->detach_item(it);
    if (detached != nullptr) list->get_element_manager()->release_element(detached);
    list->destroy_iterator(it);
    list->remove_head();
    list->remove_tail();
    faults.check(list->get_count() == static_cast<int32_t>(records.size()) - 3, "count");
    list->destroy();
}

// A setting-result list of `width` results, each naming a list one level further down; at the
// last level the results name property lists.
IOxdSettingResultList* tree(int levels, uint32_t width, Faults& faults) {
    IOxdSettingResultList* list = oxd_create_setting_result_list();
    faults.check(list != nullptr, "tree list");
    if (list == nullptr) return nullptr;
    for (uint32_t i = 0; i < width; ++i) {
        void* nested = nullptr;
        if (levels > 1) {
            nested = tree(levels - 1, width, faults);
        } else {
            IOxdPropertyIdList* ids = oxd_create_property_id_list();
            OxdPropertyId id{i};
            if (ids != nullptr) faults.check(ids->add_tail(&id) == 0, "leaf add");
            nested = ids;
        }
        OxdSettingResult record{i, nested};
        faults.check(list->add_tail(&record) == 0, "tree add");
    }
    return list;
}

void exercise_setting(uint32_t round, Faults& faults) {
    COxdSNMPSetting* s = new COxdSNMPSetting();
    COxcSNMPSetting* d = s->get_default_setting();
    std::string community = "community-" + std::to_string(round);
    d->set_timeout_tick(static_cast<int32_t>(round));
    d->set_retry_times(2);
    d->set_read_community(community.c_str());
    d->set_write_community("write");
    d->set_trap_community("trap");
    d->set_security_name("user");
    d->set_security_level(NOxsSnmpPacket::SECURITY_LEVEL_AUTH_PRIV);
    d->set_auth_protocol(NOxsSnmpPacket::AUTH_PROTOCOL_SHA);
    d->set_priv_protocol(NOxsSnmpPacket::PRIV_PROTOCOL_AES128);
    d->set_auth_password("auth-password");
    d->set_priv_password("priv-password");
    for (const char* type :
         {static_cast<const char*>(nullptr), OXD_TYPE_SNMP_COMMUNITY, OXD_TYPE_SNMP_USM}) {
        s->set_type(type);
        faults.check(s->set_default_all() == 0, "set_default_all");
        void* view = nullptr;
        if (s->get_interface(OXD_IID_SNMP_COMMUNITY_SETTING, &view) == 0) {
            auto* c = static_cast<IOxdSNMPCommunitySetting*>(view);
            faults.check(c->set_default_community() == 0, "community group");
            faults.check(c->set_read_community("") == 0, "empty community");
            faults.check(strcmp(c->get_read_community(), community.c_str()) == 0, "community");
            faults.check(c->set_write_community("live") == 0, "write community");
        }
        if (s->get_interface(OXD_IID_SNMP_USER_SETTING, &view) == 0) {
            auto* u = static_cast<IOxdSNMPUserSetting*>(view);
            faults.check(u->set_default_usm() == 0, "usm group");
            faults.check(u->set_auth_password("live-auth") == 0, "auth password");
            faults.check(u->set_default_auth_password() == 0, "auth default");
            faults.check(strcmp(u->get_auth_password(), "auth-password") == 0, "auth password");
        }
    }
    s->set_type(d->get_type());
    IOxcSNMPParameter<IOxcSNMPUserSetting>* copy =
        static_cast<COxcSNMPParameter<IOxcSNMPUserSetting>*>(s)->clone();
    faults.check(copy != nullptr && copy->is_same(s), "clone");
    if (copy != nullptr) copy->destroy();
    s->destroy();
}

void work(int thread, Faults& faults) {
    static const char text[] = "a value of sixteen";
    for (uint32_t round = 0; round < ROUNDS; ++round) {
        uint32_t base = static_cast<uint32_t>(thread) * 1000 + round;
        std::vector<OxdPropertyId> ids;
        std::vector<OxdProperty> properties;
        std::vector<OxdGetPropertyResult> results;
        std::vector<OxdSetPropertyResult> set_results;
        std::vector<OxdSettingItem> items;
        std::vector<OxdSettingResult> setting_results;
        uint32_t words[3] = {1, 2, 3};
        OxdWordList word_list{3, words};
        OxdTypedBlock block{3, reinterpret_cast<uintptr_t>(words), 4};
        std::vector<OxdSupportedProperty> supported;
        for (uint32_t i = 0; i < ELEMENTS; ++i) {
            OxdProperty p{base + i, static_cast<int32_t>(2 + i % 3), 16,
                          reinterpret_cast<uintptr_t>(text)};
            ids.push_back({base + i});
            properties.push_back(p);
            results.push_back({p, static_cast<int32_t>(i % 2)});
            set_results.push_back({i, base});
            items.push_back({base, i});
            setting_results.push_back({i, nullptr});
            supported.push_back({i, i % 2 == 0 ? 1 : 7, 0, 0, &word_list, &block});
        }
        exercise(oxd_create_property_id_list(), ids, faults);
        exercise(oxd_create_property_list(), properties, faults);
        exercise(oxd_create_get_property_result_list(), results, faults);
        exercise(oxd_create_supported_property_list(), supported, faults);
        exercise(oxd_create_set_property_result_list(), set_results, faults);
        exercise(oxd_create_setting_item_list(), items, faults);
        for (uint32_t i = 0; i < ELEMENTS; i += 4)
            setting_results[i].nested_list = tree(3, 3, faults);
        exercise(oxd_create_setting_result_list(), setting_results, faults);
        // What exercise() detached or removed of these was released with its tree; the rest
        // ended with the list. Nothing of it may be touched again.
        exercise_setting(round, faults);
    }
}

// Two threads add to one list with no lock: the race the detector must see.
int shared_list() {
    IOxdPropertyIdList* list = oxd_create_property_id_list();
    auto add = [list] {
        for (uint32_t i = 0; i < 1000; ++i) {
            OxdPropertyId id{i};
            list->add_tail(&id);
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    list->destroy();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--shared-list") == 0) return shared_list();
    if (argc > 1) {
        bool help = strcmp(argv[1], "--help") == 0;
        fprintf(help ? stdout : stderr, "usage: %s [--shared-list]\n", argv[0]);
        return help ? 0 : 2;
    }
    std::vector<Faults> faults(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(work, t, std::ref(faults[t]));
    for (std::thread& t : threads) t.join();
    long total = 0;
    for (const Faults& f : faults) total += f.count;
    printf("%d threads, %d rounds each: %ld faults\n", THREADS, ROUNDS, total);
    return total == 0 ? 0 : 1;
}
