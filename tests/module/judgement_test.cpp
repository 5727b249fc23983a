// The judgement's rules on canned reports: each threshold's edge, each error bit's class, the
// device statuses and alert severities, and a target's severity and problems.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "judgement.h"
#include "output.h"

namespace {

using oxd_module::CODE_OK;
using oxd_module::judge;
using oxd_module::Judgement;
using oxd_module::Report;
using oxd_module::Row;
using oxd_module::Severity;
using oxd_module::Thresholds;

// A supply row: level and maximum as the decoder writes them, nullptr for a column not there.
Row supply(const char* level, const char* max, const char* description = "Toner",
           const char* type = "21", const char* index = "1.1") {
    // A column passed as nullptr leaves its key out of the cells altogether, while an empty string
    // is stored as a present but empty cell. The tests rely on that difference, since a missing
    // level, type or description is a case of its own.
    Row row{index, {}};
    if (level != nullptr) row.cells[105] = level;
    if (max != nullptr) row.cells[104] = max;
    if (description != nullptr) row.cells[101] = description;
    if (type != nullptr) row.cells[102] = type;
    return row;
}

// A successful report that holds nothing yet. Judged as it stands it comes out unknown, not ok, so
// a test that expects another severity has to add a status, error bits, a supply or an alert.
Report ok_report() {
    Report r;
    r.code = CODE_OK;
    return r;
}

// Level and maximum are kept as text, so a row can also hold what a number could not: a missing
// column or a value such as "x".
struct SupplyCase {
    const char* name;
    const char* level;
    const char* max;
    int warning, critical;
    Severity expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the case type.
void PrintTo(const SupplyCase& c, std::ostream* out) {  // by name, not as bytes with padding
    *out << c.name;
}

// The fixture shares its name with the function under test. Inside the test body the bare name
// means this class, which is why the call there is qualified with oxd_module.
class supply_severity : public testing::TestWithParam<SupplyCase> {};

// Each case is judged twice, once by the supply function directly and once as the only supply of a
// report, so the per-supply rule and its effect on the whole target are held to the same answer.
TEST_P(supply_severity, follows_percent_else_level) {
    const SupplyCase& c = GetParam();
    Thresholds t;
    t.warning = c.warning;
    t.critical = c.critical;
    EXPECT_EQ(oxd_module::supply_severity(supply(c.level, c.max), t), c.expected);
    Report r = ok_report();
    r.supplies.push_back(supply(c.level, c.max));
    Judgement j = judge(r, t);
    // ASSERT ends the test here on a wrong size, so that the element access below cannot read past
    // an empty vector.
    ASSERT_EQ(j.supplies.size(), 1u);
    EXPECT_EQ(j.supplies[0], c.expected);
    // A supply's unknown is not the target's: with nothing else to judge the target is unknown.
    EXPECT_EQ(j.severity, c.expected);
    // Only warning and critical supplies produce a problem. An ok or unknown one adds none,
    // although an unknown one still shows in the supplies list.
    EXPECT_EQ(j.problems.size(),
              c.expected == Severity::warning || c.expected == Severity::critical ? 1u : 0u);
}

// With a positive maximum the percent is level * 100 / maximum rounded down, and both thresholds
// are inclusive with critical tested first: 59 of 1000 is 5.9%, becomes 5 and meets a critical of
// 5. Without a usable maximum only level 0 is critical and a positive level is ok, so 7 of 0 is
// never divided. Of the negative levels, -3 means some remains and is ok, while -1 and -2 are
// unknown.
const SupplyCase SUPPLY_CASES[] = {
    {"at_critical_is_critical", "5", "100", 20, 5, Severity::critical},
    {"just_above_critical_is_warning", "6", "100", 20, 5, Severity::warning},
    {"a_fraction_above_critical_rounds_down_to_it", "59", "1000", 20, 5, Severity::critical},
    {"at_warning_is_warning", "20", "100", 20, 5, Severity::warning},
    {"just_above_warning_is_ok", "21", "100", 20, 5, Severity::ok},
    {"full_is_ok", "100", "100", 20, 5, Severity::ok},
    {"zero_percent_is_critical", "0", "8000", 20, 5, Severity::critical},
    {"zero_critical_takes_only_zero", "0", "100", 10, 0, Severity::critical},
    {"zero_critical_one_percent_warns", "1", "100", 10, 0, Severity::warning},
    {"zero_thresholds_one_percent_is_ok", "1", "100", 0, 0, Severity::ok},
    {"equal_thresholds_at_them_is_critical", "20", "100", 20, 20, Severity::critical},
    {"equal_thresholds_above_them_is_ok", "21", "100", 20, 20, Severity::ok},
    {"hundred_percent_thresholds_take_full", "100", "100", 100, 100, Severity::critical},
    {"hundred_warning_warns_on_full", "100", "100", 100, 5, Severity::warning},
    {"level_zero_without_maximum_is_critical", "0", "-2", 20, 5, Severity::critical},
    {"level_zero_of_maximum_zero_is_critical", "0", "0", 20, 5, Severity::critical},
    {"a_level_without_maximum_is_ok", "7", "0", 20, 5, Severity::ok},
    {"a_level_of_one_of_an_unknown_maximum_is_ok", "1", "-2", 20, 5, Severity::ok},
    {"some_remaining_is_ok", "-3", "8000", 20, 5, Severity::ok},
    {"level_unknown_is_unknown", "-2", "100", 20, 5, Severity::unknown},
    {"level_other_is_unknown", "-1", "100", 20, 5, Severity::unknown},
    {"no_level_is_unknown", nullptr, "100", 20, 5, Severity::unknown},
    {"no_maximum_no_level_is_unknown", nullptr, nullptr, 20, 5, Severity::unknown},
    {"a_level_not_a_number_is_unknown", "x", "100", 20, 5, Severity::unknown},
};
// The case name becomes part of the test name, so it must be unique in its table and made of
// letters, digits and underscores only; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(judgement, supply_severity, testing::ValuesIn(SUPPLY_CASES),
                         [](const testing::TestParamInfo<SupplyCase>& i) {
                             return std::string(i.param.name);
                         });

// The bit number counts from the most significant bit of the first byte, and the name is both the
// test's name and the tail of the expected problem text.
struct ErrorCase {
    int bit;
    const char* name;
    Severity expected;
};
void PrintTo(const ErrorCase& c, std::ostream* out) {  // by name, not as bytes with padding
    *out << c.name;
}

class error_bit : public testing::TestWithParam<ErrorCase> {};

TEST_P(error_bit, has_its_class) {
    const ErrorCase& c = GetParam();
    Report r = ok_report();
    // Two zero bytes are enough for bits 0 to 15. The fill constructor is needed because a literal
    // of NUL bytes would end at its first one.
    std::string bits(2, '\0');
    // Bit 0 is 0x80 of the first byte. Bit 9 falls in byte 9 / 8 = 1 with mask 0x80 >> 1 = 0x40.
    // The shift is done unsigned and cast afterwards, as 0x80 does not fit a signed char.
    bits[c.bit / 8] = static_cast<char>(0x80u >> (c.bit % 8));
    r.scalars[12] = bits;
    Judgement j = judge(r, Thresholds());
    EXPECT_EQ(j.severity, c.expected);
    // Exactly one problem also proves that no neighbouring bit was read as set, which a wrong bit
    // order or an index off by one would show.
    ASSERT_EQ(j.problems.size(), 1u);
    EXPECT_EQ(j.problems[0].severity, c.expected);
    EXPECT_EQ(j.problems[0].text, std::string("printer error: ") + c.name);
}

const ErrorCase ERROR_CASES[] = {
    {0, "lowPaper", Severity::warning},
    {1, "noPaper", Severity::critical},
    {2, "lowToner", Severity::warning},
    {3, "noToner", Severity::critical},
    {4, "doorOpen", Severity::critical},
    {5, "jammed", Severity::critical},
    {6, "offline", Severity::critical},
    {7, "serviceRequested", Severity::warning},
    {8, "inputTrayMissing", Severity::critical},
    {9, "outputTrayMissing", Severity::critical},
    {10, "markerSupplyMissing", Severity::critical},
    {11, "outputNearFull", Severity::warning},
    {12, "outputFull", Severity::critical},
    {13, "inputTrayEmpty", Severity::warning},
    {14, "overduePreventMaint", Severity::warning},
};
INSTANTIATE_TEST_SUITE_P(judgement, error_bit, testing::ValuesIn(ERROR_CASES),
                         [](const testing::TestParamInfo<ErrorCase>& i) {
                             return std::string(i.param.name);
                         });

// A row normally fills just one of the two inputs, so the resulting severity can be traced to that
// input alone. The last row of the table fills neither.
struct ScalarCase {
    const char* name;
    const char* device_status;   // hrDeviceStatus, or nullptr
    const char* alert_severity;  // one alert's prtAlertSeverityLevel, or nullptr for no alert
    Severity expected;
    const char* problem;  // the one problem's text, or nullptr for none
};
void PrintTo(const ScalarCase& c, std::ostream* out) {  // by name, not as bytes with padding
    *out << c.name;
}

class status_and_alert : public testing::TestWithParam<ScalarCase> {};

TEST_P(status_and_alert, has_its_class) {
    const ScalarCase& c = GetParam();
    Report r = ok_report();
    if (c.device_status != nullptr) r.scalars[10] = c.device_status;
    // An alert is a row like a supply, with its severity in cell 301 and its description in 302.
    // As the description is there, the row's index does not appear in the expected text.
    if (c.alert_severity != nullptr)
        r.alerts.push_back(Row{"1.7", {{301, c.alert_severity}, {302, "Paper out"}}});
    Judgement j = judge(r, Thresholds());
    EXPECT_EQ(j.severity, c.expected);
    if (c.problem == nullptr) {
        EXPECT_TRUE(j.problems.empty());
    } else {
        ASSERT_EQ(j.problems.size(), 1u);
        // With a single source of trouble, the problem and the target must carry the same
        // severity.
        EXPECT_EQ(j.problems[0].severity, c.expected);
        EXPECT_EQ(j.problems[0].text, c.problem);
    }
}

// Two kinds of silence are kept apart. Status 1 counts as nothing to judge and leaves the target
// unknown, while a number without a meaning here, such as status 9 or alert severity 2, counts as
// seen and gives ok. Alert severity 5 is reported in the same words as 4.
const ScalarCase SCALAR_CASES[] = {
    {"status_unknown_says_nothing", "1", nullptr, Severity::unknown, nullptr},
    {"status_running_is_ok", "2", nullptr, Severity::ok, nullptr},
    {"status_warning_warns", "3", nullptr, Severity::warning, "device status: warning"},
    {"status_testing_warns", "4", nullptr, Severity::warning, "device status: testing"},
    {"status_down_is_critical", "5", nullptr, Severity::critical, "device status: down"},
    {"status_unnamed_is_ok", "9", nullptr, Severity::ok, nullptr},
    {"alert_other_is_ok", nullptr, "1", Severity::ok, nullptr},
    {"alert_critical_is_critical", nullptr, "3", Severity::critical, "alert critical: Paper out"},
    {"alert_warning_warns", nullptr, "4", Severity::warning, "alert warning: Paper out"},
    {"alert_binary_change_warns", nullptr, "5", Severity::warning, "alert warning: Paper out"},
    {"alert_unnamed_is_ok", nullptr, "2", Severity::ok, nullptr},
    {"nothing_to_judge_is_unknown", nullptr, nullptr, Severity::unknown, nullptr},
};
INSTANTIATE_TEST_SUITE_P(judgement, status_and_alert, testing::ValuesIn(SCALAR_CASES),
                         [](const testing::TestParamInfo<ScalarCase>& i) {
                             return std::string(i.param.name);
                         });

class failed_target : public testing::TestWithParam<int32_t> {};

TEST_P(failed_target, is_unknown_without_problems) {
    Report r;
    r.code = GetParam();
    // This status and the empty supply below would each be critical in a successful report. The
    // expected unknown therefore shows that the report's code overrides whatever data came with
    // it.
    r.scalars[10] = "5";
    r.supplies.push_back(supply("0", "100"));
    Judgement j = judge(r, Thresholds());
    EXPECT_EQ(j.severity, Severity::unknown);
    EXPECT_TRUE(j.problems.empty());
}

INSTANTIATE_TEST_SUITE_P(judgement, failed_target,
                         testing::Values(oxd_module::CODE_UNUSABLE, oxd_module::CODE_NO_RESPONSE,
                                         oxd_module::CODE_AUTH_FAILED, oxd_module::CODE_ERROR,
                                         oxd_module::CODE_INTERRUPTED));

// The inputs are added in a different order from the expected problems, and the default thresholds
// put 15% in warning and 3% in critical.
TEST(judgement_target, worst_counts_critical_first_each_class_in_order) {
    Report r = ok_report();
    r.scalars[10] = "3";                                                // warning
    // The length is given because the second byte is NUL and would otherwise be cut off. 0x20 is
    // 0010 0000 in binary, which is bit 2 counted from the top.
    r.scalars[12] = std::string("\x20\x00", 2);                         // lowToner: warning
    r.supplies.push_back(supply("15", "100", "Black", "21", "1.1"));    // warning
    r.supplies.push_back(supply("-2", "100", "Cyan", "21", "1.2"));     // unknown, not counted
    r.supplies.push_back(supply("0", "-2", "Waste Box", "4", "1.3"));   // critical, a receptacle
    r.supplies.push_back(supply("3", "100", nullptr, "21", "1.4"));     // critical, no description
    r.supplies.push_back(supply("3", "100", "Waste Ink", "8", "1.5"));  // critical, a receptacle
    r.alerts.push_back(Row{"1.9", {{301, "3"}}});                       // critical, no description
    Judgement j = judge(r, Thresholds());
    EXPECT_EQ(j.severity, Severity::critical);
    // The list has one entry for each supply in report order, the unknown one included, so a
    // caller can match it to the supplies by position. Only the problems are sorted.
    EXPECT_EQ(j.supplies,
              (std::vector<Severity>{Severity::warning, Severity::unknown, Severity::critical,
                                     Severity::critical, Severity::critical}));
    std::vector<std::pair<Severity, std::string>> got;
    for (const auto& p : j.problems) got.emplace_back(p.severity, p.text);
    // Critical problems come first. Within a class the sources keep a fixed order: supplies before
    // alerts among the critical ones, and supply, printer error, device status among the warnings,
    // even though the scalars were set first. A missing description falls back to the row's index,
    // for supplies as "supply 1.4" and for alerts as "(alert 1.9)".
    EXPECT_EQ(got, (std::vector<std::pair<Severity, std::string>>{
                       {Severity::critical, "Waste Box: full"},
                       {Severity::critical, "supply 1.4: 3% left"},
                       {Severity::critical, "Waste Ink: 3% space left"},
                       {Severity::critical, "alert critical (alert 1.9)"},
                       {Severity::warning, "Black: 15% left"},
                       {Severity::warning, "printer error: lowToner"},
                       {Severity::warning, "device status: warning"},
                   }));
}

TEST(judgement_target, receptacles_are_the_five_waste_types) {
    // prtMarkerSuppliesType: wasteToner 4, wasteInk 8, wasteWax 14, wasteWater 24, wastePaper 26;
    // their neighbours are supplies that run empty, as is one whose type is no number (a cell
    // of the wrong type) or is missing.
    const struct {
        const char* type;
        bool receptacle;
    } cases[] = {{"4", true},   {"8", true},   {"14", true},    {"24", true},
                 {"26", true},  {"3", false},  {"5", false},    {"7", false},
                 {"9", false},  {"13", false}, {"15", false},   {"23", false},
                 {"25", false}, {"27", false}, {"21", false},   {"wasteToner", false},
                 {"4x", false}, {"", false},   {nullptr, false}};
    for (const auto& c : cases) {
        Report r = ok_report();
        // Level 0 without a maximum has no percent to print and gives the words "full" or "empty".
        // The second supply has a maximum and gives a percent. Both are critical, so their
        // problems stay in this order.
        r.supplies.push_back(supply("0", "-2", "Box", c.type));
        r.supplies.push_back(supply("2", "100", "Box", c.type));
        Judgement j = judge(r, Thresholds());
        // Gives the missing type a label of its own, so a failure message tells it from the empty
        // one.
        const char* type = c.type != nullptr ? c.type : "(none)";
        ASSERT_EQ(j.problems.size(), 2u) << type;
        EXPECT_EQ(j.problems[0].text, c.receptacle ? "Box: full" : "Box: empty") << type;
        EXPECT_EQ(j.problems[1].text, c.receptacle ? "Box: 2% space left" : "Box: 2% left") << type;
    }
}

TEST(judgement_target, a_supply_of_an_empty_description_is_named_by_its_index) {
    Report r = ok_report();
    r.supplies.push_back(supply("0", "100", "", "21", "1.6"));
    Judgement j = judge(r, Thresholds());
    ASSERT_EQ(j.problems.size(), 1u);
    // The maximum is known here, so the text is "0% left" and not "empty", the word used when
    // there is no percent.
    EXPECT_EQ(j.problems[0].text, "supply 1.6: 0% left");
}

TEST(judgement_target, an_unknown_supply_beside_a_running_device_is_ok) {
    Report r = ok_report();
    r.scalars[10] = "2";
    // The explicit length makes this one zero byte, an error state with no bit set. Without it the
    // literal would give an empty string.
    r.scalars[12] = std::string("\x00", 1);
    r.supplies.push_back(supply("-2", "-2"));
    Judgement j = judge(r, Thresholds());
    EXPECT_EQ(j.severity, Severity::ok);
    EXPECT_EQ(j.supplies, std::vector<Severity>{Severity::unknown});
    EXPECT_TRUE(j.problems.empty());
}

TEST(judgement_target, device_bytes_reach_the_problem_text_unchanged) {
    Report r = ok_report();
    // The length keeps the NUL byte in the string. For the same reason the cell is assigned
    // directly below: supply() takes a C string and would stop at the NUL.
    const std::string raw("Tone\"r\x01\xe9\0x", 9);
    r.supplies.push_back(supply("1", "100", nullptr));
    r.supplies[0].cells[101] = raw;
    Judgement j = judge(r, Thresholds());
    ASSERT_EQ(j.problems.size(), 1u);
    // The judgement hands on raw bytes. Escaping belongs to the output functions, each of which
    // has its own form, so escaping here as well would do it twice.
    EXPECT_EQ(j.problems[0].text, raw + ": 1% left");
}

struct ThresholdCase {
    int warning, critical;
    bool valid;
};

// Printed by value: GoogleTest would otherwise dump the record's bytes, padding included.
void PrintTo(const ThresholdCase& c, std::ostream* out) {
    *out << "warning " << c.warning << ", critical " << c.critical;
}

class thresholds : public testing::TestWithParam<ThresholdCase> {};

// The rule is 0 <= critical <= warning <= 100, with equality allowed everywhere. The reason string
// doubles as a signal: it stays empty for a valid pair and is filled for an invalid one.
TEST_P(thresholds, need_critical_at_most_warning_within_0_to_100) {
    Thresholds t;
    t.warning = GetParam().warning;
    t.critical = GetParam().critical;
    std::string why;
    EXPECT_EQ(oxd_module::check_thresholds(t, why), GetParam().valid);
    EXPECT_EQ(why.empty(), GetParam().valid);
}

// Each invalid pair breaks one rule: 5 and 6 the order, 101 the upper bound, -1 the lower bound.
INSTANTIATE_TEST_SUITE_P(judgement, thresholds,
                         testing::Values(ThresholdCase{20, 5, true}, ThresholdCase{0, 0, true},
                                         ThresholdCase{100, 100, true}, ThresholdCase{100, 0, true},
                                         ThresholdCase{5, 5, true}, ThresholdCase{5, 6, false},
                                         ThresholdCase{101, 5, false},
                                         ThresholdCase{20, -1, false}));

TEST(judgement_thresholds, a_percent_is_a_whole_number_from_0_to_100) {
    // Signs, spaces, fractions and a percent sign are all refused, as is the empty text. A leading
    // zero is allowed and stays decimal, so "050" is 50 and not octal 40. The value in a refused
    // row is only a filler.
    struct {
        const char* text;
        bool valid;
        int value;
    } cases[] = {{"0", true, 0},    {"100", true, 100}, {"050", true, 50}, {"7", true, 7},
                 {"101", false, 0}, {"-1", false, 0},   {"", false, 0},    {"5.5", false, 0},
                 {" 5", false, 0},  {"5%", false, 0},   {"1000", false, 0}};
    for (const auto& c : cases) {
        // Starts outside the valid range, so a parse that reports success without writing its
        // result fails the comparison below.
        int value = -7;
        EXPECT_EQ(oxd_module::parse_percent(c.text, value), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    int value = 0;
    // A null pointer is refused like any other bad text and is not dereferenced.
    EXPECT_FALSE(oxd_module::parse_percent(nullptr, value));
}

TEST(judgement_output, json_gains_each_supplys_and_the_targets_severity_and_escaped_problems) {
    Report r = ok_report();
    r.supplies.push_back(supply("1", "100", nullptr));
    r.supplies[0].cells[101] = "Tone\"r\x01";
    r.supplies.push_back(supply("-2", "100", "Drum", "9", "1.2"));
    Thresholds t;
    const std::string line = oxd_module::json_line("lp", r, t);
    // The state and the severity of a supply are separate: a level of 1% was read properly, so its
    // state is ok while its severity is critical. The closing brace pins severity as the last
    // member of the supply's object.
    EXPECT_NE(line.find("\"state\": \"ok\", \"severity\": \"critical\"}"), std::string::npos)
        << line;
    EXPECT_NE(line.find("\"state\": \"unknown\", \"severity\": \"unknown\"}"), std::string::npos)
        << line;
    EXPECT_NE(line.find("\"severity\": \"critical\", \"problems\": [{\"severity\": \"critical\", "
                        "\"text\": \"Tone\\\"r\\u0001: 1% left\"}], \"incomplete\""),
              std::string::npos)
        << line;
    // The thresholds reach the output: with a critical of 0, 1% is a warning.
    t.warning = 50;
    // 1% is above a critical of 0 and within a warning of 50, so the same report drops from
    // critical to warning.
    t.critical = 0;
    const std::string warned = oxd_module::json_line("lp", r, t);
    EXPECT_NE(warned.find("\"problems\": [{\"severity\": \"warning\""), std::string::npos)
        << warned;
    // The table has its own escaping: the quote stays as it is and the control byte is written as
    // \x01, unlike in the JSON line.
    const std::string table = oxd_module::table_text("lp", r, t);
    EXPECT_NE(table.find(" state=ok severity=warning\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n  severity         warning\n  problems:\n    warning: Tone\"r\\x01: 1% "
                         "left\n"),
              std::string::npos)
        << table;
}

TEST(judgement_output, the_problems_view_shows_only_what_needs_attention) {
    Report fine = ok_report();
    fine.scalars[10] = "2";
    // An ok target yields an empty string, not even its name, so it leaves no trace in this view.
    EXPECT_EQ(oxd_module::problems_text("a", fine, Thresholds()), "");
    Report down = ok_report();
    down.scalars[10] = "5";
    // One byte is a complete error state here; bits beyond its end count as not set. 0x80 is bit
    // 0, lowPaper. The expected text also shows that the target's name is escaped and that
    // critical precedes warning.
    down.scalars[12] = std::string("\x80", 1);
    EXPECT_EQ(
        oxd_module::problems_text("b\x1b", down, Thresholds()),
        "b\\x1b: critical\n  critical: device status: down\n  warning: printer error: lowPaper\n");
    Report silent;
    // A failed target has no problems to list, so its line gives the name of the code and then the
    // error text.
    silent.code = oxd_module::CODE_NO_RESPONSE;
    silent.error = "no response";
    EXPECT_EQ(oxd_module::problems_text("c", silent, Thresholds()),
              "c: unknown: no-response: no response\n");
    // A successful report can be unknown as well. It gets a line with a fixed reason, so that it
    // is not mistaken for an ok target, which prints nothing.
    EXPECT_EQ(oxd_module::problems_text("d", ok_report(), Thresholds()),
              "d: unknown: nothing to judge\n");
}

// These words also stand in the expected JSON, table and problems texts above, so changing one
// changes the output that readers parse.
TEST(judgement_names, every_severity_has_its_name) {
    EXPECT_STREQ(oxd_module::severity_name(Severity::ok), "ok");
    EXPECT_STREQ(oxd_module::severity_name(Severity::warning), "warning");
    EXPECT_STREQ(oxd_module::severity_name(Severity::critical), "critical");
    EXPECT_STREQ(oxd_module::severity_name(Severity::unknown), "unknown");
}

}  // namespace
