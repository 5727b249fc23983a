// The judgement of a target's report against the thresholds.
#include "judgement.h"

#include <stdlib.h>
#include <string.h>

#include "printer_mib.h"

namespace oxd_module {

namespace {

// Properties the judgement reads.
constexpr uint32_t DEVICE_STATUS = 10;
// ERRORS, like DEVICE_STATUS, is looked up in the report's scalars. An id that matches no stored
// cell raises no error: the property is simply taken as absent and judged nothing.
constexpr uint32_t ERRORS = 12;
// The two supply ids are looked up in a supply row's own cells, the two alert ids in an alert
// row's.
constexpr uint32_t SUPPLY_DESCRIPTION = 101;
constexpr uint32_t SUPPLY_TYPE = 102;
constexpr uint32_t ALERT_SEVERITY = 301;
constexpr uint32_t ALERT_DESCRIPTION = 302;

// hrPrinterDetectedErrorState's bits that stop the printer; the others only need attention.
const char* const CRITICAL_ERRORS[] = {
    "noPaper",   "noToner",          "doorOpen",          "jammed",
    "offline",   "inputTrayMissing", "outputTrayMissing", "markerSupplyMissing",
    "outputFull"};

// The match is on the exact spelling that error_names() returns. A name that is not listed becomes
// a warning, so a spelling changed in one place only would lower a critical error without any
// sign.
bool is_critical_error(const std::string& name) {
    for (const char* c : CRITICAL_ERRORS)
        if (name == c) return true;
    return false;
}

// A receptacle's level is the space left in it, so its 0 is "full" rather than "empty".
bool is_receptacle(const Row& supply) {
    // A missing or unreadable type counts as an ordinary supply. That changes only the wording in
    // judge(), since supply_severity() does not ask the type.
    auto found = supply.cells.find(SUPPLY_TYPE);
    if (found == supply.cells.end()) return false;
    Wide type = 0;
    if (!parse_number(found->second, type)) return false;
    // wasteToner, wasteInk, wasteWax, wasteWater, wastePaper
    return type == 4 || type == 8 || type == 14 || type == 24 || type == 26;
}

// False both for a missing cell and for one that does not parse, so callers treat the two alike
// and read `value` only after true.
bool number_cell(const Cells& cells, uint32_t id, Wide& value) {
    auto found = cells.find(id);
    return found != cells.end() && parse_number(found->second, value);
}

// An empty description falls back to the row's index, so a problem still says which row it is
// about: index "1.3" gives "supply 1.3".
std::string supply_name(const Row& supply) {
    auto found = supply.cells.find(SUPPLY_DESCRIPTION);
    if (found != supply.cells.end() && !found->second.empty()) return found->second;
    return "supply " + supply.index;
}

// Compares the enum's numbers, where unknown (3) ranks above critical (2). An unknown passed in
// would therefore win; judge() skips unknown supplies and adds only warnings and criticals.
Severity worse(Severity a, Severity b) {
    return static_cast<int32_t>(b) > static_cast<int32_t>(a) ? b : a;
}

}  // namespace

const char* severity_name(Severity severity) {
    // There is no default case, so a compiler that checks enum switches can point out a severity
    // added later; a value outside the enum still ends as "unknown".
    switch (severity) {
        case Severity::ok: return "ok";
        case Severity::warning: return "warning";
        case Severity::critical: return "critical";
        case Severity::unknown: break;
    }
    return "unknown";
}

bool parse_percent(const char* text, int& percent) {
    // The length limit comes before the conversion, so strtol sees at most three digits and cannot
    // overflow. Leading zeros pass: "007" is 7.
    if (text == nullptr || *text == '\0' || strlen(text) > 3) return false;
    // strtol alone would accept a sign, leading spaces or trailing text; "-5", " 5" and "5%" are
    // refused here.
    for (const char* c = text; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    long n = strtol(text, nullptr, 10);
    // Three digits still allow 101 to 999. `percent` is written only on success, so a refused text
    // leaves the caller's value as it was.
    if (n > 100) return false;
    percent = static_cast<int>(n);
    return true;
}

bool check_thresholds(const Thresholds& t, std::string& why) {
    // Three comparisons bound both numbers: critical <= warning carries the lower limit over to
    // warning and the upper one over to critical.
    if (t.critical < 0 || t.warning > 100 || t.critical > t.warning) {
        why = "the thresholds need 0 <= critical <= warning <= 100 (percent); got warning " +
              std::to_string(t.warning) + ", critical " + std::to_string(t.critical);
        return false;
    }
    return true;
}

Severity supply_severity(const Row& supply, const Thresholds& t) {
    SupplyState state = supply_state_of(supply);
    if (state.has_percent) {
        // Critical is tested first because its range lies inside the warning one. With the
        // defaults of 5 and 20, 5 is critical, 6 to 20 are warnings and 21 is ok; with equal
        // thresholds no warning is possible.
        if (state.percent <= t.critical) return Severity::critical;
        if (state.percent <= t.warning) return Severity::warning;
        return Severity::ok;
    }
    Wide level = 0;
    if (!number_cell(supply.cells, SUPPLY_LEVEL, level)) return Severity::unknown;
    if (level == 0) return Severity::critical;
    if (level > 0 || level == -3) return Severity::ok;
    return Severity::unknown;
}

Judgement judge(const Report& report, const Thresholds& t) {
    Judgement j;
    j.supplies.reserve(report.supplies.size());
    // Done before the result is looked at, so `supplies` matches the report's rows even when the
    // judgement stops on the next line with its severity unknown and no problems.
    for (const Row& supply : report.supplies) j.supplies.push_back(supply_severity(supply, t));
    if (report.code != CODE_OK) return j;

    // Tells "everything judged was ok" from "nothing could be judged", which `worst` alone cannot,
    // as it starts at ok.
    bool judged = false;
    Severity worst = Severity::ok;
    // Found in reading order; critical ones are moved first below, each class keeping its order.
    std::vector<Problem> found;
    auto add = [&](Severity s, std::string text) {
        worst = worse(worst, s);
        found.push_back({s, std::move(text)});
    };

    for (size_t i = 0; i < report.supplies.size(); ++i) {
        Severity s = j.supplies[i];
        if (s == Severity::unknown) continue;
        judged = true;
        if (s == Severity::ok) continue;
        const Row& supply = report.supplies[i];
        SupplyState state = supply_state_of(supply);
        bool receptacle = is_receptacle(supply);
        std::string text = supply_name(supply) + ": ";
        // Without a percentage, supply_severity() gives a non-ok severity only for a level of 0,
        // so "full" or "empty" is exact here.
        if (state.has_percent)
            text += std::to_string(state.percent) + (receptacle ? "% space left" : "% left");
        else
            text += receptacle ? "full" : "empty";
        add(s, std::move(text));
    }

    auto errors = report.scalars.find(ERRORS);
    if (errors != report.scalars.end()) {
        // The cell's presence is enough: with no error bit set it adds no problem, yet the target
        // counts as judged.
        judged = true;
        for (const std::string& name : error_names(
                 reinterpret_cast<const uint8_t*>(errors->second.data()), errors->second.size()))
            add(is_critical_error(name) ? Severity::critical : Severity::warning,
                "printer error: " + name);
    }

    Wide status = 0;
    // hrDeviceStatus: 1 unknown (which says nothing), 2 running, 3 warning, 4 testing, 5 down.
    if (number_cell(report.scalars, DEVICE_STATUS, status) && status != 1) {
        judged = true;
        if (status == 5)
            add(Severity::critical, "device status: down");
        else if (status == 3 || status == 4)
            add(Severity::warning,
                std::string("device status: ") + (status == 3 ? "warning" : "testing"));
    }

    for (const Row& alert : report.alerts) {
        Wide severity = 0;
        // An alert without a readable severity is passed over and does not count as judged; one
        // with a severity outside 3 to 5 counts, but is no problem.
        if (!number_cell(alert.cells, ALERT_SEVERITY, severity)) continue;
        judged = true;
        // prtAlertSeverityLevel: 3 critical, 4 warning, 5 warningBinaryChangeEvent.
        Severity s = severity == 3                    ? Severity::critical
                     : severity == 4 || severity == 5 ? Severity::warning
                                                      : Severity::ok;
        if (s == Severity::ok) continue;
        auto description = alert.cells.find(ALERT_DESCRIPTION);
        std::string text =
            std::string("alert ") + (s == Severity::critical ? "critical" : "warning");
        if (description != alert.cells.end() && !description->second.empty())
            text += ": " + description->second;
        else
            text += " (alert " + alert.index + ")";
        add(s, std::move(text));
    }

    j.severity = judged ? worst : Severity::unknown;
    j.problems.reserve(found.size());
    // Two passes keep the order within each class: warning A, critical B, warning C come out as B,
    // A, C. Moving a Problem leaves its `severity` readable, so the second pass still skips those
    // already taken.
    for (Severity pass : {Severity::critical, Severity::warning})
        for (Problem& p : found)
            if (p.severity == pass) j.problems.push_back(std::move(p));
    return j;
}

}  // namespace oxd_module
