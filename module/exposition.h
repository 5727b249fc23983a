// The exporter's answers in Prometheus's text exposition format (version 0.0.4): a probe's report
// as printer_* families, and the exporter's own counters.
#ifndef OXD_MODULE_EXPOSITION_H
#define OXD_MODULE_EXPOSITION_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "judgement.h"
#include "report.h"

namespace oxd_module {

// A device's bytes as the content of a quoted label value: decoded as in the JSON (valid UTF-8
// passes, any other byte is its Latin-1 character), then escaped by the format's rules (a
// backslash, a double quote and a newline as \\, \" and \n). Any other control character becomes
// the four characters \xNN of the value (written \\xNN), which the format has no escape for.
std::string label_value(const std::string& bytes);

// Every printer_* family of one probe, each with its HELP and TYPE lines; a family whose item the
// report does not have has no series. `seconds` is the probe's duration.
std::string probe_exposition(const Report& report, const Judgement& judgement, double seconds);

// The content type of the text format.
extern const char EXPOSITION_CONTENT_TYPE[];

// What the exporter has done since it started, for /metrics.
struct ExporterStats {
    // Probes answered, by the read outcome of their target (report.h's CODE_ values).
    uint64_t ok = 0, no_response = 0, auth_failed = 0, error = 0;
    // Probes refused before any SNMP was sent: a target or a profile not allowed, a bad request,
    // too many probes at once.
    uint64_t forbidden = 0, bad_request = 0, busy = 0;
    int64_t in_flight = 0;
    // The duration histogram of answered probes: counts per upper bound in DURATION_BOUNDS, then
    // the count above the last bound; and the sum of every duration.
    std::vector<uint64_t> duration_counts;
    double duration_sum = 0;
    double cpu_seconds = 0, resident_bytes = 0, start_time = 0;
};
constexpr double DURATION_BOUNDS[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                      1,     2.5,  5,     10,   30,  60};
constexpr size_t DURATION_BOUND_COUNT = sizeof DURATION_BOUNDS / sizeof DURATION_BOUNDS[0];
// Adds one probe's duration to the histogram.
void observe_duration(ExporterStats& stats, double seconds);
std::string exporter_exposition(const ExporterStats& stats);

}  // namespace oxd_module

#endif
