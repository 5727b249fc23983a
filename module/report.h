// How a fleet's findings are held: each target's report is a setting result (`param` the target's
// position) that owns the target's own setting-result list of three parts, each owning a list of
// its kind; and the decoded form every front end reads a report through.
#ifndef OXD_MODULE_REPORT_H
#define OXD_MODULE_REPORT_H

#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <oxmDevCommon.h>

#include "printer_mib.h"

namespace oxd_module {

// The parts of a target's list, by their results' `param`.
constexpr uint32_t PART_OUTCOME = 1;  // a property list: OUTCOME_CODE, OUTCOME_ERROR, ...
constexpr uint32_t PART_READ = 2;     // a get-property-result list: scalars, then table rows
constexpr uint32_t PART_SET = 3;      // a set-property-result list: property id, then its code

// Properties of the outcome part.
constexpr uint32_t OUTCOME_CODE = 1;        // inline: the target's read outcome (a CODE_ below)
constexpr uint32_t OUTCOME_ERROR = 2;       // string: what went wrong, never a secret
constexpr uint32_t OUTCOME_INCOMPLETE = 3;  // inline, one per table whose rows are withheld:
                                            // its Table number (the walk did not end whole)
constexpr uint32_t OUTCOME_STARTED = 4;     // inline: when the target started, in ms since the
                                            // epoch
constexpr uint32_t OUTCOME_MILLISECONDS = 5;  // inline: how long the target took
constexpr int32_t PROPERTY_TYPE_NUMBER = 1;   // an inline property type of this module's

// A target's read outcome; the first target in order that is not OK gives the program's exit
// status, and a target read whole whose write failed gives CODE_WRITE_FAILED.
constexpr int32_t CODE_OK = 0;
constexpr int32_t CODE_UNUSABLE = 1;  // a setting net-snmp cannot use
constexpr int32_t CODE_NO_RESPONSE = 2;
constexpr int32_t CODE_AUTH_FAILED = 3;
constexpr int32_t CODE_ERROR = 4;
constexpr int32_t CODE_WRITE_FAILED = 5;     // only as an exit status
constexpr int32_t CODE_INTERRUPTED = 130;    // SIGINT; SIGTERM is 143
constexpr int32_t CODE_TERMINATED = 143;

// A set-property result's `param_2`: 0, an SNMP error status (1 to 18), or one of these.
constexpr uint32_t SET_NO_RESPONSE = 1001;
constexpr uint32_t SET_NOT_SENT = 1002;        // the target failed before the write was sent
constexpr uint32_t SET_TOO_LONG = 1003;        // not sent: the request would not fit a datagram
constexpr uint32_t SET_AFTER_SILENCE = 1004;   // not sent: an earlier write got no answer
constexpr uint32_t SET_INTERRUPTED = 1005;     // not sent: the run was interrupted

const char* result_name(int32_t code);
// A set result's error text (`code` not 0).
std::string set_error_text(uint32_t code);

// Values by property id, in the order of the ids. A report holds a few dozen at most, so they
// are kept in one sorted vector rather than a node apiece.
class Cells {
public:
    using value_type = std::pair<uint32_t, std::string>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    Cells() = default;
    Cells(std::initializer_list<value_type> values) {
        for (const value_type& v : values) (*this)[v.first] = v.second;
    }
    iterator begin() { return values_.begin(); }
    iterator end() { return values_.end(); }
    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    void reserve(size_t n) { values_.reserve(n); }
    const_iterator find(uint32_t id) const {
        auto at = lower_bound(id);
        return at != values_.end() && at->first == id ? at : values_.end();
    }
    size_t count(uint32_t id) const { return find(id) != end() ? 1 : 0; }
    const std::string& at(uint32_t id) const {
        auto found = find(id);
        if (found == end()) throw std::out_of_range("no value of this property");
        return found->second;
    }
    // The value of `id`, made empty where there is none yet.
    std::string& operator[](uint32_t id) {
        auto at = lower_bound(id);
        if (at == values_.end() || at->first != id) at = values_.insert(at, {id, std::string()});
        return at->second;
    }
    bool operator==(const Cells& other) const { return values_ == other.values_; }
    bool operator!=(const Cells& other) const { return values_ != other.values_; }

private:
    const_iterator lower_bound(uint32_t id) const {
        // Values usually come in the order of their ids: the last one is looked at first.
        if (values_.empty() || values_.back().first < id) return values_.end();
        return std::lower_bound(values_.begin(), values_.end(), id,
                                [](const value_type& v, uint32_t key) { return v.first < key; });
    }
    iterator lower_bound(uint32_t id) {
        auto at = static_cast<const Cells&>(*this).lower_bound(id);
        return values_.begin() + (at - values_.cbegin());
    }
    std::vector<value_type> values_;
};

// A report as the front ends read it, gathered from a target's lists.
struct Row {
    std::string index;
    Cells cells;  // property id to value, only those with a value
};
struct Report {
    uint32_t position = 0;
    int32_t code = CODE_ERROR;
    std::string error;
    std::vector<uint32_t> incomplete;         // Table numbers whose rows are withheld
    int64_t started_ms = 0, milliseconds = 0;  // 0 when unknown
    Cells scalars;  // only those with a value
    std::vector<Row> supplies, trays, alerts;
    std::vector<OxdSetPropertyResult> sets;
};
Report gather(const OxdSettingResult& target);
// A supply row's state, from its level and maximum as far as the agent gave them.
SupplyState supply_state_of(const Row& row);

// The exit status a report gives: its read outcome, else CODE_WRITE_FAILED when a write failed.
int32_t exit_code_of(const Report& report);
// Whether an error's text says the module ran out of memory: every such text begins so.
bool tells_out_of_memory(const std::string& error);

}  // namespace oxd_module

#endif
