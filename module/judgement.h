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

struct Problem {
    Severity severity;  // warning or critical
    std::string text;   // raw device bytes may be in it: escape it where it is written
};

struct Judgement {
    Severity severity = Severity::unknown;
    std::vector<Severity> supplies;  // one per report.supplies row, in order
    std::vector<Problem> problems;   // critical ones first; empty when the result is not ok
};

Judgement judge(const Report& report, const Thresholds& thresholds);

}  // namespace oxd_module

#endif
