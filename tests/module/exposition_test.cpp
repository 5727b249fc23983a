// The exporter's text exposition: label values escaped by the format's rules, a probe's families
// at their edges, and the exporter's own histogram.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exposition.h"

namespace {

using oxd_module::CODE_OK;
using oxd_module::ExporterStats;
using oxd_module::Judgement;
using oxd_module::label_value;
using oxd_module::probe_exposition;
using oxd_module::Report;
using oxd_module::Row;
using oxd_module::Severity;
using oxd_module::severity_name;

// Splits at each newline. A newline at the very end adds no empty last line, so text that ends
// with one yields just its real lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The series of `family` (its HELP and TYPE lines left out), in order.
std::vector<std::string> series(const std::string& text, const std::string& family) {
    // A bare prefix match would not do, since one family's name can begin another's. The character
    // after the name must be a brace or a space, so asking for
    // printer_exporter_probe_duration_seconds would not bring in its _bucket, _sum or _count
    // lines. HELP and TYPE lines drop out because they begin with a number sign.
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text))
        if (line.compare(0, family.size(), family) == 0 &&
            (line.size() > family.size() &&
             (line[family.size()] == '{' || line[family.size()] == ' ')))
            out.push_back(line);
    return out;
}

TEST(exposition_labels, device_bytes_become_the_formats_escapes) {
    // Two steps show in the expected values. A control byte first becomes the four characters
    // \x01, then the format's rule doubles the backslash, giving five characters. Text that is not
    // UTF-8 is taken byte by byte, so 0xE9 turns into the pair C3 A9, while the valid pair C2 85
    // is one character and gives a single \x85. The case with a NUL states its length of 3,
    // because a plain literal would end at the NUL.
    const struct {
        std::string bytes, value;
    } cases[] = {
        {"Black Toner", "Black Toner"},
        {" ~", " ~"},            // the ends of printable ASCII pass as they are
        {"a\"b", "a\\\"b"},      // a double quote
        {"a\\b", "a\\\\b"},      // a backslash
        {"ends\\", "ends\\\\"},  // a backslash last
        {"a\nb", "a\\nb"},       // a newline has the format's own escape
        {"\x01", "\\\\x01"},     // another control character: \xNN, its \ escaped
        {"\x1f", "\\\\x1f"},     // the last below space
        {"\x7f", "\\\\x7f"},     // DEL
        {std::string("a\0b", 3), "a\\\\x00b"},
        {"\\x0a", "\\\\x0a"},                // the device's own text \x0a is not a newline
        {"\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},  // not UTF-8: Latin-1
        {"\xc3\xa9", "\xc3\xa9"},            // UTF-8 as it is
        {"\xc2\x85", "\\\\x85"},             // a C1 control character
    };
    // The raw bytes are streamed so that a failure tells which row of the table it came from.
    for (const auto& c : cases) EXPECT_EQ(label_value(c.bytes), c.value) << c.bytes;
}

// The fixture of several tests below. It is returned by value, so a test can change its own copy,
// as the status and uptime tests do, without touching the others.
Report sample_report() {
    Report r;
    // A Report starts as CODE_ERROR, so a target that was read whole has to be marked as such
    // explicitly.
    r.code = CODE_OK;
    r.scalars[1] = "Office Laser";
    r.scalars[6] = "12345";  // sysUpTime in hundredths
    r.scalars[9] = "4711";
    r.scalars[10] = "2";                         // running
    // Bits are numbered from the high end of the first octet: 0x08 is 0000 1000, which sets bit 4,
    // and 0x02 in the second octet sets its bit 6, which is 8 + 6 = 14 overall.
    r.scalars[12] = std::string("\x08\x02", 2);  // doorOpen (bit 4), overduePreventMaint (14)
    // The one supply here whose level and capacity are both real amounts: 50 of 200 gives the
    // ratio 0.25 expected below.
    r.supplies.push_back(
        Row{"1.1", {{101, "Black"}, {102, "3"}, {103, "19"}, {104, "200"}, {105, "50"}}});
    // Property 103 is left out on purpose, to show that a missing unit becomes an empty label.
    // Capacity -2 and level -3 are codes, not amounts, so this row can have no ratio.
    r.supplies.push_back(Row{"1.2", {{101, "Waste"}, {102, "4"}, {104, "-2"}, {105, "-3"}}});
    r.trays.push_back(Row{"1.1", {{201, "Tray 1"}, {202, "250"}, {203, "-3"}}});
    r.alerts.push_back(Row{"1.4", {{301, "3"}, {302, "Jam"}}});
    return r;
}

// Walks the whole text once for its structure, then compares single families with exact series.
TEST(exposition_probe, every_family_has_its_help_and_type_and_its_series) {
    Judgement j;
    // Set by hand and not worked out from the report, so the printer_severity value checked below
    // can come only from the judgement passed in.
    j.severity = oxd_module::Severity::critical;
    const std::string text = probe_exposition(sample_report(), j, 0.25);
    // The family named by the latest HELP line. The lines that follow are checked against it,
    // which enforces the order HELP, TYPE, series.
    std::string family;
    for (const std::string& line : lines_of(text)) {
        if (line.compare(0, 7, "# HELP ") == 0) {
            // The prefix "# HELP " is 7 characters long, so the name runs from position 7 to the
            // next space and the help text starts one past that space.
            size_t space = line.find(' ', 7);
            ASSERT_NE(space, std::string::npos) << line;
            family = line.substr(7, space - 7);
            EXPECT_GT(line.size(), space + 1) << "an empty HELP: " << line;
        } else if (line.compare(0, 7, "# TYPE ") == 0) {
            // The comparison takes in the space after the name, so a TYPE line for a longer name
            // that merely begins with this one fails.
            EXPECT_EQ(line.compare(7, family.size() + 1, family + " "), 0) << line;
        } else {
            EXPECT_EQ(line.compare(0, family.size(), family), 0) << line;
        }
    }
    EXPECT_EQ(series(text, "printer_up"), std::vector<std::string>{"printer_up 1"});
    // The agent's 12345 hundredths of a second come out as 123.45 seconds.
    EXPECT_EQ(series(text, "printer_uptime_seconds"),
              std::vector<std::string>{"printer_uptime_seconds 123.45"});
    EXPECT_EQ(series(text, "printer_pages_total"),
              std::vector<std::string>{"printer_pages_total 4711"});
    // A negative level is passed on as its code: the waste row shows -3 and is not dropped. Its
    // unit label stays in place, empty, so both series carry the same set of labels.
    EXPECT_EQ(series(text, "printer_supply_level"),
              (std::vector<std::string>{
                  "printer_supply_level{index=\"1.1\",description=\"Black\",type=\"toner\","
                  "unit=\"percent\"} 50",
                  "printer_supply_level{index=\"1.2\",description=\"Waste\",type=\"wasteToner\","
                  "unit=\"\"} -3"}));
    // Two, because the capacity of -2 is also exported as it is.
    EXPECT_EQ(series(text, "printer_supply_capacity").size(), 2u);
    // Only where the percentage is known.
    EXPECT_EQ(series(text, "printer_supply_ratio"),
              std::vector<std::string>{"printer_supply_ratio{index=\"1.1\",description=\"Black\","
                                       "type=\"toner\",unit=\"percent\"} 0.25"});
    EXPECT_EQ(series(text, "printer_tray_level"),
              std::vector<std::string>{"printer_tray_level{index=\"1.1\",name=\"Tray 1\"} -3"});
    EXPECT_EQ(series(text, "printer_tray_capacity"),
              std::vector<std::string>{"printer_tray_capacity{index=\"1.1\",name=\"Tray 1\"} 250"});
    EXPECT_EQ(series(text, "printer_alert"),
              std::vector<std::string>{
                  "printer_alert{index=\"1.4\",severity=\"critical\",description=\"Jam\"} 1"});
    // Critical is written as the number 2, the severity's own code.
    EXPECT_EQ(series(text, "printer_severity"), std::vector<std::string>{"printer_severity 2"});
    EXPECT_EQ(series(text, "printer_probe_duration_seconds"),
              std::vector<std::string>{"printer_probe_duration_seconds 0.25"});
}

// A supply's ratio runs from 0 to 1 for any capacity from 1 up, a level above its capacity
// counting as full; a capacity of 0 gives none.
TEST(exposition_probe, a_supply_ratio_runs_from_0_to_1_for_any_capacity) {
    Report r;
    r.code = CODE_OK;
    // The smallest usable capacity, and full: 1 / 1 gives 1.
    r.supplies.push_back(Row{"1.1", {{104, "1"}, {105, "1"}}});
    r.supplies.push_back(Row{"1.2", {{104, "1"}, {105, "0"}}});
    // 300 / 200 would be 1.5, which is held to 1.
    r.supplies.push_back(Row{"1.3", {{104, "200"}, {105, "300"}}});
    // No ratio can be formed over a capacity of 0, so row 1.4 is absent from the expected list,
    // which ends at 1.3.
    r.supplies.push_back(Row{"1.4", {{104, "0"}, {105, "0"}}});
    // The shared tail of each expected series. These rows have no description, type or unit cells,
    // and the labels are still written, with empty values.
    const std::string none = "description=\"\",type=\"\",unit=\"\"}";
    EXPECT_EQ(series(probe_exposition(r, Judgement(), 0), "printer_supply_ratio"),
              (std::vector<std::string>{"printer_supply_ratio{index=\"1.1\"," + none + " 1",
                                        "printer_supply_ratio{index=\"1.2\"," + none + " 0",
                                        "printer_supply_ratio{index=\"1.3\"," + none + " 1"}));
}

// The text of `family`'s HELP line.
std::string help_of(const std::string& text, const std::string& family) {
    // The space at the end makes the whole name match, so a family whose name only begins with
    // this one is passed over.
    const std::string head = "# HELP " + family + " ";
    for (const std::string& line : lines_of(text))
        if (line.compare(0, head.size(), head) == 0) return line.substr(head.size());
    // When there is no such line the result is empty. A search for a legend in it then finds
    // nothing, and the calling test fails with a readable message.
    return std::string();
}

// A dashboard reads a coded value by its family's HELP: each code the family can carry is named.
TEST(exposition_probe, the_help_of_a_family_with_codes_names_each_of_them) {
    const std::string text = probe_exposition(sample_report(), Judgement(), 0.25);
    // Each pair is a family and a piece its HELP must contain. Searching for a piece leaves the
    // rest of the wording free to change.
    const std::pair<const char*, const char*> legends[] = {
        {"printer_supply_level", "-1 other, -2 unknown, -3 some remaining."},
        {"printer_supply_capacity", "-1 other, -2 unknown."},
        {"printer_tray_level", "-2 unknown, -3 some remaining."},
        {"printer_tray_capacity", "-1 other, -2 unknown."},
        {"printer_up", "answered the probe (1) or not (0)."}};
    for (const auto& legend : legends)
        EXPECT_NE(help_of(text, legend.first).find(legend.second), std::string::npos)
            << legend.first << ": " << help_of(text, legend.first);
    const std::string severity = help_of(text, "printer_severity");
    for (Severity s : {Severity::ok, Severity::warning, Severity::critical, Severity::unknown}) {
        // Builds the number, a space and the name from the enum and severity_name, so a renumbered
        // or renamed severity fails here until the HELP text follows.
        std::string code = std::to_string(static_cast<int32_t>(s)) + " " + severity_name(s);
        EXPECT_NE(severity.find(code), std::string::npos) << code << " in " << severity;
    }
    // Counters that are all new are enough, since only the HELP lines are read from this text.
    const std::string own = oxd_module::exporter_exposition(ExporterStats());
    const std::string failures = help_of(own, "printer_exporter_probe_failures_total");
    EXPECT_NE(failures.find("no response, failed authentication or another error."),
              std::string::npos)
        << failures;
    // Each reason a probe is refused for, as its label names it.
    const std::string refusals = help_of(own, "printer_exporter_probes_refused_total");
    EXPECT_NE(refusals.find("a target not allowed, a bad request, too many probes at once."),
              std::string::npos)
        << refusals;
}

TEST(exposition_probe, states_have_one_series_each_and_an_unnamed_one_its_number) {
    Report r = sample_report();
    // The two statuses are numbered apart: 4 selects the fourth printer state, printing, while the
    // fixture's device status of 2 selects the second device state, running. All the named states
    // are written, with 1 for the current one and 0 for the rest.
    r.scalars[11] = "4";  // hrPrinterStatus printing, beside hrDeviceStatus running
    const std::string running = probe_exposition(r, Judgement(), 0);
    EXPECT_EQ(series(running, "printer_status"),
              (std::vector<std::string>{
                  "printer_status{status=\"other\"} 0", "printer_status{status=\"unknown\"} 0",
                  "printer_status{status=\"idle\"} 0", "printer_status{status=\"printing\"} 1",
                  "printer_status{status=\"warmup\"} 0"}));
    EXPECT_EQ(series(running, "printer_device_status"),
              (std::vector<std::string>{"printer_device_status{status=\"unknown\"} 0",
                                        "printer_device_status{status=\"running\"} 1",
                                        "printer_device_status{status=\"warning\"} 0",
                                        "printer_device_status{status=\"testing\"} 0",
                                        "printer_device_status{status=\"down\"} 0"}));
    // No state has the name for 9. The five named series stay, all at 0, and a sixth is added with
    // the number itself as its label, so the value is not lost.
    r.scalars[10] = "9";
    const std::string unnamed = probe_exposition(r, Judgement(), 0);
    std::vector<std::string> states = series(unnamed, "printer_device_status");
    // An assertion that ends the test, because the lines after it index up to states[5].
    ASSERT_EQ(states.size(), 6u);
    EXPECT_EQ(states[1], "printer_device_status{status=\"running\"} 0");
    EXPECT_EQ(states[5], "printer_device_status{status=\"9\"} 1");
    // With no status cell at all the family has no series, which a reader can tell apart from a
    // row of zeros.
    Report none;
    none.code = CODE_OK;
    EXPECT_TRUE(series(probe_exposition(none, Judgement(), 0), "printer_device_status").empty());
}

TEST(exposition_probe, every_error_bit_has_a_series_set_or_clear) {
    const std::string text = probe_exposition(sample_report(), Judgement(), 0);
    const std::vector<std::string> errors = series(text, "printer_error");
    // Stops the test on a wrong count, before front() and back() are used on what may be an empty
    // vector.
    ASSERT_EQ(errors.size(), 15u) << text;  // bits 0 to 14 have names
    EXPECT_EQ(errors.front(), "printer_error{error=\"lowPaper\"} 0");
    EXPECT_EQ(errors.back(), "printer_error{error=\"overduePreventMaint\"} 1");
    int set = 0;
    // Each series ends in its value, so the last character tells whether the bit is set. The
    // fixture's two octets set one bit each, hence 2.
    for (const std::string& e : errors) set += e.back() == '1';
    EXPECT_EQ(set, 2);
    // The newline is part of the text searched for, so the value must be exactly 1 and not just
    // begin with it.
    EXPECT_NE(text.find("printer_error{error=\"doorOpen\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("printer_error{error=\"serviceRequested\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("printer_error{error=\"overduePreventMaint\"} 1\n"), std::string::npos);
}

TEST(exposition_probe, uptime_starts_at_zero_and_a_negative_one_has_no_series) {
    // The cases cover the first tick, the largest unsigned 32-bit count, a negative number and
    // text that is no number. The largest one, 4294967295, must keep both decimals as 42949672.95;
    // rounding to a few significant digits would lose them. An empty list means the family has no
    // series.
    const struct {
        const char* ticks;
        std::vector<std::string> expected;
    } cases[] = {{"0", {"printer_uptime_seconds 0.00"}},
                 {"1", {"printer_uptime_seconds 0.01"}},
                 {"4294967295", {"printer_uptime_seconds 42949672.95"}},
                 {"-1", {}},
                 {"x", {}}};
    for (const auto& c : cases) {
        // Built anew for each case, with only the uptime cell replaced.
        Report r = sample_report();
        r.scalars[6] = c.ticks;
        EXPECT_EQ(series(probe_exposition(r, Judgement(), 0), "printer_uptime_seconds"), c.expected)
            << c.ticks;
    }
}

TEST(exposition_probe, a_silent_target_is_down_with_no_other_series) {
    Report r;
    r.code = oxd_module::CODE_NO_RESPONSE;
    const std::string text = probe_exposition(r, Judgement(), 1.5);
    for (const std::string& line : lines_of(text)) {
        // HELP and TYPE lines carry no values, so they are not held against a silent target.
        if (line[0] == '#') continue;
        // Whole lines are compared, so both the family and its value are fixed: down, severity 3
        // (unknown) and the duration that was passed in.
        EXPECT_TRUE(line == "printer_up 0" || line == "printer_severity 3" ||
                    line == "printer_probe_duration_seconds 1.5")
            << line;
    }
}

TEST(exposition_exporter, the_duration_histogram_counts_each_probe_at_its_bound) {
    ExporterStats st;  // as new: no counts yet
    const std::string empty = oxd_module::exporter_exposition(st);
    for (const std::string& b : series(empty, "printer_exporter_probe_duration_seconds_bucket"))
        EXPECT_EQ(b.back(), '0') << b;
    // Chosen around the bounds. 0.005 lies exactly on the first bound and counts there, 0.0051
    // falls to the next bucket, 0.3 goes under 0.5, 60 lies on the last finite bound, and 61 is
    // counted by +Inf alone.
    for (double seconds : {0.005, 0.0051, 0.3, 60.0, 61.0})
        oxd_module::observe_duration(st, seconds);
    const std::string text = oxd_module::exporter_exposition(st);
    // Kept as text because the label is compared character by character: 1 must not appear as 1.0.
    const char* const names[] = {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5",
                                 "1",     "2.5",  "5",     "10",   "30",  "60",   "+Inf"};
    // Each bucket includes those before it: 1 at 0.005, 2 from 0.01 to 0.25, 3 from 0.5 to 30, 4
    // at 60 and 5 at +Inf.
    const int cumulative[] = {1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 5};
    std::vector<std::string> expected;
    for (size_t i = 0; i < 14; ++i)
        expected.push_back(std::string("printer_exporter_probe_duration_seconds_bucket{le=\"") +
                           names[i] + "\"} " + std::to_string(cumulative[i]));
    EXPECT_EQ(series(text, "printer_exporter_probe_duration_seconds_bucket"), expected);
    // The count equals the +Inf bucket, as the histogram format requires.
    EXPECT_EQ(series(text, "printer_exporter_probe_duration_seconds_count"),
              std::vector<std::string>{"printer_exporter_probe_duration_seconds_count 5"});
    // 0.005 + 0.0051 + 0.3 + 60 + 61 = 121.3101. That takes seven significant digits, so printing
    // with a stream's default of six would fail here.
    EXPECT_EQ(series(text, "printer_exporter_probe_duration_seconds_sum"),
              std::vector<std::string>{"printer_exporter_probe_duration_seconds_sum 121.3101"});
}

TEST(exposition_exporter, outcomes_and_refusals_are_counted_by_name) {
    ExporterStats st;
    // The outcome counters differ from one another, as do the refusal counters, so two swapped
    // labels within a family would show up.
    st.ok = 7;
    st.no_response = 2;
    st.auth_failed = 1;
    st.error = 3;
    st.forbidden = 4;
    st.bad_request = 5;
    st.busy = 6;
    st.in_flight = 8;
    st.cpu_seconds = 1.25;
    st.resident_bytes = 4096000;
    st.start_time = 1798200000;
    const std::string text = oxd_module::exporter_exposition(st);
    EXPECT_EQ(series(text, "printer_exporter_probes_total"),
              (std::vector<std::string>{"printer_exporter_probes_total{result=\"ok\"} 7",
                                        "printer_exporter_probes_total{result=\"no-response\"} 2",
                                        "printer_exporter_probes_total{result=\"auth-failed\"} 1",
                                        "printer_exporter_probes_total{result=\"error\"} 3"}));
    // The sum of the outcomes other than ok: 2 + 1 + 3 = 6. Refused probes are not part of it.
    EXPECT_EQ(series(text, "printer_exporter_probe_failures_total"),
              std::vector<std::string>{"printer_exporter_probe_failures_total 6"});
    // Refusals have a family of their own and do not appear among the results of
    // printer_exporter_probes_total.
    EXPECT_EQ(
        series(text, "printer_exporter_probes_refused_total"),
        (std::vector<std::string>{"printer_exporter_probes_refused_total{reason=\"forbidden\"} 4",
                                  "printer_exporter_probes_refused_total{reason=\"bad-request\"} 5",
                                  "printer_exporter_probes_refused_total{reason=\"busy\"} 6"}));
    EXPECT_EQ(series(text, "printer_exporter_probes_in_flight"),
              std::vector<std::string>{"printer_exporter_probes_in_flight 8"});
    EXPECT_EQ(series(text, "process_cpu_seconds_total"),
              std::vector<std::string>{"process_cpu_seconds_total 1.25"});
    // Written out in full as an integer, unlike the start time below, which is expected in
    // exponent form.
    EXPECT_EQ(series(text, "process_resident_memory_bytes"),
              std::vector<std::string>{"process_resident_memory_bytes 4096000"});
    // 1.7982e+09 is exactly 1798200000, so the short form loses nothing for this value.
    EXPECT_EQ(series(text, "process_start_time_seconds"),
              std::vector<std::string>{"process_start_time_seconds 1.7982e+09"});
}

}  // namespace
