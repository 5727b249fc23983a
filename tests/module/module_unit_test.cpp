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
    // A std::string rather than a C string, because one case contains a NUL byte and needs an
    // explicit length of 3 to keep what follows it.
    std::string bytes;
    std::string json;
    std::string terminal;
};

TEST(module_text, control_characters_are_escaped_and_invalid_utf8_is_latin1) {
    // Many cases come in pairs around a limit of UTF-8: e0 9f bf is overlong but e0 a0 80 is
    // U+0800, ed 9f bf is the last character before the surrogates, and f4 90 80 80 would be
    // U+110000, one past the end. In a refused sequence each byte stands alone: ed a0 80 becomes
    // U+00ED, U+00A0 and the control 80. Decoding resumes at the very next byte, so in e2 c3 a9
    // the lone e2 does not swallow the valid c3 a9.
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
        {"space_and_tilde", " ~\x1f", " ~\\u001f", " ~\\x1f"},
        {"u0080_first_c1", "\xc2\x80", "\\u0080", "\\x80"},
        {"u009f_last_c1", "\xc2\x9f", "\\u009f", "\\x9f"},
        {"u00a0_after_c1", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
        {"u00c0_low_bits_of_the_lead", "\xc3\x80", "\xc3\x80", "\xc3\x80"},
        {"continuation_as_a_lead", "\x81\x90\x80\x80", "\\u0081\\u0090\\u0080\\u0080",
         "\\x81\\x90\\x80\\x80"},
        {"lead_f9", "\xf9\x90\x80\x80", "\\u00f9\\u0090\\u0080\\u0080", "\xc3\xb9\\x90\\x80\\x80"},
        {"lead_c1_overlong", "\xc1\xbf", "\\u00c1\\u00bf", "\xc3\x81\xc2\xbf"},
        {"lead_df_last_two_byte", "\xdf\xbf", "\xdf\xbf", "\xdf\xbf"},
        {"u0800_first_three_byte", "\xe0\xa0\x80", "\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"overlong_three_byte", "\xe0\x9f\xbf", "\\u00e0\\u009f\\u00bf", "\xc3\xa0\\x9f\xc2\xbf"},
        {"before_surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"last_surrogate", "\xed\xbf\xbf", "\\u00ed\\u00bf\\u00bf", "\xc3\xad\xc2\xbf\xc2\xbf"},
        {"after_surrogates", "\xee\x80\x80", "\xee\x80\x80", "\xee\x80\x80"},
        {"byte_order_mark", "\xef\xbb\xbf", "\xef\xbb\xbf", "\xef\xbb\xbf"},
        {"replacement_character", "\xef\xbf\xbd", "\xef\xbf\xbd", "\xef\xbf\xbd"},
        {"u10000_first_four_byte", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        {"four_byte_printer", "\xf0\x9f\x96\xa8", "\xf0\x9f\x96\xa8", "\xf0\x9f\x96\xa8"},
        {"lead_f1", "\xf1\x80\x80\x80", "\xf1\x80\x80\x80", "\xf1\x80\x80\x80"},
        {"u10ffff_last", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"above_u10ffff", "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080",
         "\xc3\xb4\\x90\\x80\\x80"},
        {"lead_f5", "\xf5\x80", "\\u00f5\\u0080", "\xc3\xb5\\x80"},
        {"overlong_four_byte", "\xf0\x8f\xbf\xbf", "\\u00f0\\u008f\\u00bf\\u00bf",
         "\xc3\xb0\\x8f\xc2\xbf\xc2\xbf"},
        {"truncated_four_byte", "\xf0\x9f\x96", "\\u00f0\\u009f\\u0096", "\xc3\xb0\\x9f\\x96"},
        {"lead_where_a_continuation_belongs", "\xe2\xc3\xa9", "\\u00e2\xc3\xa9",
         "\xc3\xa2\xc3\xa9"},
        {"latin1_nbsp_and_y_umlaut", "\xa0\xff", "\\u00a0\\u00ff", "\xc2\xa0\xc3\xbf"},
        {"latin1_backslash_and_quote", "\xe9\\\"", "\\u00e9\\\\\\\"", "\xc3\xa9\\\\\""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_text(c.bytes), c.json);
        EXPECT_EQ(terminal_text(c.bytes), c.terminal);
    }
}

// Bits are numbered from the most significant bit of the first octet, as in SNMP bit strings, and
// names come out in that order.
TEST(module_errors, bits_follow_their_order_past_the_end_clear_above_14_ignored) {
    const uint8_t none[] = {0x00, 0x00};
    EXPECT_TRUE(error_names(none, 2).empty());
    // 0x80 is bit 0. In the second octet 0x02 is the seventh bit from the top, so 8 + 6 = 14, the
    // last bit with a name.
    const uint8_t first_and_last[] = {0x80, 0x02};
    EXPECT_EQ(error_names(first_and_last, 2),
              (std::vector<std::string>{"lowPaper", "overduePreventMaint"}));
    // 0x42 is 0100 0010 in binary, which sets bits 1 and 6. One octet is enough; the missing
    // second one counts as clear.
    const uint8_t one_octet[] = {0x42};
    EXPECT_EQ(error_names(one_octet, 1), (std::vector<std::string>{"noPaper", "offline"}));
    const uint8_t above[] = {0x00, 0x01, 0xff};
    EXPECT_TRUE(error_names(above, 3).empty()) << "bit 15 and beyond have no name";
    // A null pointer is acceptable together with a length of 0, as for a printer that returned an
    // empty string.
    EXPECT_TRUE(error_names(nullptr, 0).empty());
}

// The percentage is level * 100 / max, rounded down and held at 100 at most. Negative levels are
// codes rather than amounts, so they choose the state and give no percentage.
TEST(module_supplies, state_and_percent_follow_level_and_maximum) {
    struct Case {
        bool has_level;
        int64_t level;
        bool has_max;
        int64_t max;
        const char* state;
        // A real percentage lies between 0 and 100, which leaves -1 free to say that there is
        // none.
        int64_t percent;  // -1: null
    };
    // 1 of 3 gives 33, and 900 of 100 is held at 100. A maximum of 0 or -2 cannot be divided by,
    // so the state stays ok without a percentage; a maximum that is absent altogether makes the
    // state unknown, even though the level is there. Among the negative levels, -1 and -3 have
    // states of their own, while -2 and an unlisted code such as -9 both become unknown.
    const Case cases[] = {
        {true, 40, true, 100, "ok", 40},
        {true, 1, true, 3, "ok", 33},
        {true, 900, true, 100, "ok", 100},
        {true, 0, true, 8000, "ok", 0},
        {true, 7, true, 0, "ok", -1},
        {true, 0, true, 1, "ok", 0},
        {true, 1, true, 1, "ok", 100},
        {true, 99, true, 100, "ok", 99},
        {true, 7, true, -2, "ok", -1},
        {true, -1, true, 100, "other", -1},
        {true, -3, true, 100, "some-remaining", -1},
        {true, -2, true, 100, "unknown", -1},
        {true, -9, true, 100, "unknown", -1},
        {false, 0, true, 100, "unknown", -1},
        {true, 5, false, 0, "unknown", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " of " + std::to_string(c.max));
        SupplyState s = supply_state(c.has_level, c.level, c.has_max, c.max);
        EXPECT_STREQ(s.state, c.state);
        EXPECT_EQ(s.has_percent, c.percent >= 0);
        // The percent field is looked at just when has_percent is set; its value otherwise is not
        // part of what is tested.
        if (s.has_percent) {
            EXPECT_EQ(s.percent, c.percent);
        }
    }
}

// The same number means different things in different conventions: 5 is "down" for a device,
// "warmup" for a printer and a gap among the supply units. A value without a name is written as
// its decimal number, so that it still reaches the reader.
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

// Looks each listed property up by its id, so this check does not depend on the order of the list;
// the test that compares the words relies on the order as well.
TEST(module_catalogue, the_supported_list_describes_every_property_with_its_names) {
    IOxdSupportedPropertyList* list = make_supported_properties();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_count(), static_cast<int32_t>(catalogue().size()));
    IOxdListIterator* it = list->create_iterator(nullptr);
    // The first get_item reads where the iterator starts, and next_item moves it on before each
    // further read. A null item ends the loop.
    for (OxdSupportedProperty* p = list->get_item(it); p != nullptr;
         p = list->get_item(list->next_item(it))) {
        const Property* known = find_property(p->id);
        ASSERT_NE(known, nullptr);
        EXPECT_EQ(p->type, static_cast<int32_t>(known->kind));
        // Word lists go with enumerations: a property has one exactly when its catalogue entry
        // names a convention.
        EXPECT_EQ(p->word_list != nullptr, known->names != Names::none) << known->key;
    }
    // The iterator is given back through the list that made it, so this has to come before the
    // list is destroyed.
    list->destroy_iterator(it);
    list->destroy();
}

TEST(module_catalogue, every_property_by_its_key_kind_table_names_and_mib_oid) {
    struct Case {
        uint32_t id;
        const char* key;
        Kind kind;
        Table table;
        Names names;
        const char* oid;
    };
    // Keys repeat across tables ("description", "max", "level", "name"), so a key identifies a
    // property only together with its table, while ids are unique. Column ids follow on from the
    // id of their table's row record: supplies are 100 and their columns 101 to 105.
    const Case cases[] = {
        {1, "description", Kind::string, Table::none, Names::none, "1.3.6.1.2.1.1.1.0"},
        {2, "object_id", Kind::object_id, Table::none, Names::none, "1.3.6.1.2.1.1.2.0"},
        {3, "name", Kind::string, Table::none, Names::none, "1.3.6.1.2.1.1.5.0"},
        {4, "location", Kind::string, Table::none, Names::none, "1.3.6.1.2.1.1.6.0"},
        {5, "contact", Kind::string, Table::none, Names::none, "1.3.6.1.2.1.1.4.0"},
        {6, "uptime_ticks", Kind::number, Table::none, Names::none, "1.3.6.1.2.1.1.3.0"},
        {7, "model", Kind::string, Table::none, Names::none, "1.3.6.1.2.1.25.3.2.1.3.1"},
        {8, "serial", Kind::string, Table::none, Names::none, "1.3.6.1.2.1.43.5.1.1.17.1"},
        {9, "page_count", Kind::number, Table::none, Names::none, "1.3.6.1.2.1.43.10.2.1.4.1.1"},
        {10, "device_status", Kind::enumeration, Table::none, Names::device_status,
         "1.3.6.1.2.1.25.3.2.1.5.1"},
        {11, "printer_status", Kind::enumeration, Table::none, Names::printer_status,
         "1.3.6.1.2.1.25.3.5.1.1.1"},
        {12, "errors", Kind::bits, Table::none, Names::none, "1.3.6.1.2.1.25.3.5.1.2.1"},
        {101, "description", Kind::string, Table::supplies, Names::none, "1.3.6.1.2.1.43.11.1.1.6"},
        {102, "type", Kind::enumeration, Table::supplies, Names::supply_type,
         "1.3.6.1.2.1.43.11.1.1.5"},
        {103, "unit", Kind::enumeration, Table::supplies, Names::supply_unit,
         "1.3.6.1.2.1.43.11.1.1.7"},
        {104, "max", Kind::number, Table::supplies, Names::none, "1.3.6.1.2.1.43.11.1.1.8"},
        {105, "level", Kind::number, Table::supplies, Names::none, "1.3.6.1.2.1.43.11.1.1.9"},
        {201, "name", Kind::string, Table::trays, Names::none, "1.3.6.1.2.1.43.8.2.1.13"},
        {202, "max", Kind::number, Table::trays, Names::none, "1.3.6.1.2.1.43.8.2.1.9"},
        {203, "level", Kind::number, Table::trays, Names::none, "1.3.6.1.2.1.43.8.2.1.10"},
        {301, "severity", Kind::enumeration, Table::alerts, Names::alert_severity,
         "1.3.6.1.2.1.43.18.1.1.2"},
        {302, "description", Kind::string, Table::alerts, Names::none, "1.3.6.1.2.1.43.18.1.1.8"},
    };
    // Asserted rather than expected, because the loop indexes cases with the catalogue's position
    // and would run past the array if the catalogue were longer.
    ASSERT_EQ(catalogue().size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < catalogue().size(); ++i) {
        const Property& p = catalogue()[i];
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(p.id, c.id);
        EXPECT_STREQ(p.key, c.key);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.table, c.table);
        EXPECT_EQ(p.names, c.names);
        std::string dotted;
        // Joins the parts with dots and puts none before the first, so 1, 3, 6 becomes "1.3.6".
        for (uint32_t sub : p.oid) dotted += (dotted.empty() ? "" : ".") + std::to_string(sub);
        EXPECT_EQ(dotted, c.oid);
        // Compares addresses: the lookup must return the catalogue's own entry and not merely an
        // equal one.
        EXPECT_EQ(find_property(c.id), &p);
    }
    // Ids without a property must give a null pointer, for small numbers, for the ids of row
    // records and for the largest 32-bit value alike.
    EXPECT_EQ(find_property(0), nullptr);
    EXPECT_EQ(find_property(ROW_SUPPLY), nullptr) << "a row's record is not a column";
    EXPECT_EQ(find_property(511), nullptr);
    EXPECT_EQ(find_property(512), nullptr);
    EXPECT_EQ(find_property(UINT32_MAX), nullptr);
    // These ids stand for a whole row and lie one below the table's first column. Properties
    // outside a table have no row, which is reported as 0.
    EXPECT_EQ(row_id_of(Table::supplies), 100u);
    EXPECT_EQ(row_id_of(Table::trays), 200u);
    EXPECT_EQ(row_id_of(Table::alerts), 300u);
    EXPECT_EQ(row_id_of(Table::none), 0u);
}

// Walks the list and the catalogue side by side, so the two must have the same order. Each item's
// param_1 has to hold the table and param_2 the convention, both as the numeric values of their
// enumerators.
TEST(module_catalogue, the_supported_list_carries_each_enumerations_values_as_words) {
    IOxdSupportedPropertyList* list = make_supported_properties();
    ASSERT_NE(list, nullptr);
    IOxdListIterator* it = list->create_iterator(nullptr);
    size_t i = 0;
    for (OxdSupportedProperty* s = list->get_item(it); s != nullptr;
         s = list->get_item(list->next_item(it)), ++i) {
        // Stops before the index below goes out of range, should the list hold more items than the
        // catalogue.
        ASSERT_LT(i, catalogue().size());
        const Property& p = catalogue()[i];
        SCOPED_TRACE(p.id);
        EXPECT_EQ(s->id, p.id);
        EXPECT_EQ(s->param_1, static_cast<uint32_t>(p.table));
        EXPECT_EQ(s->param_2, static_cast<uint32_t>(p.names));
        EXPECT_EQ(s->typed_block, nullptr);
        // Properties without a convention have no words to check.
        if (s->word_list == nullptr) continue;
        // Every word has a name, and the next value past the last word has none.
        std::string names;
        for (uint32_t w = 0; w < s->word_list->count; ++w) {
            std::string name = enumeration_name(p.names, s->word_list->entries[w]);
            // An unnamed value comes back as its own number, so a result that differs from the
            // number proves that the word has a name.
            EXPECT_NE(name, std::to_string(s->word_list->entries[w]));
            names += name + " ";
        }
        // Together with the ascending order checked below, this shows that the list does not stop
        // short of the highest named value. For supply types the last word is 34, and 35 must come
        // back as "35".
        EXPECT_EQ(enumeration_name(p.names, s->word_list->entries[s->word_list->count - 1] + 1),
                  std::to_string(s->word_list->entries[s->word_list->count - 1] + 1));
        // Indexed by the numeric value of Names, with 0 for none. A convention added to the
        // enumeration needs its count at the matching place, or the lookup reads the wrong entry.
        // Gaps are not counted: supply units run up to 19 but leave out 5, 6, 9 and 10, which
        // makes 15.
        const uint32_t counts[] = {0, 5, 5, 34, 15, 4};  // by Names
        EXPECT_EQ(s->word_list->count, counts[static_cast<uint32_t>(p.names)]) << names;
        // Strictly ascending, so a value listed twice fails as well.
        for (uint32_t w = 1; w < s->word_list->count; ++w)
            EXPECT_LT(s->word_list->entries[w - 1], s->word_list->entries[w]);
    }
    // The loop ends at the first null item; this makes sure that it did not end early.
    EXPECT_EQ(i, catalogue().size());
    list->destroy_iterator(it);
    list->destroy();
}

TEST(module_enumerations, every_named_value_of_each_convention) {
    struct Case {
        Names names;
        const char* values;  // the names of 0 to 36, as enumeration_name gives them
    };
    // Position in the text is the value, starting from 0. The numbers in between are the unnamed
    // ones: alert severities have no name for 2, and each text ends with the first number past its
    // convention.
    const Case cases[] = {
        {Names::device_status, "0 unknown running warning testing down 6"},
        {Names::printer_status, "0 other unknown idle printing warmup 6"},
        {Names::supply_type,
         "0 other unknown toner wasteToner ink inkCartridge inkRibbon wasteInk opc developer "
         "fuserOil solidWax ribbonWax wasteWax fuser coronaWire fuserOilWick cleanerUnit "
         "fuserCleaningPad transferUnit tonerCartridge fuserOiler water wasteWater "
         "glueWaterAdditive wastePaper bindingSupply bandingSupply stitchingWire shrinkWrap "
         "paperWrap staples inserts covers 35"},
        {Names::supply_unit,
         "0 other unknown tenThousandthsOfInches micrometers 5 6 impressions sheets 9 10 hours "
         "thousandthsOfOunces tenthsOfGrams hundrethsOfFluidOunces tenthsOfMilliliters feet "
         "meters items percent 20"},
        {Names::alert_severity, "0 other 2 critical warning warningBinaryChangeEvent 6"},
        {Names::none, "0 1 2"},
    };
    for (const Case& c : cases) {
        std::string all;
        const std::string expected = c.values;
        // Asks for one value after another until the joined text is at least as long as the
        // expected one, so no count per convention is needed. A wrong name changes the text and
        // fails the comparison after the loop.
        for (int64_t v = 0; all.size() < expected.size(); ++v)
            all += (v == 0 ? "" : " ") + enumeration_name(c.names, v);
        EXPECT_EQ(all, expected);
    }
    EXPECT_EQ(enumeration_name(Names::supply_type, -1), "-1");
    // 4294967299 is 2^32 + 3. Cut down to 32 bits it would be 3 and come back as "toner", so this
    // proves that the whole value is compared.
    EXPECT_EQ(enumeration_name(Names::supply_type, 4294967299LL), "4294967299");
}

// Sets one bit at a time, so a name attached to the wrong position cannot be hidden by its
// neighbours.
TEST(module_errors, every_bit_by_its_name) {
    const char* const names[] = {"lowPaper",
                                 "noPaper",
                                 "lowToner",
                                 "noToner",
                                 "doorOpen",
                                 "jammed",
                                 "offline",
                                 "serviceRequested",
                                 "inputTrayMissing",
                                 "outputTrayMissing",
                                 "markerSupplyMissing",
                                 "outputNearFull",
                                 "outputFull",
                                 "inputTrayEmpty",
                                 "overduePreventMaint"};
    for (size_t bit = 0; bit < 15; ++bit) {
        uint8_t bytes[2] = {0, 0};
        // Bit 9, for example, goes to byte 9 / 8 = 1 as 0x80 >> 1 = 0x40, and must give
        // "outputTrayMissing".
        bytes[bit / 8] = static_cast<uint8_t>(0x80u >> (bit % 8));
        EXPECT_EQ(error_names(bytes, 2), std::vector<std::string>{names[bit]}) << bit;
    }
    const uint8_t all[] = {0xff, 0xff};
    // All 16 bits are set but bit 15 has no name, which leaves 15.
    EXPECT_EQ(error_names(all, 2).size(), 15u);
    // The second byte is there in memory, but the length of 1 has to keep it from being read.
    EXPECT_EQ(error_names(all, 1).size(), 8u) << "bits past the string are clear";
}

TEST(module_numbers, decimal_text_within_counter64_and_integer_ranges) {
    struct Case {
        const char* text;
        bool ok;
        // The largest accepted number does not fit in a signed 64-bit integer, so the expectation
        // is split in two: 18446744073709551615 is 1844674407 * 10^10 + 3709551615. C++ division
        // truncates toward zero, so both parts of a negative value are negative or zero.
        int64_t high;  // the value / 10^10, and its remainder
        int64_t low;
    };
    // The limit is 2^64 - 1 in either direction, and 2^64 is refused. Length counts too: 20 digits
    // with leading zeros are accepted, 21 are not, although the value is just 1. A minus sign is
    // allowed once and in front, a plus sign or a space not at all. The characters "/" and ":" are
    // the ASCII neighbours of "0" and "9" and catch a digit test that is off by one.
    const Case cases[] = {
        {"0", true, 0, 0},
        {"-0", true, 0, 0},
        {"7", true, 0, 7},
        {"-5", true, 0, -5},
        {"-2147483648", true, 0, -2147483648LL},
        {"18446744073709551615", true, 1844674407, 3709551615},
        {"00000000000000000001", true, 0, 1},
        {"-18446744073709551615", true, -1844674407, -3709551615},
        {"18446744073709551616", false, 0, 0},
        {"99999999999999999999", false, 0, 0},
        {"000000000000000000001", false, 0, 0},
        {"", false, 0, 0},
        {"-", false, 0, 0},
        {"+1", false, 0, 0},
        {"1a", false, 0, 0},
        {"a1", false, 0, 0},
        {"1 ", false, 0, 0},
        {"1-", false, 0, 0},
        {"--1", false, 0, 0},
        {"/", false, 0, 0},
        {":", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A recognisable starting value, so that a refused text which still wrote a partial result
        // would be noticed.
        Wide v = 12345;
        EXPECT_EQ(parse_number(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(static_cast<int64_t>(v / 10000000000LL), c.high);
            EXPECT_EQ(static_cast<int64_t>(v % 10000000000LL), c.low);
        } else {
            EXPECT_EQ(static_cast<int64_t>(v), 12345) << "unchanged when refused";
        }
    }
}

// The result is the address form that net-snmp takes, with the transport in front and the port
// made explicit.
TEST(module_targets, host_port_ipv6_and_names_become_peers) {
    struct Case {
        const char* target;
        const char* peer;  // NULL: refused
    };
    // Without a port the SNMP port 161 is added. Brackets select udp6, and a bare address with
    // several colons such as "::1" is taken whole as IPv6 and gets its brackets, instead of being
    // split at the last colon. A port must be a number from 1 to 65535, so 0, 99999 and an empty
    // one are refused, as is text after the closing bracket.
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
    // mkstemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/oxd-targets-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // From here the stream owns the descriptor, and fclose closes both.
    FILE* f = fdopen(fd, "w");
    // Covers a comment on a line of its own, one after a space, an empty line, spaces around a
    // name, a commented-out target, and a # directly after the port. Three targets must remain, in
    // the order of the file.
    fputs("# fleet\n10.0.0.1:161 # first\n\n   printer-2   \n#x:1\n[::1]:162#c\n", f);
    // Closing writes out the buffered text; read_targets opens the file by its path and would
    // otherwise find it empty.
    fclose(f);
    std::vector<std::string> targets;
    std::string why;
    EXPECT_TRUE(read_targets(path, targets, why));
    EXPECT_EQ(targets, (std::vector<std::string>{"10.0.0.1:161", "printer-2", "[::1]:162"}));
    remove(path);
    // A file that cannot be opened is reported as false, which keeps it apart from a file without
    // targets.
    EXPECT_FALSE(read_targets("/nonexistent/targets", targets, why));
}

}  // namespace
