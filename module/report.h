// How a fleet's findings are held: each target's report is a setting result (`param` the target's
// position) that owns the target's own setting-result list of three parts, each owning a list of
// its kind; and the decoded form every front end reads a report through.
#ifndef OXD_MODULE_REPORT_H
#define OXD_MODULE_REPORT_H

#include <stdint.h>

#include <map>
#include <string>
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

// A report as the front ends read it, gathered from a target's lists.
struct Row {
    std::string index;
    std::map<uint32_t, std::string> cells;  // property id to value, only those with a value
};
struct Report {
    uint32_t position = 0;
    int32_t code = CODE_ERROR;
    std::string error;
    std::vector<uint32_t> incomplete;         // Table numbers whose rows are withheld
    int64_t started_ms = 0, milliseconds = 0;  // 0 when unknown
    std::map<uint32_t, std::string> scalars;  // only those with a value
    std::vector<Row> supplies, trays, alerts;
    std::vector<OxdSetPropertyResult> sets;
};
Report gather(const OxdSettingResult& target);
// A supply row's state, from its level and maximum as far as the agent gave them.
SupplyState supply_state_of(const Row& row);

// The exit status a report gives: its read outcome, else CODE_WRITE_FAILED when a write failed.
int32_t exit_code_of(const Report& report);

}  // namespace oxd_module

#endif
