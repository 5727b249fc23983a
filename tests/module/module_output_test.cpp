// The printer module's reports without a network: a target's lists built by hand as the poller
// builds them, read back by gather and written in both forms; a variable's value as each kind of
// property takes it; results and the supported list when memory runs out.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include "output.h"
#include "printer_mib.h"
#include "report.h"
#include "support/sweep.h"

namespace {

using namespace oxd_module;

// One property result as it goes into a read list. The text matters only when the status is zero;
// the other cells in these tests carry an empty text or one that must not come through.
struct Cell {
    uint32_t id;
    int32_t status;
    std::string text;
};

// What one target's lists hold, in the order the poller adds them.
struct Spec {
    // Index into the list of target names given to the writers: with TARGETS, 0 shows "first" and
    // 1 shows "lp-7:161".
    uint32_t position = 0;
    int32_t code = CODE_OK;
    std::string error;
    // Table numbers whose walk was cut: 1 is supplies, 2 trays, 3 alerts. Other values are not
    // exercised here.
    std::vector<uint32_t> incomplete;
    // Zero means the time or the duration is left out of the outcome list altogether, which is how
    // the tests reach gather's defaults for them.
    int64_t started_ms = 0, milliseconds = 0;
    std::vector<Cell> read;  // scalars, then each row's record and its cells
    // In each entry param_1 is the property written and param_2 its error, with zero for a write
    // that succeeded.
    std::vector<OxdSetPropertyResult> sets;
};

// A target's report as a setting result owning its three parts; end it with destroy().
class Target {
public:
    // The spec may be a temporary, as in Target t(full_printer()), so the lists must not depend on
    // its strings once the constructor has returned.
    explicit Target(const Spec& spec) {
        list_ = oxd_create_setting_result_list();
        IOxdPropertyList* outcome = oxd_create_property_list();
        IOxdGetPropertyResultList* read = oxd_create_get_property_result_list();
        IOxdSetPropertyResultList* sets = oxd_create_set_property_result_list();
        // A number travels in the value field itself with length 0, while a string travels as an
        // address with its length. That is why the code needs only a cast and the error below
        // passes data() and size().
        OxdProperty code{OUTCOME_CODE, PROPERTY_TYPE_NUMBER, 0, static_cast<uintptr_t>(spec.code)};
        OxdProperty error{OUTCOME_ERROR, OXD_PROPERTY_TYPE_STRING,
                          static_cast<uint32_t>(spec.error.size()),
                          reinterpret_cast<uintptr_t>(spec.error.data())};
        EXPECT_EQ(outcome->add_tail(&code), OXD_OK);
        EXPECT_EQ(outcome->add_tail(&error), OXD_OK);
        for (uint32_t table : spec.incomplete) {
            // The same property id is added once for each table, so a reader has to collect every
            // occurrence; keeping only the last would lose tables.
            OxdProperty p{OUTCOME_INCOMPLETE, PROPERTY_TYPE_NUMBER, 0, table};
            EXPECT_EQ(outcome->add_tail(&p), OXD_OK);
        }
        OxdProperty started{OUTCOME_STARTED, PROPERTY_TYPE_NUMBER, 0,
                            static_cast<uintptr_t>(spec.started_ms)};
        OxdProperty took{OUTCOME_MILLISECONDS, PROPERTY_TYPE_NUMBER, 0,
                         static_cast<uintptr_t>(spec.milliseconds)};
        if (spec.started_ms != 0) {
            EXPECT_EQ(outcome->add_tail(&started), OXD_OK);
        }
        if (spec.milliseconds != 0) {
            EXPECT_EQ(outcome->add_tail(&took), OXD_OK);
        }
        // The order of the cells is kept because it carries meaning: a cell belongs to the row
        // record added most recently before it.
        for (const Cell& c : spec.read) EXPECT_EQ(add_result(read, c.id, c.status, c.text), OXD_OK);
        for (const OxdSetPropertyResult& s : spec.sets) EXPECT_EQ(sets->add_tail(&s), OXD_OK);
        // One pair type serves both levels. Here the number says which part the list is; in
        // result_ below it is the target's position.
        OxdSettingResult parts[] = {{PART_OUTCOME, outcome}, {PART_READ, read}, {PART_SET, sets}};
        for (OxdSettingResult& part : parts) EXPECT_EQ(list_->add_tail(&part), OXD_OK);
        result_ = {spec.position, list_};
    }
    // Only the outer list is destroyed; the three parts are not destroyed separately because they
    // go with it.
    ~Target() { list_->destroy(); }
    // The result points into the list this object destroys, so it must not be used after the
    // Target is gone. A Report made by gather can be kept instead.
    const OxdSettingResult& result() const { return result_; }

private:
    IOxdSettingResultList* list_;
    OxdSettingResult result_;
};

// Runs one of the report writers on an in-memory stream and returns what it printed. Any callable
// taking the stream, the target names and a result will do.
template <typename Write>
std::string written(Write write, const std::vector<std::string>& targets, const Target& target) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    write(out, targets, target.result());
    // open_memstream guarantees the pointer and the size only after a flush or a close, so the
    // string may be built only after this call. The buffer then belongs to the caller, hence the
    // free below.
    fclose(out);
    std::string s(text, size);
    free(text);
    return s;
}

std::string table_of(const std::vector<std::string>& targets, const Target& t) {
    return written(write_table, targets, t);
}
std::string json_of(const std::vector<std::string>& targets, const Target& t) {
    return written(write_json, targets, t);
}

// A printer read whole: every scalar, two supplies, a tray, an alert, two writes.
Spec full_printer() {
    Spec s;
    s.position = 1;
    // In UTC this is 2023-11-14T22:13:20.123Z, the time the JSON test expects; the last three
    // digits are the milliseconds.
    s.started_ms = 1700000000123;
    s.milliseconds = 42;
    // Scalars come first, then each row record, whose text is the row's index, followed by its
    // cells. The errors value needs an explicit length because its second byte is NUL; its first
    // byte, 0xa0, is 10100000 in binary, and counting from the high bit, bits 0 and 2 give
    // lowPaper and lowToner. The first supply has 50 of 200 left, or 25 percent. The second gives
    // its level before its maximum and uses negative values, so neither the order of cells nor a
    // plain division can be relied on.
    s.read = {
        {1, 0, "Laser \x1b[31m"},
        {2, 0, "1.3.6.1.4.1.11"},
        {3, 0, "lp-7"},
        {4, 0, "Room 2"},
        {5, 0, "ops"},
        {6, 0, "123456"},
        {7, 0, "Model \"X\""},
        {8, STATUS_NO_SUCH, ""},
        {9, 0, "4000"},
        {10, 0, "3"},
        {11, 0, "9"},
        {12, 0, std::string("\xa0\x00", 2)},
        {ROW_SUPPLY, 0, "1.1"},
        {101, 0, "Black Toner"},
        {102, 0, "3"},
        {103, 0, "19"},
        {SUPPLY_MAX, 0, "200"},
        {SUPPLY_LEVEL, 0, "50"},
        {ROW_SUPPLY, 0, "1.2"},
        {101, 0, "Drum"},
        {SUPPLY_LEVEL, 0, "-3"},
        {SUPPLY_MAX, 0, "-2"},
        {ROW_TRAY, 0, "1.1"},
        {201, 0, "Tray 1"},
        {202, 0, "500"},
        {203, 0, "-3"},
        {ROW_ALERT, 0, "1.7"},
        {301, 0, "3"},
        {302, 0, "jam\n"},
    };
    // Contact is written, name gets no response and location is refused with SNMP error 17. With
    // an outcome of CODE_OK, the two failures alone decide the exit code.
    s.sets = {{5, 0}, {3, SET_NO_RESPONSE}, {4, 17}};
    return s;
}

// Gathering allocates iterators and copies; none of them may outlive it.
class module_report : public LeakCheckedTest {
protected:
    void SetUp() override {
        catalogue();
        LeakCheckedTest::SetUp();
    }
};

TEST_F(module_report, gather_reads_outcome_scalars_rows_and_writes) {
    Spec spec = full_printer();
    // Supplies and alerts rows are present in the spec even so: gather reports the cut tables as
    // numbers and still keeps the rows it was given. Hiding or naming them is left to the writers.
    spec.incomplete = {2, 3};
    Target t(spec);
    Report r = gather(t.result());
    EXPECT_EQ(r.position, 1u);
    EXPECT_EQ(r.code, CODE_OK);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.incomplete, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(r.started_ms, 1700000000123);
    EXPECT_EQ(r.milliseconds, 42);
    // Twelve scalars go in and number 8 comes with STATUS_NO_SUCH, so eleven remain. A value that
    // was not read is absent from the map rather than present and empty.
    EXPECT_EQ(r.scalars.size(), 11u) << "the serial had no value";
    EXPECT_EQ(r.scalars.count(8), 0u);
    // Compared with an explicit length so that the trailing NUL byte counts; a value cut at the
    // NUL would fail here.
    EXPECT_EQ(r.scalars[12], std::string("\xa0\x00", 2));
    ASSERT_EQ(r.supplies.size(), 2u);
    EXPECT_EQ(r.supplies[0].index, "1.1");
    EXPECT_EQ(r.supplies[0].cells.size(), 5u);
    EXPECT_EQ(r.supplies[1].index, "1.2");
    EXPECT_EQ(r.supplies[1].cells.at(SUPPLY_LEVEL), "-3");
    ASSERT_EQ(r.trays.size(), 1u);
    EXPECT_EQ(r.trays[0].index, "1.1");
    EXPECT_EQ(r.trays[0].cells.at(201), "Tray 1");
    ASSERT_EQ(r.alerts.size(), 1u);
    EXPECT_EQ(r.alerts[0].index, "1.7");
    EXPECT_EQ(r.alerts[0].cells.size(), 2u);
    ASSERT_EQ(r.sets.size(), 3u);
    EXPECT_EQ(r.sets[1].param_1, 3u);
    EXPECT_EQ(r.sets[1].param_2, SET_NO_RESPONSE);
    // The outcome code above is still CODE_OK; the failed writes change only the exit code.
    EXPECT_EQ(exit_code_of(r), CODE_WRITE_FAILED);
}

TEST_F(module_report, cells_before_any_row_and_unknown_ids_are_dropped) {
    Spec spec;
    // The first cell has no row to go to and id 77 names nothing, so both vanish without creating
    // a row or a scalar. The cell with a wrong type is dropped too, but its row stays and still
    // takes the cell that follows.
    spec.read = {{104, 0, "9"},
                 {77, 0, "x"},
                 {ROW_TRAY, 0, "2.1"},
                 {202, STATUS_WRONG_TYPE, ""},
                 {203, 0, "7"}};
    Target t(spec);
    Report r = gather(t.result());
    EXPECT_TRUE(r.scalars.empty());
    EXPECT_TRUE(r.supplies.empty());
    ASSERT_EQ(r.trays.size(), 1u);
    EXPECT_EQ(r.trays[0].cells, (Cells{{203, "7"}}));
    // The spec left both at zero, so neither property is in the outcome list and these are
    // gather's own defaults.
    EXPECT_EQ(r.started_ms, 0);
    EXPECT_EQ(r.milliseconds, 0);
    EXPECT_TRUE(r.incomplete.empty());
}

TEST_F(module_report, a_target_or_a_part_without_its_list_reads_as_an_empty_report) {
    // The position comes from the result itself, not from its list, so it must survive a null
    // list.
    const OxdSettingResult no_list{3, nullptr};
    Report r = gather(no_list);
    EXPECT_EQ(r.position, 3u);
    EXPECT_EQ(r.code, CODE_ERROR) << "a report without an outcome is not a success";
    EXPECT_TRUE(r.scalars.empty() && r.supplies.empty() && r.sets.empty());
    IOxdSettingResultList* parts = oxd_create_setting_result_list();
    ASSERT_NE(parts, nullptr);
    // Each part is present but has no list behind it, and a part numbered 9 stands beside the
    // three named ones. Adding such parts, gathering them and destroying the outer list must all
    // cope with the null.
    for (uint32_t part : {PART_OUTCOME, PART_READ, PART_SET, 9u}) {
        OxdSettingResult empty{part, nullptr};
        ASSERT_EQ(parts->add_tail(&empty), OXD_OK);
    }
    Report p = gather(OxdSettingResult{0, parts});
    EXPECT_EQ(p.code, CODE_ERROR);
    EXPECT_TRUE(p.scalars.empty() && p.supplies.empty() && p.sets.empty());
    parts->destroy();
}

TEST_F(module_report, exit_code_is_the_outcome_then_a_failed_write) {
    struct Case {
        int32_t code;
        std::vector<OxdSetPropertyResult> sets;
        int32_t expected;
    };
    // A failed write changes the exit code only when the target itself was fine. With
    // CODE_NO_RESPONSE and an unsent write the answer stays CODE_NO_RESPONSE, because the write
    // failed as a consequence. One failure among several writes is enough, as in the third case.
    const Case cases[] = {
        {CODE_OK, {}, CODE_OK},
        {CODE_OK, {{5, 0}, {3, 0}}, CODE_OK},
        {CODE_OK, {{5, 0}, {3, 1}}, CODE_WRITE_FAILED},
        {CODE_NO_RESPONSE, {{5, SET_NOT_SENT}}, CODE_NO_RESPONSE},
        {CODE_AUTH_FAILED, {}, CODE_AUTH_FAILED},
    };
    for (const Case& c : cases) {
        Report r;
        r.code = c.code;
        r.sets = c.sets;
        EXPECT_EQ(exit_code_of(r), c.expected) << c.code;
    }
}

TEST_F(module_report, names_of_outcomes_and_of_failed_writes) {
    EXPECT_STREQ(result_name(CODE_OK), "ok");
    EXPECT_STREQ(result_name(CODE_NO_RESPONSE), "no-response");
    EXPECT_STREQ(result_name(CODE_AUTH_FAILED), "auth-failed");
    // Two different codes share the name "error", so the name cannot be turned back into a code;
    // the code must be kept where the difference matters.
    EXPECT_STREQ(result_name(CODE_UNUSABLE), "error");
    EXPECT_STREQ(result_name(CODE_ERROR), "error");
    // The module's own codes have fixed texts, SNMP errors up to 18 use the library's wording, and
    // other numbers fall back to "error" and the number. 18 and 19 sit on the two sides of that
    // limit, so an off-by-one shows at once.
    const std::pair<uint32_t, std::string> texts[] = {
        {SET_NO_RESPONSE, "no response"},
        {SET_NOT_SENT, "not sent: the target failed first"},
        {SET_TOO_LONG, "not sent: the request does not fit a datagram"},
        {SET_AFTER_SILENCE, "not sent: an earlier write got no response"},
        {SET_INTERRUPTED, "not sent: interrupted"},
        {1, snmp_errstring(1)},
        {17, snmp_errstring(17)},
        {18, snmp_errstring(18)},
        {19, "error 19"},
        {1000, "error 1000"},
        {1006, "error 1006"},
    };
    for (const auto& t : texts) EXPECT_EQ(set_error_text(t.first), t.second) << t.first;
    // Comparing with snmp_errstring(18) alone would also pass if both sides held one catch-all
    // text. These two checks make sure that 18 has a wording of its own.
    EXPECT_NE(set_error_text(18), "error 18");
    EXPECT_NE(set_error_text(1), set_error_text(18));
}

// Two names, so 0 and 1 are the valid positions and 2 is the first one past the end.
const std::vector<std::string> TARGETS = {"first", "lp-7:161"};

// Takes over the leak check and the early catalogue from module_report, so memory left behind by
// the writers counts as well as gather's.
class module_output : public module_report {};

TEST_F(module_output, the_table_shows_every_scalar_row_and_write) {
    Target t(full_printer());
    // Writes come first, then each scalar, with "-" for the missing serial. Device status 3 has a
    // name, while printer status 9 has none here and is shown as the number. Control characters
    // come out as \x and two hex digits, so text from a printer cannot drive the terminal or break
    // a line. Problems are listed with the critical one ahead of the warnings.
    EXPECT_EQ(table_of(TARGETS, t),
              "lp-7:161: ok\n"
              "  set contact        ok\n"
              "  set name           error: no response\n"
              "  set location       error: " +
                  std::string(snmp_errstring(17)) +
                  "\n"
                  "  description      Laser \\x1b[31m\n"
                  "  object_id        1.3.6.1.4.1.11\n"
                  "  name             lp-7\n"
                  "  location         Room 2\n"
                  "  contact          ops\n"
                  "  uptime_ticks     123456\n"
                  "  model            Model \"X\"\n"
                  "  serial           -\n"
                  "  page_count       4000\n"
                  "  device_status    warning\n"
                  "  printer_status   9\n"
                  "  errors           lowPaper lowToner\n"
                  "  supplies:\n"
                  "    [1.1] description=Black Toner type=toner unit=percent max=200 level=50 "
                  "percent=25 state=ok severity=ok\n"
                  "    [1.2] description=Drum type=- unit=- max=-2 level=-3 percent=- "
                  "state=some-remaining severity=ok\n"
                  "  trays:\n"
                  "    [1.1] name=Tray 1 max=500 level=-3\n"
                  "  alerts:\n"
                  "    [1.7] severity=critical description=jam\\x0a\n"
                  "  severity         critical\n"
                  "  problems:\n"
                  "    critical: alert critical: jam\\x0a\n"
                  "    warning: printer error: lowPaper\n"
                  "    warning: printer error: lowToner\n"
                  "    warning: device status: warning\n");
}

TEST_F(module_output, json_has_every_key_in_order_with_nulls_and_escapes) {
    Target t(full_printer());
    EXPECT_EQ(json_of(TARGETS, t),
              "{\"target\": \"lp-7:161\", \"result\": \"ok\", \"device\": {"
              "\"description\": \"Laser \\u001b[31m\", \"object_id\": \"1.3.6.1.4.1.11\", "
              "\"name\": \"lp-7\", \"location\": \"Room 2\", \"contact\": \"ops\", "
              "\"uptime_ticks\": 123456, \"model\": \"Model \\\"X\\\"\", \"serial\": null, "
              "\"page_count\": 4000, \"device_status\": \"warning\", \"printer_status\": \"9\", "
              "\"errors\": [\"lowPaper\", \"lowToner\"]}, "
              "\"supplies\": [{\"index\": \"1.1\", \"description\": \"Black Toner\", "
              "\"type\": \"toner\", \"unit\": \"percent\", \"max\": 200, \"level\": 50, "
              "\"percent\": 25, \"state\": \"ok\", \"severity\": \"ok\"}, "
              "{\"index\": \"1.2\", \"description\": \"Drum\", \"type\": null, \"unit\": null, "
              "\"max\": -2, \"level\": -3, \"percent\": null, \"state\": \"some-remaining\", "
              "\"severity\": \"ok\"}], "
              "\"trays\": [{\"index\": \"1.1\", \"name\": \"Tray 1\", \"max\": 500, "
              "\"level\": -3}], "
              "\"alerts\": [{\"index\": \"1.7\", \"severity\": \"critical\", "
              "\"description\": \"jam\\u000a\"}], "
              "\"set\": [{\"name\": \"contact\", \"result\": \"ok\"}, "
              "{\"name\": \"name\", \"result\": \"error\", \"error\": \"no response\"}, "
              "{\"name\": \"location\", \"result\": \"error\", \"error\": \"" +
                  std::string(snmp_errstring(17)) +
                  "\"}], \"severity\": \"critical\", \"problems\": ["
                  "{\"severity\": \"critical\", \"text\": \"alert critical: jam\\u000a\"}, "
                  "{\"severity\": \"warning\", \"text\": \"printer error: lowPaper\"}, "
                  "{\"severity\": \"warning\", \"text\": \"printer error: lowToner\"}, "
                  "{\"severity\": \"warning\", \"text\": \"device status: warning\"}], "
                  "\"incomplete\": [], \"time\": \"2023-11-14T22:13:20.123Z\", "
                  "\"duration_ms\": 42}\n");
}

TEST_F(module_output, a_failed_target_shows_its_error_and_nothing_read) {
    Spec spec;
    spec.position = 0;
    spec.code = CODE_NO_RESPONSE;
    spec.error = "no response \x07";
    spec.sets = {{4, SET_NOT_SENT}};
    Target t(spec);
    // The scalars are still listed, each as "-", so the layout does not depend on success.
    // Severity is "unknown" and not ok: with nothing read there is nothing to call healthy.
    EXPECT_EQ(table_of(TARGETS, t),
              "first: no-response: no response \\x07\n"
              "  set location       error: not sent: the target failed first\n"
              "  description      -\n"
              "  object_id        -\n"
              "  name             -\n"
              "  location         -\n"
              "  contact          -\n"
              "  uptime_ticks     -\n"
              "  model            -\n"
              "  serial           -\n"
              "  page_count       -\n"
              "  device_status    -\n"
              "  printer_status   -\n"
              "  errors           -\n"
              "  supplies: none\n"
              "  trays: none\n"
              "  alerts: none\n"
              "  severity         unknown\n"
              "  problems: none\n");
    // "errors" is null here because it was never read. An empty array would mean that the printer
    // answered and reported no error, which a later test covers. The start time was left out, so
    // it is null, while the duration is 0.
    EXPECT_EQ(json_of(TARGETS, t),
              "{\"target\": \"first\", \"result\": \"no-response\", "
              "\"error\": \"no response \\u0007\", \"device\": {\"description\": null, "
              "\"object_id\": null, \"name\": null, \"location\": null, \"contact\": null, "
              "\"uptime_ticks\": null, \"model\": null, \"serial\": null, \"page_count\": null, "
              "\"device_status\": null, \"printer_status\": null, \"errors\": null}, "
              "\"supplies\": [], \"trays\": [], \"alerts\": [], "
              "\"set\": [{\"name\": \"location\", \"result\": \"error\", "
              "\"error\": \"not sent: the target failed first\"}], \"severity\": \"unknown\", "
              "\"problems\": [], \"incomplete\": [], "
              "\"time\": null, \"duration_ms\": 0}\n");
}

TEST_F(module_output, a_position_just_past_the_targets_is_shown_as_unknown) {
    Spec spec;
    // Equal to the number of targets, the one value that a check written with <= instead of <
    // would let through to read past the end.
    spec.position = 2;
    Target t(spec);
    EXPECT_EQ(table_of(TARGETS, t).substr(0, 3), "?: ");
    EXPECT_EQ(json_of(TARGETS, t).substr(0, 15), "{\"target\": \"?\",");
}

TEST_F(module_output, tables_whose_walk_was_cut_are_named_and_the_time_is_utc) {
    Spec spec;
    // Given out of table order on purpose. JSON keeps this order, alerts then supplies, while the
    // table form notes each one at its own section.
    spec.incomplete = {3, 1};
    // The smallest start time that counts as set, since zero means absent. It also checks that the
    // milliseconds are padded to three digits: .001, not .1.
    spec.started_ms = 1;
    spec.milliseconds = 1500;
    // A row without any cells is still shown, with "-" for each column, so a known row is not
    // mistaken for an empty table.
    spec.read = {{ROW_TRAY, 0, "1.1"}};
    Target t(spec);
    const std::string table = table_of(TARGETS, t);
    EXPECT_NE(table.find("\n  supplies: incomplete (not shown)\n  trays:\n    [1.1] name=- max=- "
                         "level=-\n  alerts: incomplete (not shown)\n"),
              std::string::npos)
        << table;
    const std::string json = json_of(TARGETS, t);
    EXPECT_NE(json.find(", \"incomplete\": [\"alerts\", \"supplies\"], "
                        "\"time\": \"1970-01-01T00:00:00.001Z\", \"duration_ms\": 1500}\n"),
              std::string::npos)
        << json;
    Spec later;
    later.incomplete = {2};
    // 951782400 seconds are 11016 whole days, which lands on 2000-02-29, a leap day in a century
    // year. The remaining 999 milliseconds must be printed as they are and not rounded up to the
    // next second.
    later.started_ms = 951782400999;  // a leap day
    Target u(later);
    EXPECT_NE(table_of(TARGETS, u).find("\n  trays: incomplete (not shown)\n"), std::string::npos);
    const std::string second = json_of(TARGETS, u);
    EXPECT_NE(second.find("\"incomplete\": [\"trays\"], \"time\": \"2000-02-29T00:00:00.999Z\""),
              std::string::npos)
        << second;
}

TEST_F(module_output, a_position_past_the_targets_a_write_of_no_property_and_empty_errors) {
    Spec spec;
    spec.position = 7;
    spec.code = CODE_ERROR;
    // No property has id 99, so its name is shown as "?" in both forms, and the write is still
    // reported with its error text.
    spec.sets = {{99, 2}};
    // Two zero bytes are a value that was read with no error bit set, which is "none" in the table
    // and [] in JSON, unlike the "-" and null of a missing value. The tray's index holds an escape
    // character because an index is printed too and needs the same escaping as other text.
    spec.read = {{12, 0, std::string(2, '\0')}, {ROW_TRAY, 0, "1.\x1b"}};
    Target t(spec);
    const std::string table = table_of(TARGETS, t);
    // Everything before the first scalar: the heading and the writes. With an empty error text the
    // heading keeps its second colon and the space after it.
    EXPECT_EQ(table.substr(0, table.find("  description")),
              "?: error: \n"
              "  set ?              error: " +
                  std::string(snmp_errstring(2)) + "\n");
    EXPECT_NE(table.find("  errors           none\n"), std::string::npos) << table;
    EXPECT_NE(table.find("  trays:\n    [1.\\x1b] name=- max=- level=-\n  alerts: none\n"),
              std::string::npos)
        << table;
    const std::string json = json_of(TARGETS, t);
    EXPECT_EQ(json.substr(0, json.find(", \"device\"")),
              "{\"target\": \"?\", \"result\": \"error\", \"error\": \"\"");
    EXPECT_NE(json.find("\"errors\": []}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"trays\": [{\"index\": \"1.\\u001b\", \"name\": null, \"max\": null, "
                        "\"level\": null}]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"set\": [{\"name\": \"?\", \"result\": \"error\", \"error\": \""),
              std::string::npos)
        << json;
}

TEST_F(module_output, the_problems_form_shows_only_targets_that_need_attention) {
    Target whole(full_printer());
    const Report full = gather(whole.result());
    // Built from two pieces because a hex escape in C++ takes every hex digit that follows:
    // written as one literal, the 7 would become part of the escape.
    const std::string escape_in_name = std::string("lp-\x1b") + "7";
    EXPECT_EQ(problems_text(escape_in_name, full),
              "lp-\\x1b7: critical\n"
              "  critical: alert critical: jam\\x0a\n"
              "  warning: printer error: lowPaper\n"
              "  warning: printer error: lowToner\n"
              "  warning: device status: warning\n");

    Report fine;
    fine.code = CODE_OK;
    // One healthy reading is what makes this report ok. The last case below, with the same code
    // but no scalar, comes out as unknown.
    fine.scalars[10] = "2";  // running
    EXPECT_EQ(problems_text("lp-1", fine), "") << "nothing for a target that is ok";

    Report low = fine;
    // A level of 25 out of 100 is 25 percent, which the default limits accept. The same report
    // turns into a warning once the warning limit is 30.
    low.supplies.push_back({"1.1", {{101, "Black"}, {SUPPLY_MAX, "100"}, {SUPPLY_LEVEL, "25"}}});
    EXPECT_EQ(problems_text("lp-1", low), "");
    Thresholds higher;
    higher.warning = 30;
    EXPECT_EQ(problems_text("lp-1", low, higher), "lp-1: warning\n  warning: Black: 25% left\n")
        << "the thresholds given are the ones judged by";

    Report silent;
    silent.code = CODE_NO_RESPONSE;
    silent.error = "no answer \x07";
    EXPECT_EQ(problems_text("lp-2", silent), "lp-2: unknown: no-response: no answer \\x07\n");
    // Without an error text the line ends after the result name, with no colon left hanging. The
    // table form differs here and keeps it.
    silent.error.clear();
    EXPECT_EQ(problems_text("lp-2", silent), "lp-2: unknown: no-response\n");

    Report empty;
    empty.code = CODE_OK;
    // An outcome of CODE_OK is not enough to be silent: a target that answered but gave nothing to
    // judge still needs attention, so it gets a line.
    EXPECT_EQ(problems_text("lp-3", empty), "lp-3: unknown: nothing to judge\n");
}

// A variable of `type` carrying every kind of value at once, so that only its type decides.
Variable variable(uint8_t type) {
    // Static because the returned variable only points at these arrays and they must outlive the
    // call. The NUL and 0xff show whether bytes are kept whole, and the last number of the OID is
    // the largest that 32 bits hold.
    static const uint8_t bytes[] = {'a', 0, 0xff};
    static const uint32_t oid_value[] = {1, 3, 6, 4294967295u};
    // The signed value is -7 and the unsigned one is 2^64 - 1, so the text alone tells which field
    // was read.
    return {type, bytes, sizeof bytes, oid_value, 4, -7, 18446744073709551615ull, true};
}

TEST(module_values, each_kind_takes_its_types_and_refuses_the_others) {
    struct Case {
        uint32_t property;
        uint8_t type;
        const char* text;  // NULL: refused with `status`
        int32_t status;
    };
    const std::string bytes("a\0\xff", 3);
    // Property 1 is text, 12 bits, 2 an OID, 10 a number with names and 6 a plain number. The
    // plain number takes the counting types as well, and the named one only ASN_INTEGER. The "-7"
    // for counter, gauge and ticks shows that they read the signed field, and only ASN_COUNTER64
    // reads the unsigned 64-bit one. The three exception types give STATUS_NO_SUCH whatever the
    // property.
    const Case cases[] = {
        {1, ASN_OCTET_STR, "bytes", 0},
        {12, ASN_OCTET_STR, "bytes", 0},
        {1, ASN_INTEGER, nullptr, STATUS_WRONG_TYPE},
        {1, ASN_OPAQUE, nullptr, STATUS_WRONG_TYPE},
        {1, ASN_IPADDRESS, nullptr, STATUS_WRONG_TYPE},
        {12, ASN_OBJECT_ID, nullptr, STATUS_WRONG_TYPE},
        {2, ASN_OBJECT_ID, "1.3.6.4294967295", 0},
        {2, ASN_OCTET_STR, nullptr, STATUS_WRONG_TYPE},
        {10, ASN_INTEGER, "-7", 0},
        {10, ASN_GAUGE, nullptr, STATUS_WRONG_TYPE},
        {10, ASN_OCTET_STR, nullptr, STATUS_WRONG_TYPE},
        {6, ASN_INTEGER, "-7", 0},
        {6, ASN_COUNTER, "-7", 0},
        {6, ASN_GAUGE, "-7", 0},
        {6, ASN_TIMETICKS, "-7", 0},
        {6, ASN_COUNTER64, "18446744073709551615", 0},
        {6, ASN_OCTET_STR, nullptr, STATUS_WRONG_TYPE},
        {6, ASN_NULL, nullptr, STATUS_WRONG_TYPE},
        {6, ASN_OPAQUE, nullptr, STATUS_WRONG_TYPE},
        {1, SNMP_NOSUCHOBJECT, nullptr, STATUS_NO_SUCH},
        {201, SNMP_NOSUCHINSTANCE, nullptr, STATUS_NO_SUCH},
        {6, SNMP_ENDOFMIBVIEW, nullptr, STATUS_NO_SUCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.property) + " from type " + std::to_string(c.type));
        const Property* p = find_property(c.property);
        ASSERT_NE(p, nullptr);
        // Values that no case expects, so a call that leaves the status untouched, or the text on
        // success, fails the test.
        std::string text = "before";
        int32_t status = -1;
        bool taken = value_text(*p, variable(c.type), text, status);
        EXPECT_EQ(taken, c.text != nullptr);
        EXPECT_EQ(status, c.status);
        if (c.text != nullptr) {
            // "bytes" in a case stands for the three-byte value, which a plain C string could not
            // hold because of its NUL.
            EXPECT_EQ(text, std::string(c.text) == "bytes" ? bytes : std::string(c.text));
        }
    }
}

TEST(module_values, a_number_beyond_32_bits_is_a_wrong_type_an_exception_stays_no_such) {
    // One property of each kind: text, OID, plain number and named number. Text and OID refuse an
    // integer anyway; for 6 and 10 it is the cleared flag alone that turns an accepted type into a
    // refusal.
    for (uint32_t property : {1u, 2u, 6u, 10u}) {
        Variable v = variable(ASN_INTEGER);
        v.fits = false;
        std::string text;
        int32_t status = 0;
        EXPECT_FALSE(value_text(*find_property(property), v, text, status));
        EXPECT_EQ(status, STATUS_WRONG_TYPE) << property;
        Variable exception = variable(SNMP_NOSUCHINSTANCE);
        // The exception has to be recognised before the flag is looked at; otherwise a missing
        // value would be reported as one of the wrong type.
        exception.fits = false;
        EXPECT_FALSE(value_text(*find_property(property), exception, text, status));
        EXPECT_EQ(status, STATUS_NO_SUCH) << property;
    }
    Variable empty_oid = variable(ASN_OBJECT_ID);
    // An OID without any numbers is accepted and gives an empty text, replacing what was there
    // before.
    empty_oid.oid_length = 0;
    std::string text = "before";
    int32_t status = -1;
    EXPECT_TRUE(value_text(*find_property(2), empty_oid, text, status));
    EXPECT_EQ(text, "");
}

TEST(module_values, a_result_carries_its_bytes_only_with_status_zero) {
    IOxdGetPropertyResultList* list = oxd_create_get_property_result_list();
    ASSERT_NE(list, nullptr);
    const std::string bits("\x80\x00", 2);
    ASSERT_EQ(add_result(list, 12, 0, bits), OXD_OK);
    ASSERT_EQ(add_result(list, 1, 0, "text"), OXD_OK);
    // The text goes in with a failed status and must not come out: the entry expected below has
    // length 0 and no value.
    ASSERT_EQ(add_result(list, 9, STATUS_NO_SUCH, "ignored"), OXD_OK);
    // An id without a property is not refused; it is added as a string. Dropping unknown ids is
    // left to gather.
    ASSERT_EQ(add_result(list, 999, 0, "x"), OXD_OK);
    struct Expected {
        uint32_t id;
        int32_t type;
        int32_t status;
        std::string value;
    };
    const Expected expected[] = {{12, OXD_PROPERTY_TYPE_BYTES, 0, bits},
                                 {1, OXD_PROPERTY_TYPE_STRING, 0, "text"},
                                 {9, OXD_PROPERTY_TYPE_STRING, STATUS_NO_SUCH, ""},
                                 {999, OXD_PROPERTY_TYPE_STRING, 0, "x"}};
    IOxdListIterator* it = list->create_iterator(nullptr);
    size_t i = 0;
    // The first get_item reads the head without a step, and a null item ends the walk. The count
    // is checked after the loop as well, since a list that ended early would otherwise pass.
    for (OxdGetPropertyResult* r = list->get_item(it); r != nullptr;
         r = list->get_item(list->next_item(it)), ++i) {
        ASSERT_LT(i, 4u);
        EXPECT_EQ(r->property.id, expected[i].id);
        EXPECT_EQ(r->property.type, expected[i].type);
        EXPECT_EQ(r->status, expected[i].status);
        EXPECT_EQ(r->property.length, expected[i].value.size());
        if (expected[i].value.empty()) {
            // An empty value is stored as zero, not as the address of an empty buffer, so a reader
            // must look at the length before following it.
            EXPECT_EQ(r->property.value, 0u);
        } else {
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(r->property.value), r->property.length),
                expected[i].value);
        }
    }
    EXPECT_EQ(i, 4u);
    list->destroy_iterator(it);
    list->destroy();
}

class module_memory : public LeakCheckedTest {
protected:
    // The catalogue is made once, on first use, and kept: before the count starts.
    void SetUp() override {
        catalogue();
        LeakCheckedTest::SetUp();
    }
};

TEST_F(module_memory, a_result_that_cannot_be_kept_leaves_the_list_as_it_was) {
    IOxdGetPropertyResultList* list = oxd_create_get_property_result_list();
    ASSERT_NE(list, nullptr);
    // The list starts with one entry so that a failed add can be told from a list that was
    // emptied: the count must stay at exactly 1.
    ASSERT_EQ(add_result(list, 1, 0, "first"), OXD_OK);
    // Built before the sweep, so its own allocation is not among those made to fail.
    const std::string text(300, 'x');
    int32_t rc = OXD_OK;
    // The first function tries the add and tells whether it worked; the second checks the state
    // after a failure. The result code lives outside both so that the check can see what the
    // attempt returned.
    sweep_allocation_failures(
        [&] {
            rc = add_result(list, 101, 0, text);
            return rc == OXD_OK;
        },
        [&] {
            EXPECT_EQ(rc, OXD_E_NO_MEMORY);
            EXPECT_EQ(list->get_count(), 1);
        });
    // However many attempts failed before it, only the successful one may have added an entry.
    EXPECT_EQ(list->get_count(), 2);
    list->destroy();
}

TEST_F(module_memory, the_supported_list_is_null_and_nothing_leaks_when_memory_runs_out) {
    IOxdSupportedPropertyList* made = nullptr;
    // The two rounds test different things. When a single allocation fails, later ones succeed, so
    // a failure that is overlooked could yield a list with an entry missing. When all later ones
    // fail too, the cleanup itself has to manage without memory.
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "every allocation from the nth" : "the nth allocation");
        sweep_allocation_failures([&] { return (made = make_supported_properties()) != nullptr; },
                                  [&] { EXPECT_EQ(made, nullptr); }, persistent);
        ASSERT_NE(made, nullptr);
        // A list that is returned must be complete: a property lost to a failed allocation has to
        // give null, not a shorter list.
        EXPECT_EQ(made->get_count(), static_cast<int32_t>(catalogue().size()));
        made->destroy();
    }
}

}  // namespace
