// The printer module's decoding and output rules, without a network: strings made safe for JSON
// and terminals, error bits, supply states, enumeration names, targets.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credentials.h"
#include "output.h"
#include "printer_mib.h"

namespace {

using namespace oxd_module;

struct TextCase {
    const char* name;
    std::string bytes;
    std::string json;
    std::string terminal;
};

TEST(module_text, control_characters_are_escaped_and_invalid_utf8_is_latin1) {
    const TextCase cases[] = {
        {"plain", "Tray 1", "Tray 1", "Tray 1"},
        {"quote_and_backslash", "a\"b\\c", "a\\\"b\\\\c", "a\"b\\\\c"},
        {"escape_sequence", "\x1b[2J", "\\u001b[2J", "\\x1b[2J"},
        {"embedded_nul", std::string("a\0b", 3), "a\\u0000b", "a\\x00b"},
        {"delete", "\x7f", "\\u007f", "\\x7f"},
        {"valid_utf8", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac",
         "caf\xc3\xa9 \xe2\x82\xac"},
        {"c1_control_in_utf8", "\xc2\x9b", "\\u009b", "\\x9b"},
        {"latin1_byte", "\xe9t\xe9", "\\u00e9t\\u00e9", "\xc3\xa9t\xc3\xa9"},
        {"latin1_c1_byte", "\x9b", "\\u009b", "\\x9b"},
        {"overlong_slash", "\xc0\xaf", "\\u00c0\\u00af", "\xc3\x80\xc2\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080", "\xc3\xad\xc2\xa0\\x80"},
        {"truncated_sequence", "\xe2\x82", "\\u00e2\\u0082", "\xc3\xa2\\x82"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_text(c.bytes), c.json);
        EXPECT_EQ(terminal_text(c.bytes), c.terminal);
    }
}

TEST(module_errors, bits_follow_their_order_past_the_end_clear_above_14_ignored) {
    const uint8_t none[] = {0x00, 0x00};
    EXPECT_TRUE(error_names(none, 2).empty());
    const uint8_t first_and_last[] = {0x80, 0x02};
    EXPECT_EQ(error_names(first_and_last, 2),
              (std::vector<std::string>{"lowPaper", "overduePreventMaint"}));
    const uint8_t one_octet[] = {0x42};
    EXPECT_EQ(error_names(one_octet, 1), (std::vector<std::string>{"noPaper", "offline"}));
    const uint8_t above[] = {0x00, 0x01, 0xff};
    EXPECT_TRUE(error_names(above, 3).empty()) << "bit 15 and beyond have no name";
    EXPECT_TRUE(error_names(nullptr, 0).empty());
}

TEST(module_supplies, state_and_percent_follow_level_and_maximum) {
    struct Case {
        bool has_level;
        int64_t level;
        bool has_max;
        int64_t max;
        const char* state;
        int64_t percent;  // -1: null
    };
    const Case cases[] = {
        {true, 40, true, 100, "ok", 40},      {true, 1, true, 3, "ok", 33},
        {true, 900, true, 100, "ok", 100},    {true, 0, true, 8000, "ok", 0},
        {true, 7, true, 0, "ok", -1},         {true, 7, true, -2, "ok", -1},
        {true, -1, true, 100, "other", -1},   {true, -3, true, 100, "some-remaining", -1},
        {true, -2, true, 100, "unknown", -1}, {true, -9, true, 100, "unknown", -1},
        {false, 0, true, 100, "unknown", -1}, {true, 5, false, 0, "unknown", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " of " + std::to_string(c.max));
        SupplyState s = supply_state(c.has_level, c.level, c.has_max, c.max);
        EXPECT_STREQ(s.state, c.state);
        EXPECT_EQ(s.has_percent, c.percent >= 0);
        if (s.has_percent) {
            EXPECT_EQ(s.percent, c.percent);
        }
    }
}

TEST(module_enumerations, named_values_by_their_names_others_by_number) {
    EXPECT_EQ(enumeration_name(Names::supply_type, 4), "wasteToner");
    EXPECT_EQ(enumeration_name(Names::supply_unit, 13), "tenthsOfGrams");
    EXPECT_EQ(enumeration_name(Names::supply_unit, 19), "percent");
    EXPECT_EQ(enumeration_name(Names::alert_severity, 3), "critical");
    EXPECT_EQ(enumeration_name(Names::device_status, 5), "down");
    EXPECT_EQ(enumeration_name(Names::printer_status, 5), "warmup");
    EXPECT_EQ(enumeration_name(Names::supply_unit, 5), "5") << "a gap in the convention";
    EXPECT_EQ(enumeration_name(Names::printer_status, -2), "-2");
}

TEST(module_catalogue, the_supported_list_describes_every_property_with_its_names) {
    IOxdSupportedPropertyList* list = make_supported_properties();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_count(), static_cast<int32_t>(catalogue().size()));
    IOxdListIterator* it = list->create_iterator(nullptr);
    for (OxdSupportedProperty* p = list->get_item(it); p != nullptr;
         p = list->get_item(list->next_item(it))) {
        const Property* known = find_property(p->id);
        ASSERT_NE(known, nullptr);
        EXPECT_EQ(p->type, static_cast<int32_t>(known->kind));
        EXPECT_EQ(p->word_list != nullptr, known->names != Names::none) << known->key;
    }
    list->destroy_iterator(it);
    list->destroy();
}

TEST(module_targets, host_port_ipv6_and_names_become_peers) {
    struct Case {
        const char* target;
        const char* peer;  // NULL: refused
    };
    const Case cases[] = {
        {"127.0.0.1:16100", "udp:127.0.0.1:16100"},
        {"printer-7", "udp:printer-7:161"},
        {"[::1]:1161", "udp6:[::1]:1161"},
        {"[fe80::1]", "udp6:[fe80::1]:161"},
        {"::1", "udp6:[::1]:161"},
        {"host:0", nullptr},
        {"host:99999", nullptr},
        {"host:", nullptr},
        {"tcp:host/x", nullptr},
        {"", nullptr},
        {"[::1]x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string peer;
        EXPECT_EQ(peer_name(c.target, peer), c.peer != nullptr);
        if (c.peer != nullptr) {
            EXPECT_EQ(peer, c.peer);
        }
    }
}

TEST(module_targets, a_targets_file_takes_comments_anywhere_on_a_line) {
    char path[] = "/tmp/oxd-targets-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    fputs("# fleet\n10.0.0.1:161 # first\n\n   printer-2   \n#x:1\n[::1]:162#c\n", f);
    fclose(f);
    std::vector<std::string> targets;
    std::string why;
    EXPECT_TRUE(read_targets(path, targets, why));
    EXPECT_EQ(targets, (std::vector<std::string>{"10.0.0.1:161", "printer-2", "[::1]:162"}));
    remove(path);
    EXPECT_FALSE(read_targets("/nonexistent/targets", targets, why));
}

}  // namespace
