// What needs attention: each supply's severity against the thresholds, and a target's severity
// and problems from its supplies, detected-error bits, device status and alerts.
#ifndef OXD_MODULE_JUDGEMENT_H
#define OXD_MODULE_JUDGEMENT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "report.h"

namespace oxd_module {

enum class Severity : int32_t { ok = 0, warning = 1, critical = 2, unknown = 3 };
const char* severity_name(Severity severity);

// Percentages, 0 <= critical <= warning <= 100.
struct Thresholds {
    int warning = 20;
    int critical = 5;
};

// A threshold's percentage from its text: a whole number from 0 to 100. False for anything else.
bool parse_percent(const char* text, int& percent);
// False with `why` unless 0 <= critical <= warning <= 100.
bool check_thresholds(const Thresholds& thresholds, std::string& why);

struct Problem {
    Severity severity;  // warning or critical
    std::string text;   // raw device bytes may be in it: escape it where it is written
};

struct Judgement {
    Severity severity = Severity::unknown;
    std::vector<Severity> supplies;  // one per report.supplies row, in order
    std::vector<Problem> problems;   // critical ones first; empty when the result is not ok
};

// A supply's severity: by its percentage where it is known (critical at or below the critical
// threshold, warning at or below the warning one), else by its level (0 critical, above 0 or -3
// "some remaining" ok, anything else unknown).
Severity supply_severity(const Row& supply, const Thresholds& thresholds);

// The target's severity is the worst of its supplies (a supply's unknown does not count), its
// detected-error bits, its device status and its alerts; unknown when its result is not ok or
// when none of these was there to judge (a device status of unknown is none).
Judgement judge(const Report& report, const Thresholds& thresholds);

}  // namespace oxd_module

#endif
