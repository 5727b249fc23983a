// The text exposition of a probe's report and of the exporter's own counters.
#include "exposition.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <utility>

#include "output.h"
#include "printer_mib.h"

namespace oxd_module {

// Turns a probe's report, or the exporter's counters, into text for Prometheus to scrape. Each of
// the two builders fills a local Writer family by family: family() writes the HELP and TYPE lines
// and keeps the name, and the samples that follow are written under it, so the order of these
// calls decides what a value means. Number cells are checked and passed on as text, while label
// values are escaped by label_value when Writer::block puts them between quotes. An item the
// report lacks leaves its family without a series rather than with a 0, which would read as a
// measurement.
const char EXPOSITION_CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";

namespace {

// Printable ASCII without a backslash or a double quote: the label value as it is.
bool plain(const std::string& bytes) {
    // Both comparisons are needed: a byte from 0x80 up is negative where char is signed, and fails
    // the first, or above 0x7E where it is unsigned, and fails the second.
    for (char c : bytes)
        if (c < 0x20 || c > 0x7E || c == '\\' || c == '"') return false;
    return true;
}

}  // namespace

std::string label_value(const std::string& bytes) {
    if (plain(bytes)) return bytes;
    // terminal_text decodes the bytes and writes each control character as \xNN and a backslash
    // as \\, so that every backslash in its text starts one of those two; each is rewritten here
    // into the format's escapes.
    const std::string text = terminal_text(bytes);
    std::string out;
    // Room for a few escapes without growing: a quote or the backslash of a \xNN adds one
    // character each.
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            out += "\\\"";
        } else if (c != '\\') {
            out += c;
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            // Tested before the newline, and both backslashes are consumed. A device that sends
            // the four characters \x0a itself arrives here as \\x0a; reading its second backslash
            // as a new start would turn that text into a newline.
            out += "\\\\";
            ++i;
        } else if (text.compare(i, 4, "\\x0a") == 0) {
            out += "\\n";
            // Skips the x0a; the loop's own step passes the backslash.
            i += 3;
        } else {
            out += "\\\\";  // the backslash of a \xNN, whose other three characters follow
        }
    }
    return out;
}

namespace {

// Property identifiers the exposition reads (printer_mib.cpp's catalogue).
constexpr uint32_t DESCRIPTION = 1, OBJECT_ID = 2, NAME = 3, LOCATION = 4, CONTACT = 5,
                   UPTIME = 6, MODEL = 7, SERIAL = 8, PAGES = 9, DEVICE_STATUS = 10,
                   PRINTER_STATUS = 11, ERRORS = 12;
constexpr uint32_t SUPPLY_DESCRIPTION = 101, SUPPLY_TYPE = 102, SUPPLY_UNIT = 103;
constexpr uint32_t TRAY_NAME = 201, TRAY_MAX = 202, TRAY_LEVEL = 203;
constexpr uint32_t ALERT_SEVERITY = 301, ALERT_DESCRIPTION = 302;

using Labels = std::vector<std::pair<const char*, std::string>>;  // name, raw device bytes

// Gathers one exposition in memory. family() must come before the samples that belong to it, and
// all samples of a family must be written before the next family starts, since a sample carries no
// name of its own.
class Writer {
public:
    Writer() { out_.reserve(8192); }
    // Starts a family: its HELP and TYPE lines.
    void family(const char* name, const char* type, const char* help) {
        // Only the pointer is kept, so the name must outlive the family's samples; the callers
        // here pass string literals.
        name_ = name;
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // One series of the family, `value` already in the format's number syntax.
    void sample(const Labels& labels, const std::string& value, const char* suffix = "") {
        sample_with(block(labels), value, suffix);
    }
    // The same with the labels already written by block().
    void sample_with(const std::string& labels, const std::string& value, const char* suffix = "") {
        // The suffix goes between name and labels, as a histogram's series need:
        // name_bucket{le="1"} 3.
        out_ += name_;
        out_ += suffix;
        out_ += labels;
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }
    // Labels as the format writes them, braces included; empty for none.
    static std::string block(const Labels& labels) {
        std::string out;
        // No labels means no braces at all, so that sample({}, "1") writes "name 1".
        if (labels.empty()) return out;
        out += '{';
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i != 0) out += ',';
            out += labels[i].first;
            out += "=\"";
            // Only the value is escaped. Label names go out as they are and must already be valid
            // in the format.
            out += label_value(labels[i].second);
            out += '"';
        }
        out += '}';
        return out;
    }
    // A mutable reference, so that a builder can move the finished text out as its last act.
    std::string& text() { return out_; }

private:
    std::string out_;
    const char* name_ = "";
};

std::string number(double value) {
    char buffer[32];
    // Nine significant digits without trailing zeros: 0.025 gives "0.025" and 1.0 gives "1", which
    // keeps the histogram's bounds short and stable as label values.
    snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

std::string cell(const Cells& cells, uint32_t id) {
    auto found = cells.find(id);
    return found == cells.end() ? std::string() : found->second;
}

// A number cell as the format's number: the decoder's decimal text, which a float64 reads.
bool number_cell(const Cells& cells, uint32_t id, std::string& value) {
    auto found = cells.find(id);
    Wide parsed = 0;
    // The parse is only a check. The cell's own text is handed on, so a large counter loses no
    // digits to a conversion, and `value` is left as it was when the result is false.
    if (found == cells.end() || !parse_number(found->second, parsed)) return false;
    value = found->second;
    return true;
}

bool wide_cell(const Cells& cells, uint32_t id, Wide& value) {
    auto found = cells.find(id);
    return found != cells.end() && parse_number(found->second, value);
}

// An enumeration cell by name ("" when the row has no value).
std::string enumeration_cell(const Cells& cells, uint32_t id, Names names) {
    Wide value = 0;
    if (!wide_cell(cells, id, value)) return std::string();
    return enumeration_name(names, static_cast<int64_t>(value));
}

// The named values of an enumeration, in value order.
std::vector<std::pair<int64_t, std::string>> named_values(Names names) {
    std::vector<std::pair<int64_t, std::string>> values;
    // RFC 2790's hrDeviceStatus and hrPrinterStatus name values from 1 to 5.
    for (int64_t v = 0; v <= 255; ++v) {
        std::string name = enumeration_name(names, v);
        // A name equal to the value's own decimal text counts as no name, so only values with a
        // real name are kept.
        if (name != std::to_string(v)) values.emplace_back(v, name);
    }
    return values;
}

// One series per named state, 1 for the current one; a current value without a name adds its
// number as a state of its own.
void state_family(Writer& w, const Cells& scalars, uint32_t id, Names names, const char* family,
                  const char* help) {
    // Written before the cell is looked up: the family's HELP and TYPE lines appear even when the
    // printer gave no state.
    w.family(family, "gauge", help);
    Wide current = 0;
    if (!wide_cell(scalars, id, current)) return;
    // Built on the first call and then shared by later probes, which saves asking for 256 names
    // each time. at() throws for an enumeration not listed here, so a new state family needs its
    // entry added.
    static const std::map<Names, std::vector<std::pair<int64_t, std::string>>> all = {
        {Names::device_status, named_values(Names::device_status)},
        {Names::printer_status, named_values(Names::printer_status)}};
    bool named = false;
    for (const auto& v : all.at(names)) {
        bool is = v.first == current;
        named = named || is;
        w.sample({{"status", v.second}}, is ? "1" : "0");
    }
    // With a current value of 9 that has no name, the named states are all 0 and one more series,
    // status="9", is 1.
    if (!named) w.sample({{"status", enumeration_name(names, static_cast<int64_t>(current))}}, "1");
}

Labels supply_labels(const Row& row) {
    // Two supplies may have the same description, type and unit; the index tells their series
    // apart. The bytes stay raw here, as block() escapes them, and escaping them twice would
    // double the backslashes.
    return {{"index", row.index},
            {"description", cell(row.cells, SUPPLY_DESCRIPTION)},
            {"type", enumeration_cell(row.cells, SUPPLY_TYPE, Names::supply_type)},
            {"unit", enumeration_cell(row.cells, SUPPLY_UNIT, Names::supply_unit)}};
}

Labels tray_labels(const Row& row) {
    return {{"index", row.index}, {"name", cell(row.cells, TRAY_NAME)}};
}

}  // namespace

std::string probe_exposition(const Report& r, const Judgement& judgement, double seconds) {
    Writer w;
    const Cells& s = r.scalars;
    std::string value;

    w.family("printer_up", "gauge", "Whether the printer answered the probe (1) or not (0).");
    // Any code but CODE_OK gives 0. The families below are still written from whatever the report
    // holds.
    w.sample({}, r.code == CODE_OK ? "1" : "0");

    w.family("printer_info", "gauge",
             "The printer's identity: sysDescr, the Host Resources model, the Printer MIB's serial "
             "number, sysName, sysLocation, sysContact and sysObjectID.");
    static const std::pair<const char*, uint32_t> IDENTITY[] = {
        {"description", DESCRIPTION}, {"model", MODEL},       {"serial", SERIAL},
        {"name", NAME},               {"location", LOCATION}, {"contact", CONTACT},
        {"object_id", OBJECT_ID}};
    Labels identity;
    bool any = false;
    for (const auto& item : IDENTITY) {
        // One item present is enough for the series, and the others become empty labels. With none
        // present there is no series at all.
        any = any || s.count(item.second) != 0;
        identity.emplace_back(item.first, cell(s, item.second));
    }
    if (any) w.sample(identity, "1");

    w.family("printer_uptime_seconds", "gauge", "Time since the printer's SNMP agent started.");
    Wide ticks = 0;
    if (wide_cell(s, UPTIME, ticks) && ticks >= 0) {
        char buffer[48];
        // Ticks are hundredths of a second, split in whole numbers so that a long uptime is not
        // rounded. 12305 ticks give "123.05"; without the padding to two digits they would read
        // 123.5.
        snprintf(buffer, sizeof buffer, "%llu.%02u",
                 static_cast<unsigned long long>(ticks / 100), static_cast<unsigned>(ticks % 100));
        w.sample({}, buffer);
    }

    w.family("printer_pages_total", "counter", "Pages the printer's first marker has printed.");
    if (number_cell(s, PAGES, value)) w.sample({}, value);

    state_family(w, s, DEVICE_STATUS, Names::device_status, "printer_device_status",
                 "The printer's hrDeviceStatus: 1 for the current state.");
    state_family(w, s, PRINTER_STATUS, Names::printer_status, "printer_status",
                 "The printer's hrPrinterStatus: 1 for the current state.");

    w.family("printer_error", "gauge",
             "The printer's hrPrinterDetectedErrorState: 1 for each error set, 0 for each clear.");
    auto errors = s.find(ERRORS);
    if (errors != s.end()) {
        // With every bit of two octets set, error_names yields the names of all the errors those
        // octets can report. Walking that list, not the printer's own, is what gives a clear error
        // its 0.
        const uint8_t every[] = {0xFF, 0xFF};
        const std::vector<std::string> set =
            error_names(reinterpret_cast<const uint8_t*>(errors->second.data()),
                        errors->second.size());
        for (const std::string& name : error_names(every, sizeof every)) {
            bool is_set = false;
            for (const std::string& n : set) is_set = is_set || n == name;
            w.sample({{"error", name}}, is_set ? "1" : "0");
        }
    }

    // Each row's labels are written once for the families that share them.
    std::vector<std::string> labels;
    // labels[i] belongs to r.supplies[i]. A row is added whether or not it has a level or a
    // capacity, as leaving one out would shift the labels of those after it.
    for (const Row& row : r.supplies) labels.push_back(Writer::block(supply_labels(row)));
    w.family("printer_supply_level", "gauge",
             "A marker supply's prtMarkerSuppliesLevel as the printer gives it, in its unit: -1 "
             "other, -2 unknown, -3 some remaining.");
    for (size_t i = 0; i < r.supplies.size(); ++i)
        if (number_cell(r.supplies[i].cells, SUPPLY_LEVEL, value)) w.sample_with(labels[i], value);
    w.family("printer_supply_capacity", "gauge",
             "A marker supply's prtMarkerSuppliesMaxCapacity as the printer gives it, in its "
             "unit: -1 other, -2 unknown.");
    for (size_t i = 0; i < r.supplies.size(); ++i)
        if (number_cell(r.supplies[i].cells, SUPPLY_MAX, value)) w.sample_with(labels[i], value);
    w.family("printer_supply_ratio", "gauge",
             "A marker supply's level over its capacity, from 0 to 1, where both are known.");
    for (size_t i = 0; i < r.supplies.size(); ++i) {
        const Row& row = r.supplies[i];
        Wide level = 0, max = 0;
        // A capacity of 0 or below is a code or no amount to divide by, so such a supply gets no
        // ratio.
        if (!supply_state_of(row).has_percent || !wide_cell(row.cells, SUPPLY_LEVEL, level) ||
            !wide_cell(row.cells, SUPPLY_MAX, max) || max <= 0)
            continue;
        // A level above the capacity is held at 1: 30 of 120 gives 0.25, and 130 of 120 gives 1.
        double ratio = level >= max ? 1.0 : static_cast<double>(level) / static_cast<double>(max);
        w.sample_with(labels[i], number(ratio));
    }

    // Emptied first, as the trays count from 0 again and would otherwise take the supplies'
    // labels.
    labels.clear();
    for (const Row& row : r.trays) labels.push_back(Writer::block(tray_labels(row)));
    w.family("printer_tray_level", "gauge",
             "An input tray's prtInputCurrentLevel: -2 unknown, -3 some remaining.");
    for (size_t i = 0; i < r.trays.size(); ++i)
        if (number_cell(r.trays[i].cells, TRAY_LEVEL, value)) w.sample_with(labels[i], value);
    w.family("printer_tray_capacity", "gauge",
             "An input tray's prtInputMaxCapacity: -1 other, -2 unknown.");
    for (size_t i = 0; i < r.trays.size(); ++i)
        if (number_cell(r.trays[i].cells, TRAY_MAX, value)) w.sample_with(labels[i], value);

    w.family("printer_alert", "gauge", "An active entry of the printer's alert table.");
    for (const Row& row : r.alerts)
        w.sample({{"index", row.index},
                  {"severity", enumeration_cell(row.cells, ALERT_SEVERITY, Names::alert_severity)},
                  {"description", cell(row.cells, ALERT_DESCRIPTION)}},
                 "1");

    w.family("printer_severity", "gauge",
             "The printer's state judged against the thresholds: 0 ok, 1 warning, 2 critical, 3 "
             "unknown.");
    // The number published is the enumerator's own, so the enumeration's values must stay in step
    // with the help text above.
    w.sample({}, std::to_string(static_cast<int32_t>(judgement.severity)));

    w.family("printer_probe_duration_seconds", "gauge", "How long the probe took.");
    w.sample({}, number(seconds));
    // text() returns a reference, from which a plain return would copy the whole exposition; the
    // Writer is not used again.
    return std::move(w.text());
}

// Takes no lock: calls from several threads on the same stats must be kept apart by the caller.
void observe_duration(ExporterStats& stats, double seconds) {
    // Fresh stats have an empty vector, which gets its slots here, one for each bound and one for
    // what lies above the last.
    if (stats.duration_counts.size() != DURATION_BOUND_COUNT + 1)
        stats.duration_counts.assign(DURATION_BOUND_COUNT + 1, 0);
    // A duration equal to a bound belongs to it, as the format's "le" means: 0.025 lands in slot
    // 2, 0.03 in slot 3 (bound 0.05), and 75 in the last slot.
    size_t i = 0;
    while (i < DURATION_BOUND_COUNT && seconds > DURATION_BOUNDS[i]) ++i;
    ++stats.duration_counts[i];
    stats.duration_sum += seconds;
}

std::string exporter_exposition(const ExporterStats& st) {
    Writer w;
    w.family("printer_exporter_probes_total", "counter",
             "Probes answered, by their target's outcome.");
    const std::pair<const char*, uint64_t> outcomes[] = {{"ok", st.ok},
                                                         {"no-response", st.no_response},
                                                         {"auth-failed", st.auth_failed},
                                                         {"error", st.error}};
    // Outcomes that have not happened yet are written as 0, so their counters exist before the
    // first event.
    for (const auto& o : outcomes) w.sample({{"result", o.first}}, std::to_string(o.second));
    w.family("printer_exporter_probe_failures_total", "counter",
             "Probes whose target was not read whole: no response, failed authentication or "
             "another error.");
    w.sample({}, std::to_string(st.no_response + st.auth_failed + st.error));
    w.family("printer_exporter_probes_refused_total", "counter",
             "Probes refused before anything was sent: a target not allowed, a bad request, too "
             "many probes at once.");
    const std::pair<const char*, uint64_t> refusals[] = {
        {"forbidden", st.forbidden}, {"bad-request", st.bad_request}, {"busy", st.busy}};
    for (const auto& o : refusals) w.sample({{"reason", o.first}}, std::to_string(o.second));
    w.family("printer_exporter_probes_in_flight", "gauge", "Probes running now.");
    w.sample({}, std::to_string(st.in_flight));

    w.family("printer_exporter_probe_duration_seconds", "histogram",
             "How long answered probes took.");
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= DURATION_BOUND_COUNT; ++i) {
        // The stored counts are per slot, while the format wants each bucket to include those
        // below it: counts of 2, 1, 0 are written as 2, 3, 3. Before the first observation the
        // vector is empty, and the check lets every bucket be written as 0.
        if (i < st.duration_counts.size()) cumulative += st.duration_counts[i];
        w.sample({{"le", i < DURATION_BOUND_COUNT ? number(DURATION_BOUNDS[i]) : "+Inf"}},
                 std::to_string(cumulative), "_bucket");
    }
    w.sample({}, number(st.duration_sum), "_sum");
    // After the loop the running total is the +Inf bucket's value, which the format requires
    // _count to equal.
    w.sample({}, std::to_string(cumulative), "_count");

    w.family("process_cpu_seconds_total", "counter", "User and system CPU time spent.");
    w.sample({}, number(st.cpu_seconds));
    w.family("process_resident_memory_bytes", "gauge", "Resident memory size.");
    w.sample({}, number(st.resident_bytes));
    w.family("process_start_time_seconds", "gauge", "Start time of the process since the epoch.");
    w.sample({}, number(st.start_time));
    return std::move(w.text());
}

}  // namespace oxd_module
