// The decoded form of a target's report, read from its lists.
#include "report.h"

#include <new>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "printer_mib.h"

namespace oxd_module {

// Codes without a case of their own, such as CODE_UNUSABLE and CODE_INTERRUPTED, share the
// default, so "error" alone does not tell them apart.
const char* result_name(int32_t code) {
    switch (code) {
        case CODE_OK: return "ok";
        case CODE_NO_RESPONSE: return "no-response";
        case CODE_AUTH_FAILED: return "auth-failed";
        default: return "error";
    }
}

std::string set_error_text(uint32_t code) {
    switch (code) {
        case SET_NO_RESPONSE: return "no response";
        case SET_NOT_SENT: return "not sent: the target failed first";
        case SET_TOO_LONG: return "not sent: the request does not fit a datagram";
        case SET_AFTER_SILENCE: return "not sent: an earlier write got no response";
        case SET_INTERRUPTED: return "not sent: interrupted";
        default: break;
    }
    // The range check keeps snmp_errstring to the statuses SNMP defines. Any other code is shown
    // as its number: 19 gives "error 19".
    if (code >= 1 && code <= 18) return snmp_errstring(static_cast<int>(code));
    return "error " + std::to_string(code);
}

namespace {

// The property's `value` holds a pointer as a number. Length and pointer are both tested before it
// is followed, and the bytes are copied by length, so they need no terminator.
std::string text_of(const OxdProperty& p) {
    if (p.length == 0 || p.value == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(p.value), p.length);
}

// Each record of `list`; an iterator that cannot be had is running out of memory, as a record
// that cannot be kept is, never a list with nothing in it.
template <typename R, typename Each>
void walk(IOxdList<R>* list, Each each) {
    // A part with no list is visited as an empty one; only a failed iterator throws.
    if (list == nullptr) return;
    OxdIteratorPtr it(list->create_iterator(nullptr));
    if (!it) throw std::bad_alloc();
    for (R* r = list->get_item(it.get()); r != nullptr;
         r = list->get_item(list->next_item(it.get())))
        each(*r);
}

}  // namespace

// Walks the target's parts and fills the report from each by its `param`; a part of another kind
// is skipped. A target whose outcome part holds no code keeps the report's initial CODE_ERROR.
Report gather(const OxdSettingResult& target) {
    Report report;
    report.scalars.reserve(16);
    report.position = target.param;
    // Each cast of a nested list rests on `param` alone, so whoever builds the lists must pair
    // each part number with its kind of list.
    walk(static_cast<IOxdSettingResultList*>(target.nested_list), [&](const OxdSettingResult& part) {
        if (part.param == PART_OUTCOME) {
            walk(static_cast<IOxdPropertyList*>(part.nested_list), [&](const OxdProperty& p) {
                if (p.id == OUTCOME_CODE) report.code = static_cast<int32_t>(p.value);
                if (p.id == OUTCOME_ERROR) report.error = text_of(p);
                // This id may come once per table, so its values are appended; for the other
                // outcome ids the last one read wins.
                if (p.id == OUTCOME_INCOMPLETE)
                    report.incomplete.push_back(static_cast<uint32_t>(p.value));
                if (p.id == OUTCOME_STARTED) report.started_ms = static_cast<int64_t>(p.value);
                if (p.id == OUTCOME_MILLISECONDS)
                    report.milliseconds = static_cast<int64_t>(p.value);
            });
        } else if (part.param == PART_READ) {
            // The table that cells currently go to. It points at one of the report's vectors, not
            // at a row, so it stays good while rows are added.
            std::vector<Row>* rows = nullptr;
            walk(static_cast<IOxdGetPropertyResultList*>(part.nested_list),
                 [&](const OxdGetPropertyResult& r) {
                     uint32_t id = r.property.id;
                     if (id == ROW_SUPPLY || id == ROW_TRAY || id == ROW_ALERT) {
                         // A row record opens a new row, and the cells after it belong to that row
                         // until the next row record. Supply, cell, cell, tray, cell gives one
                         // supply of two cells and one tray of one.
                         rows = id == ROW_SUPPLY ? &report.supplies
                                : id == ROW_TRAY ? &report.trays
                                                 : &report.alerts;
                         rows->push_back({text_of(r.property), {}});
                         rows->back().cells.reserve(16);
                     } else if (r.status == 0) {
                         // Ids the property table does not know are dropped, as are column values
                         // that come before any row has been opened.
                         const Property* p = find_property(id);
                         if (p == nullptr) return;
                         if (p->table == Table::none)
                             report.scalars[id] = text_of(r.property);
                         else if (rows != nullptr && !rows->empty())
                             rows->back().cells[id] = text_of(r.property);
                     }
                 });
        } else if (part.param == PART_SET) {
            walk(static_cast<IOxdSetPropertyResultList*>(part.nested_list),
                 [&](const OxdSetPropertyResult& s) { report.sets.push_back(s); });
        }
    });
    return report;
}

// A missing cell and a text that is not a number both count as not given; supply_state judges from
// the two flags and values.
SupplyState supply_state_of(const Row& row) {
    Wide level = 0, max = 0;
    auto number = [&](uint32_t id, Wide& value) {
        auto found = row.cells.find(id);
        return found != row.cells.end() && parse_number(found->second, value);
    };
    bool has_level = number(SUPPLY_LEVEL, level);
    bool has_max = number(SUPPLY_MAX, max);
    return supply_state(has_level, level, has_max, max);
}

// The read outcome comes first: a target with no response gives 2 even if its writes failed too. A
// whole read with one write at 1002 gives 5.
int32_t exit_code_of(const Report& report) {
    if (report.code != CODE_OK) return report.code;
    for (const OxdSetPropertyResult& s : report.sets)
        if (s.param_2 != 0) return CODE_WRITE_FAILED;
    return CODE_OK;
}

// Compares the first 13 characters, leaving out the array's terminator. A shorter text compares as
// different, so an empty error gives false.
bool tells_out_of_memory(const std::string& error) {
    static const char OUT_OF_MEMORY[] = "out of memory";
    return error.compare(0, sizeof OUT_OF_MEMORY - 1, OUT_OF_MEMORY) == 0;
}

}  // namespace oxd_module
