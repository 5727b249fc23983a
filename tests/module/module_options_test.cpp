// The printer module's command line: every option's value and range, the errors a person sees,
// targets and the targets file.
#include <stdio.h>
#include <stdlib.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "credentials.h"

namespace {

using namespace oxd_module;

// parse_options over `args`, the program's name first.
bool parse(const std::vector<std::string>& args, Options& options, std::string& why) {
    // The strings are all in place before a pointer into one is taken: a later insert could move
    // them and leave argv pointing at freed memory. The copies also give the parser writable
    // characters, which string literals are not.
    std::vector<std::string> copies = {"oxd_printer_module"};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(&a[0]);
    // Ends the array as main()'s argv ends, but is not counted: for {"h"} argc is 2 while argv
    // holds three entries.
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(copies.size()), argv.data(), options, why);
}

// One refused command line: `args` leaves out the program's name, which parse() adds, and `why` is
// the whole message, not a part of it. `name` becomes part of the test's name, so it has to be
// unique in the table and made of letters, digits and underscores.
struct Refused {
    const char* name;
    std::vector<std::string> args;
    const char* why;
};

// A failing case shows as its name, not as its bytes.
void PrintTo(const Refused& r, std::ostream* out) {
    *out << r.name;
}

// Holds no state of its own; it ties the body below to the table of cases, and each case runs as a
// test of its own with fresh Options.
class module_options_refused : public ::testing::TestWithParam<Refused> {};

// The message is compared in full, so a change of wording or of a range in the parser has to be
// made in the table too.
TEST_P(module_options_refused, with_the_error_a_person_reads) {
    Options options;
    std::string why;
    // EXPECT rather than ASSERT, so that a command line wrongly accepted still shows what `why`
    // held.
    EXPECT_FALSE(parse(GetParam().args, options, why));
    EXPECT_EQ(why, GetParam().why);
}

// Rows without a target, such as {"--timeout"}, show that a missing value is told before a missing
// target. Numbers are judged as written as well as by value: "0050" is refused for --warning
// although 50 is in range, and "8x" is not cut down to 8. Checks that span options use the
// defaults for what was not given: --critical 21 alone fails against the default warning of 20.
const Refused REFUSED[] = {
    // An option given last without its value; the value check must not read past argv.
    {"trailing_parallel", {"h", "--parallel"}, "--parallel needs a value"},
    {"trailing_timeout_alone", {"--timeout"}, "--timeout needs a value"},
    {"trailing_deadline_alone", {"--deadline"}, "--deadline needs a value"},
    {"trailing_retries", {"h", "--retries"}, "--retries needs a value"},
    {"trailing_user", {"--usm", "h", "--user"}, "--user needs a value"},
    {"trailing_level", {"--usm", "h", "--level"}, "--level needs a value"},
    {"trailing_auth", {"--usm", "h", "--auth"}, "--auth needs a value"},
    {"trailing_priv", {"--usm", "h", "--priv"}, "--priv needs a value"},
    {"trailing_set", {"h", "--set"}, "--set needs a value"},
    {"trailing_targets", {"h", "--targets"}, "--targets needs a value"},
    {"trailing_warning", {"h", "--warning"}, "--warning needs a value"},
    {"trailing_critical_alone", {"--critical"}, "--critical needs a value"},
    {"trailing_profiles", {"h", "--profiles"}, "--profiles needs a value"},
    {"trailing_profile", {"h", "--profile"}, "--profile needs a value"},
    {"trailing_context", {"--usm", "h", "--context"}, "--context needs a value"},
    {"warning_above",
     {"--warning", "101", "h"},
     "--warning takes a whole percentage from 0 to 100"},
    {"warning_negative",
     {"--warning", "-1", "h"},
     "--warning takes a whole percentage from 0 to 100"},
    {"warning_four_digits",
     {"--warning", "0050", "h"},
     "--warning takes a whole percentage from 0 to 100"},
    {"critical_with_a_sign",
     {"--critical", "5%", "h"},
     "--critical takes a whole percentage from 0 to 100"},
    {"critical_empty",
     {"--critical", "", "h"},
     "--critical takes a whole percentage from 0 to 100"},
    {"critical_above_warning",
     {"--warning", "10", "--critical", "11", "h"},
     "the thresholds need 0 <= critical <= warning <= 100 (percent); got warning 10, critical 11"},
    {"critical_above_the_default_warning",
     {"--critical", "21", "h"},
     "the thresholds need 0 <= critical <= warning <= 100 (percent); got warning 20, critical 21"},
    {"context_without_usm", {"--context", "ctx", "h"}, "--context goes with --usm"},
    {"profile_with_a_blank",
     {"--profile", "a b", "h"},
     "--profile takes a name of letters, digits, '.', '_' and '-'"},
    {"profile_empty",
     {"--profile", "", "h"},
     "--profile takes a name of letters, digits, '.', '_' and '-'"},
    {"profile_with_a_slash",
     {"--profile", "../x", "h"},
     "--profile takes a name of letters, digits, '.', '_' and '-'"},
    {"profile_without_a_profiles_file",
     {"--profile", "office", "h"},
     "a profile is named: --profiles FILE is needed"},
    {"v2c_then_usm", {"--v2c", "--usm", "h"}, "--v2c and --usm exclude each other"},
    {"usm_then_v2c", {"--usm", "h", "--v2c"}, "--v2c and --usm exclude each other"},
    {"parallel_zero", {"--parallel", "0", "h"}, "--parallel takes a number from 1 to 10000"},
    {"parallel_above", {"--parallel", "10001", "h"}, "--parallel takes a number from 1 to 10000"},
    {"parallel_letters", {"--parallel", "8x", "h"}, "--parallel takes a number from 1 to 10000"},
    {"parallel_empty", {"--parallel", "", "h"}, "--parallel takes a number from 1 to 10000"},
    {"retries_negative", {"--retries", "-1", "h"}, "--retries takes a number from 0 to 20"},
    {"retries_above", {"--retries", "21", "h"}, "--retries takes a number from 0 to 20"},
    {"retries_letters", {"--retries", "2s", "h"}, "--retries takes a number from 0 to 20"},
    {"retries_empty", {"--retries", "", "h"}, "--retries takes a number from 0 to 20"},
    {"timeout_zero",
     {"--timeout", "0", "h"},
     "--timeout takes a number of seconds from 0.01 to 3600"},
    {"timeout_below",
     {"--timeout", "0.009", "h"},
     "--timeout takes a number of seconds from 0.01 to 3600"},
    {"timeout_above",
     {"--timeout", "3600.5", "h"},
     "--timeout takes a number of seconds from 0.01 to 3600"},
    {"timeout_unit",
     {"--timeout", "2s", "h"},
     "--timeout takes a number of seconds from 0.01 to 3600"},
    {"timeout_empty",
     {"--timeout", "", "h"},
     "--timeout takes a number of seconds from 0.01 to 3600"},
    {"timeout_not_a_number",
     {"--timeout", "nan", "h"},
     "--timeout takes a number of seconds from 0.01 to 3600"},
    {"the_first_error_is_the_one_reported",
     {"--timeout", "0", "--parallel", "0", "h"},
     "--timeout takes a number of seconds from 0.01 to 3600"},
    {"deadline_zero",
     {"--deadline", "0", "h"},
     "--deadline takes a number of seconds from 0.01 to 86400"},
    {"deadline_above",
     {"--deadline", "86401", "h"},
     "--deadline takes a number of seconds from 0.01 to 86400"},
    {"unknown_long_option", {"--jsn", "h"}, "unknown option --jsn"},
    {"unknown_short_option_alone", {"-x"}, "unknown option -x"},
    {"a_lone_dash", {"-", "h"}, "unknown option -"},
    {"set_unknown_name",
     {"--set", "colour=red", "h"},
     "--set takes contact=VALUE, name=VALUE or location=VALUE"},
    {"set_without_value",
     {"--set", "contact", "h"},
     "--set takes contact=VALUE, name=VALUE or location=VALUE"},
    {"set_empty_name",
     {"--set", "=x", "h"},
     "--set takes contact=VALUE, name=VALUE or location=VALUE"},
    {"user_without_usm",
     {"--user", "bob", "h"},
     "--user, --level, --auth and --priv go with --usm"},
    {"level_without_usm",
     {"--level", "authPriv", "h"},
     "--user, --level, --auth and --priv go with --usm"},
    {"auth_with_v2c",
     {"--v2c", "--auth", "SHA", "h"},
     "--user, --level, --auth and --priv go with --usm"},
    {"priv_without_usm",
     {"--priv", "AES", "h"},
     "--user, --level, --auth and --priv go with --usm"},
    {"no_target", {"--json"}, "no target given"},
    {"nothing_at_all", {}, "no target given"},
    {"a_bad_target", {"printer-1", "host:0"}, "not a target: host:0"},
    {"an_empty_bracket", {"[]"}, "not a target: []"},
    {"unknown_level", {"--usm", "--level", "high", "h"}, "unknown --level high"},
    {"unknown_auth", {"--usm", "--auth", "SHA1", "h"}, "unknown --auth SHA1"},
    {"unknown_priv", {"--usm", "--priv", "AES-512", "h"}, "unknown --priv AES-512"},
    {"unreadable_targets_file",
     {"--targets", "/nonexistent/fleet"},
     "cannot read the targets file /nonexistent/fleet"},
    {"a_folder_as_targets_file", {"h", "--targets", "/"}, "cannot read the targets file /"},
};

// ValuesIn copies the rows, and the lambda names each test after its row; without it googletest
// would number them, and a new row in the middle would shift the names of those after it. Two rows
// of one name stop the test program at its start.
INSTANTIATE_TEST_SUITE_P(cases, module_options_refused, ::testing::ValuesIn(REFUSED),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                             return std::string(info.param.name);
                         });

// A timeout or retries of -1 stands for "not given". It lies outside both ranges, so an explicit
// --retries 0 can still be told from no option at all. The USM names likewise stay empty here
// instead of being filled with the defaults the usage speaks of.
TEST(module_options, defaults_when_only_a_target_is_given) {
    Options o;
    std::string why;
    ASSERT_TRUE(parse({"printer-1"}, o, why)) << why;
    EXPECT_FALSE(o.help);
    EXPECT_FALSE(o.version);
    EXPECT_FALSE(o.json);
    EXPECT_FALSE(o.usm);
    EXPECT_EQ(o.parallel, 64);
    EXPECT_EQ(o.timeout, -1);
    EXPECT_EQ(o.retries, -1);
    EXPECT_EQ(o.deadline, 30);
    EXPECT_TRUE(o.user.empty() && o.level.empty() && o.auth.empty() && o.priv.empty());
    EXPECT_TRUE(o.sets.empty());
    EXPECT_EQ(o.targets, std::vector<std::string>{"printer-1"});
    EXPECT_EQ(why, "");
}

// Both ends of each range belong to it. The refused table holds the neighbours just outside, such
// as 0 and 10001 for --parallel or 0.009 and 3600.5 for --timeout, so a limit that moves either
// way fails one of the two tests.
TEST(module_options, every_value_at_the_ends_of_its_range_is_taken) {
    Options o;
    std::string why;
    ASSERT_TRUE(parse({"--json", "--parallel", "1", "--timeout", "0.01", "--retries", "0",
                       "--deadline", "86400", "a", "b"},
                      o, why))
        << why;
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.parallel, 1);
    // 0.01 has no exact binary form, so the comparison allows the last few bits to differ.
    EXPECT_DOUBLE_EQ(o.timeout, 0.01);
    EXPECT_EQ(o.retries, 0);
    EXPECT_DOUBLE_EQ(o.deadline, 86400);
    EXPECT_EQ(o.targets, (std::vector<std::string>{"a", "b"}));

    // The opposite ends go into fresh Options, so no value of the first parse can pass for one of
    // the second.
    Options p;
    ASSERT_TRUE(parse(
        {"--parallel", "10000", "--timeout", "3600", "--retries", "20", "--deadline", "0.01", "h"},
        p, why))
        << why;
    EXPECT_EQ(p.parallel, 10000);
    EXPECT_DOUBLE_EQ(p.timeout, 3600);
    EXPECT_EQ(p.retries, 20);
    EXPECT_DOUBLE_EQ(p.deadline, 0.01);
}

TEST(module_options, thresholds_problems_profiles_and_context_as_given) {
    Options o;
    std::string why;
    // Read before any parse: these defaults come with Options itself, and the parser changes them
    // only when an option says so.
    EXPECT_EQ(o.thresholds.warning, 20);
    EXPECT_EQ(o.thresholds.critical, 5);
    // --context needs --usm beside it and --profile needs --profiles; without its partner each is
    // refused, as the table above shows. The thresholds are given at the far ends of their range,
    // 100 and 0.
    ASSERT_TRUE(parse({"--usm", "--warning", "100", "--critical", "0", "--problems", "--profiles",
                       "/etc/p", "--profile", "Office-2_a.b", "--context", "ctx", "h"},
                      o, why))
        << why;
    EXPECT_EQ(o.thresholds.warning, 100);
    EXPECT_EQ(o.thresholds.critical, 0);
    EXPECT_TRUE(o.problems);
    EXPECT_EQ(o.profiles, "/etc/p");
    EXPECT_EQ(o.profile, "Office-2_a.b");
    EXPECT_EQ(o.context, "ctx");
    // One entry per target, empty where the target names no profile itself. The profile of
    // --profile is not copied into it but stays in `profile`, so code that picks a target's
    // credentials has to look at both.
    EXPECT_EQ(o.target_profiles, std::vector<std::string>{""});
    // Equal thresholds are allowed, since the rule is critical <= warning: 7 and 7 pass where 10
    // and 11 do not. A warning of 7 also lies below the default of 20, so the pair is judged by
    // its final values.
    Options equal;
    ASSERT_TRUE(parse({"--warning", "7", "--critical", "7", "h"}, equal, why)) << why;
    EXPECT_EQ(equal.thresholds.warning, 7);
    EXPECT_EQ(equal.thresholds.critical, 7);
    Options plain;
    ASSERT_TRUE(parse({"h"}, plain, why));
    EXPECT_FALSE(plain.problems);
    EXPECT_TRUE(plain.profiles.empty() && plain.profile.empty() && plain.context.empty());
}

// Case is ignored when a name is checked, but the text is stored as typed: "AUTHNOPRIV" stays in
// capitals. Code that reads level, auth or priv later must not expect one fixed spelling.
TEST(module_options, usm_names_are_kept_as_given_and_matched_without_case) {
    Options o;
    std::string why;
    ASSERT_TRUE(parse({"--usm", "--user", "ops", "--level", "AUTHNOPRIV", "--auth", "sha-256",
                       "--priv", "aes-192", "h"},
                      o, why))
        << why;
    EXPECT_TRUE(o.usm);
    EXPECT_EQ(o.user, "ops");
    EXPECT_EQ(o.level, "AUTHNOPRIV");
    EXPECT_EQ(o.auth, "sha-256");
    EXPECT_EQ(o.priv, "aes-192");
    // "none" is taken for both protocols, in either case.
    Options none;
    EXPECT_TRUE(parse({"--usm", "--level", "noAuthNoPriv", "--auth", "none", "--priv", "NONE", "h"},
                      none, why))
        << why;
    // Only a mix of the two modes is refused; repeating the same one changes nothing. A check that
    // merely counted mode options would fail here.
    for (const char* mode : {"--v2c", "--usm"}) {
        Options twice;
        EXPECT_TRUE(parse({mode, mode, "h"}, twice, why)) << mode << " given twice: " << why;
        EXPECT_EQ(twice.usm, std::string(mode) == "--usm");
    }
}

// The split is at the first '=': "sysName=a=b" gives the name sysName and the value "a=b".
// "location=" is a write of an empty value, whereas "contact" with no '=' at all is refused in the
// table above.
TEST(module_options, writes_name_their_property_and_keep_everything_after_the_first_equals) {
    Options o;
    std::string why;
    ASSERT_TRUE(parse(
        {"--set", "contact=ops@example.net", "--set", "sysName=a=b", "--set", "location=", "--set",
         "name=n", "--set", "sysLocation=l", "--set", "sysContact=c", "h"},
        o, why))
        << why;
    // The short name and the sys name lead to the same number: contact is 5, name 3, location 4.
    // Order is kept and repeats are not merged, so property 3 is there twice, first as "a=b" and
    // then as "n".
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {5, "ops@example.net"}, {3, "a=b"}, {4, ""}, {3, "n"}, {4, "l"}, {5, "c"}};
    EXPECT_EQ(o.sets, expected);
}

TEST(module_options, help_and_version_need_no_target_and_win_over_later_checks) {
    for (const char* flag : {"--help", "-h"}) {
        // Without the flag this line would end in "no target given"; `why` must stay empty, as
        // nothing went wrong.
        Options o;
        std::string why;
        EXPECT_TRUE(parse({flag}, o, why)) << flag;
        EXPECT_TRUE(o.help);
        EXPECT_EQ(why, "");
        // --user without --usm is refused elsewhere, but that check spans several options and is
        // left out once help is asked for, even when the flag comes last.
        Options with_usm_items;
        EXPECT_TRUE(parse({"--user", "x", flag}, with_usm_items, why)) << flag;
    }
    Options v;
    std::string why;
    EXPECT_TRUE(parse({"--version"}, v, why));
    EXPECT_TRUE(v.version);
    EXPECT_FALSE(v.help);
    // An option the parser refuses is refused even with --help.
    Options bad;
    // A value is checked as its option is read, so the bad --parallel is found although --help
    // came before it.
    EXPECT_FALSE(parse({"--help", "--parallel", "0"}, bad, why));
}

TEST(module_options, the_usage_names_every_option_and_its_range) {
    const std::string usage = USAGE;
    // These are plain substring searches: they show that a text is present, not which option it
    // belongs to. The checks further down look at the lines themselves.
    for (const char* text : {"--json",
                             "--parallel",
                             "1 to 10000",
                             "(default 64)",
                             "--timeout",
                             "(default 1)",
                             "--retries",
                             "0 to 20",
                             "(default 3)",
                             "--deadline",
                             "(default 30)",
                             "--v2c",
                             "--usm",
                             "--user",
                             "printer-admin",
                             "--level",
                             "noAuthNoPriv | authNoPriv | authPriv",
                             "(default authPriv)",
                             "--auth",
                             "MD5 | SHA | SHA-224 | SHA-256 | SHA-384 | SHA-512",
                             "(default SHA)",
                             "--priv",
                             "DES | AES | AES-192 | AES-256",
                             "(default AES)",
                             "--set",
                             "--targets",
                             "--help",
                             "--version",
                             "OXD_COMMUNITY",
                             "OXD_WRITE_COMMUNITY",
                             "OXD_AUTH_PASSWORD",
                             "OXD_PRIV_PASSWORD",
                             "OXD_DEFAULT_COMMUNITY",
                             "OXD_DEFAULT_AUTH_PASSWORD",
                             "OXD_DEFAULT_PRIV_PASSWORD"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
    // These pieces hold line ends and indentation, so they pin the layout too: rewrapping the
    // usage at one of these places fails here.
    for (const char* text :
         {"[--v2c | --usm [--user NAME] [--level L] [--auth P] [--priv P]",
          "[--set NAME=VALUE]... (TARGET... | --targets FILE)\n",
          "port 161 when\n              left out; a link-local IPv6 address names its interface"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
    // The synopsis names each option that a line explains, and only those, --help and --version
    // aside.
    auto options_in = [](const std::string& text) {
        // A set, because an option may be named several times and only its presence counts.
        std::set<std::string> found;
        // The search goes on two characters later, past the dashes just found; starting again at
        // the same place would loop for ever.
        for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
            // A name runs to the first character outside the list, so "[--user NAME]" gives
            // "--user". A full stop directly after an option would be taken into its name. When
            // nothing ends the name, the huge length makes substr stop at the end of the text.
            size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-.", at + 2);
            found.insert(text.substr(at, end - at));
        }
        return found;
    };
    // The last line of the synopsis divides the usage: what stands before it is the synopsis, what
    // follows explains it. The cut falls before "--help", so neither it nor --version gets into
    // the first set.
    const std::string last = "--help | --version\n";
    const size_t split = usage.find(last);
    ASSERT_NE(split, std::string::npos);
    std::set<std::string> synopsis = options_in(usage.substr(0, split));
    std::set<std::string> explained;
    // An explaining line begins with two blanks and a dash. Lines indented further are
    // continuations and are passed over.
    for (size_t at = usage.find("\n  -", split); at != std::string::npos;
         at = usage.find("\n  -", at + 1)) {
        // `at` is the line end before the entry, so the search for its own end starts one further
        // on. Each option on that first line counts, while one mentioned in a continuation line
        // does not.
        for (const std::string& o : options_in(usage.substr(at, usage.find('\n', at + 1) - at)))
            explained.insert(o);
    }
    // Equality works both ways: an option added to the synopsis without a line of its own fails,
    // and so does a line missing from the synopsis.
    EXPECT_EQ(synopsis, explained);
    // The usage's phrases, its lines joined.
    std::string joined;
    // Each run of blanks and line ends becomes one blank, and those at the very start are dropped:
    // "port 161 when", a line end and the indentation before "left out" become "port 161 when left
    // out". The phrases below can then be found wherever the usage breaks its lines.
    for (size_t i = 0; i < usage.size(); ++i) {
        if (usage[i] != ' ' && usage[i] != '\n') {
            joined += usage[i];
        } else if (!joined.empty() && joined.back() != ' ') {
            joined += ' ';
        }
    }
    for (const char* phrase :
         {"a line may end with profile=NAME for that target's credentials",
          "0 <= critical <= warning <= 100", "(default 20)", "(default 5)",
          "Exit status: 0 every target read and every write done",
          "1 bad usage or a setting net-snmp cannot use, 2 no response, 3 authentication failed, "
          "4 any other error (a deadline passed",
          "5 a write failed", "130 or 143 interrupted by SIGINT or SIGTERM"})
        EXPECT_NE(joined.find(phrase), std::string::npos) << phrase;
    // Each option has a line of its own that says what it does.
    for (const char* option :
         {"TARGET", "--targets", "--json", "--parallel", "--timeout", "--retries", "--deadline",
          "--v2c", "--user", "--level", "--auth", "--priv", "--context", "--profiles", "--profile",
          "--warning", "--critical", "--problems", "--set"})
        EXPECT_NE(usage.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    // 26 is the length of the literal, its final blank included, and has to change with it.
    EXPECT_EQ(usage.compare(0, 26, "usage: oxd_printer_module "), 0);
    EXPECT_EQ(usage.back(), '\n');
}

// Only the labels are checked, not the version numbers after them, so a new release of the library
// or of net-snmp leaves this test alone.
TEST(module_options, the_version_line_names_the_program_the_library_and_net_snmp) {
    const std::string line = version_line("prog");
    EXPECT_EQ(line.compare(0, 5, "prog "), 0) << line;
    EXPECT_NE(line.find("(oxmDevCommon "), std::string::npos) << line;
    EXPECT_NE(line.find(", net-snmp "), std::string::npos) << line;
    EXPECT_EQ(line.back(), ')') << line;
}

// A target as a person writes it, and the net-snmp address with transport and port that it must
// become.
struct PeerCase {
    const char* target;
    const char* peer;  // NULL: refused
};

TEST(module_targets, ports_brackets_and_separators_at_their_limits) {
    // A port may have up to five digits and is passed on as written: "00161" stays so, and 65535
    // is the highest. Without brackets, several colons mean an IPv6 address as a whole: in
    // "fe80::1:2" the 2 is part of the address and port 161 is added, while "[::1]:1" does name
    // port 1. Blanks, control characters and '/' are refused, but bytes above 0x7f pass.
    const PeerCase cases[] = {
        {"host:1", "udp:host:1"},
        {"host:65535", "udp:host:65535"},
        {"host:00161", "udp:host:00161"},
        {"host:65536", nullptr},
        {"host:000161", nullptr},  // six digits, although its number is in range
        {"host:16a", nullptr},
        {"host:+161", nullptr},
        {"host:-1", nullptr},
        {":161", nullptr},
        {"[]", nullptr},
        {"[]:161", nullptr},
        {"[::1]:", nullptr},
        {"[::1]161", nullptr},
        {"[::1]:0", nullptr},
        {"[::1]:65536", nullptr},
        {"[::1:161", nullptr},
        {"[::1]:65535", "udp6:[::1]:65535"},
        {"[::1]:1", "udp6:[::1]:1"},
        {"fe80::1:2", "udp6:[fe80::1:2]:161"},
        {"a b", nullptr},
        {"host\t", nullptr},
        {"x/y:161", nullptr},
        {"host\r", nullptr},
        {"a\x1b[31m", nullptr},
        {"host\x7f", nullptr},
        {"h\xc3\xa9te", "udp:h\xc3\xa9te:161"},  // left to the resolver, which says what it finds
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.target);
        // Not empty at the start, so an accepted target must replace the text; appending to it or
        // leaving it alone would show.
        std::string peer = "untouched";
        EXPECT_EQ(peer_name(c.target, peer), c.peer != nullptr);
        // A null expectation cannot be compared with a string, so the text is looked at only for
        // accepted targets.
        if (c.peer != nullptr) {
            EXPECT_EQ(peer, c.peer);
        }
    }
    // A NUL inside a name (a targets file may hold one) would have the resolver look up what
    // comes before it.
    std::string peer;
    // The length has to be given: built from the literal alone, the string would end at the NUL
    // and be plain "localhost", which is a good name.
    EXPECT_FALSE(peer_name(std::string("localhost\0.example", 19), peer));
    // Nine characters of address and the NUL make ten, so a NUL at the very end is refused as
    // well.
    EXPECT_FALSE(peer_name(std::string("127.0.0.1\0", 10), peer));
}

// A file in /tmp that ends with the test.
class TempFile {
public:
    // The text is written and the file closed before the constructor returns, so a parser that
    // opens path() sees all of it. Being a C string, the text cannot hold a NUL.
    explicit TempFile(const char* text) {
        // mkstemp writes the name it chose over the X's in path_, so path() names the real file
        // only from here on.
        int fd = mkstemp(path_);
        if (fd < 0) return;
        // The stream takes over the descriptor, and fclose() closes both.
        FILE* f = fdopen(fd, "w");
        fputs(text, f);
        fclose(f);
    }
    ~TempFile() { remove(path_); }
    // Points into the object, so it must not be used after the TempFile is gone.
    const char* path() const { return path_; }

private:
    // An array rather than a pointer to a literal, because mkstemp changes it; the name must end
    // in six X's. It takes 24 of the 32 bytes, the final NUL included.
    char path_[32] = "/tmp/oxd-targets-XXXXXX";
};

TEST(module_targets, a_targets_file_adds_after_the_command_line_in_its_own_order) {
    // A leading tab, a carriage return before the line end, a comment line and a line of blanks
    // alone must leave just b1 and b2. In the second file the '#' needs no blank before it: "c1#x"
    // gives c1.
    TempFile first("b1\n\tb2\r\n# all of it a comment\n   \n");
    TempFile second("c1#x\n");
    Options o;
    std::string why;
    ASSERT_TRUE(parse({"a1", "--targets", first.path(), "a2", "--targets", second.path()}, o, why))
        << why;
    // a2 comes before b1 although the first file was named ahead of it: the files' targets are
    // added after all those of the command line, and the files keep their order among themselves.
    EXPECT_EQ(o.targets, (std::vector<std::string>{"a1", "a2", "b1", "b2", "c1"}));
}

TEST(module_targets, a_line_may_end_with_the_profile_of_its_target) {
    TempFile fleet("b1 profile=office\nb2\n  b3\tprofile=lab-2  # c\n");
    Options o;
    std::string why;
    ASSERT_TRUE(parse({"a1", "--profiles", "/etc/p", "--targets", fleet.path(), "a2"}, o, why))
        << why;
    EXPECT_EQ(o.targets, (std::vector<std::string>{"a1", "a2", "b1", "b2", "b3"}));
    // Runs side by side with `targets`: entry 2 is b1 with "office", entry 4 is b3 with "lab-2".
    // The empty entries hold the places of targets without a profile; leaving them out would give
    // office to a1.
    EXPECT_EQ(o.target_profiles, (std::vector<std::string>{"", "", "office", "", "lab-2"}));
    // A profile named in a file calls for --profiles just as --profile does, with the same
    // message.
    Options without;
    EXPECT_FALSE(parse({"--targets", fleet.path()}, without, why));
    EXPECT_EQ(why, "a profile is named: --profiles FILE is needed");
    std::vector<std::string> targets;
    // The form without a profiles list still takes the profile off each line, and it does not ask
    // for a profiles file: that check belongs to parse_options.
    ASSERT_TRUE(read_targets(fleet.path(), targets, why));
    EXPECT_EQ(targets, (std::vector<std::string>{"b1", "b2", "b3"}));
}

TEST(module_targets, a_misplaced_or_bad_profile_is_named_by_its_line) {
    const char* const lines[] = {"profile=office\n", "h profile=\n", "h profile=a/b\n",
                                 "h profile=a,b\n"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // The bad line is the third: the comment line counts too, so the number matches what an
        // editor shows.
        TempFile fleet((std::string("# fleet\nok-1\n") + line).c_str());
        std::vector<std::string> targets, profiles;
        std::string why;
        EXPECT_FALSE(read_targets(fleet.path(), targets, profiles, why));
        EXPECT_EQ(why, std::string(fleet.path()) +
                           ":3: profile=NAME follows a target, NAME of letters, digits, '.', '_' "
                           "and '-'");
    }
    // "profile=" counts only at the start of a word. Here it is inside one, so the whole line is
    // kept as the target, blank included: read_targets does not judge targets, and it is peer_name
    // that refuses a name such as "a b".
    TempFile other("h xprofile=z\n");
    std::vector<std::string> targets, profiles;
    std::string why;
    ASSERT_TRUE(read_targets(other.path(), targets, profiles, why));
    EXPECT_EQ(targets, std::vector<std::string>{"h xprofile=z"}) << "not a profile: a target";
    EXPECT_EQ(profiles, std::vector<std::string>{""});
}

TEST(module_targets, a_file_of_comments_alone_gives_no_target_and_a_bad_line_is_named) {
    TempFile comments("# nothing here\n\n");
    Options o;
    std::string why;
    // A file that yields nothing is no error in itself; the command line then fails as it does
    // with no target at all.
    EXPECT_FALSE(parse({"--targets", comments.path()}, o, why));
    EXPECT_EQ(why, "no target given");
    TempFile bad("good-1\nhost:99999\n");
    Options p;
    EXPECT_FALSE(parse({"--targets", bad.path()}, p, why));
    // Targets from a file go through the same check as those of the command line, so the message
    // quotes the target and, unlike the one for a bad profile, gives neither file nor line.
    EXPECT_EQ(why, "not a target: host:99999");
}

TEST(module_targets, a_folder_or_a_missing_file_is_not_a_targets_file) {
    std::vector<std::string> targets = {"kept"};
    std::string why;
    // On Linux a folder can be opened for reading and fails only when it is read, so a successful
    // open is not enough to accept the path.
    EXPECT_FALSE(read_targets("/tmp", targets, why));
    EXPECT_EQ(why, "cannot read the targets file /tmp");
    EXPECT_FALSE(read_targets("/nonexistent/targets", targets, why));
    EXPECT_EQ(why, "cannot read the targets file /nonexistent/targets");
    // Neither failure touched the caller's list: what it held before is still there, and nothing
    // was added.
    EXPECT_EQ(targets, std::vector<std::string>{"kept"});
}

}  // namespace
