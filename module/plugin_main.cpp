// check_oxd_printer: a monitoring plugin that reads one printer through the module's engine and
// judges it: one status line with performance data, a line per problem, and the exit status of
// the Monitoring Plugins conventions (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN).
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <oxmDevCommon.h>

#include "credentials.h"
#include "judgement.h"
#include "output.h"
#include "poller.h"
#include "printer_mib.h"
#include "profiles.h"
#include "report.h"

namespace {

using namespace oxd_module;

// These values leave the process as its exit status, by main()'s return or the watchdog's _exit(),
// so they cannot be renumbered.
constexpr int STATE_OK = 0;
constexpr int STATE_WARNING = 1;
constexpr int STATE_CRITICAL = 2;
constexpr int STATE_UNKNOWN = 3;

// Property ids used as keys: the first into a report's scalars, the second into a supply row's
// cells. An id that is absent there is no error: the pages item is left out, or the supply is
// labelled by its index.
constexpr uint32_t PAGE_COUNT = 9;
constexpr uint32_t SUPPLY_DESCRIPTION = 101;

// The same name goes to init_netsnmp() and snmp_shutdown(), besides heading the version and the
// write error.
const char PROGRAM[] = "check_oxd_printer";

// The timeout's default and range are repeated here by hand from PluginOptions and
// parse_options(), and the error states and severities from the judging code, so a change there
// needs one here.
const char HELP[] =
    "check_oxd_printer reads a printer's supplies, detected errors, device status and alerts over\n"
    "SNMP and judges them.\n"
    "\n"
    "usage: check_oxd_printer -H HOST[:PORT] [-w PCT] [-c PCT] [-t SECONDS]\n"
    "                         [--v2c | --usm [--user NAME] [--level L] [--auth P] [--priv P]\n"
    "                         [--context NAME] | --profiles FILE --profile NAME]\n"
    "       check_oxd_printer -h | -V\n"
    "  -H, --hostname  HOST[:PORT], [IPv6]:PORT, a bare IPv6 address or a host name (port 161)\n"
    "  -w, --warning   a supply at or below PCT percent is WARNING (default 20)\n"
    "  -c, --critical  a supply at or below PCT percent is CRITICAL (default 5);\n"
    "                  0 <= critical <= warning <= 100\n"
    "  -t, --timeout   seconds the whole check may take, decimals allowed, 0.1 to 3600\n"
    "                  (default 10); a printer not read in time is CRITICAL\n"
    "  --v2c           SNMPv2c with a community (the default); --usm: SNMPv3 with a USM user\n"
    "  --user          the USM user (default printer-admin)\n"
    "  --level         noAuthNoPriv | authNoPriv | authPriv (default authPriv)\n"
    "  --auth          MD5 | SHA | SHA-224 | SHA-256 | SHA-384 | SHA-512 (default SHA)\n"
    "  --priv          DES | AES | AES-192 | AES-256 (default AES)\n"
    "  --context       the SNMPv3 context name (default none)\n"
    "  --profiles      a profiles file (only its owner may read it) whose --profile NAME gives\n"
    "                  the credentials (its context included) in place of the environment's\n"
    "  -h, --help      this text; -V, --version: the version\n"
    "Credentials come from the environment or a profiles file only: OXD_COMMUNITY, "
    "OXD_AUTH_PASSWORD,\n"
    "OXD_PRIV_PASSWORD; device defaults from OXD_DEFAULT_COMMUNITY, OXD_DEFAULT_AUTH_PASSWORD and\n"
    "OXD_DEFAULT_PRIV_PASSWORD.\n"
    "A supply is judged by its percentage where the printer gives one, else by its level (0 is\n"
    "CRITICAL, some remaining is OK). Error states noPaper, noToner, doorOpen, jammed, offline,\n"
    "inputTrayMissing, outputTrayMissing, markerSupplyMissing and outputFull are CRITICAL, the\n"
    "others WARNING; device status down is CRITICAL, warning and testing WARNING; critical alerts\n"
    "are CRITICAL, warning ones WARNING.\n"
    "Exit status: 0 OK, 1 WARNING, 2 CRITICAL (also no response, failed authentication, a\n"
    "timeout or any other error of the printer), 3 UNKNOWN (bad usage, unusable credentials,\n"
    "nothing to judge).\n";

const char SHORT_USAGE[] =
    "usage: check_oxd_printer -H HOST[:PORT] [-w PCT] [-c PCT] [-t SECONDS] [--usm ...]\n"
    "       (check_oxd_printer --help for more)\n";

// In the text items an empty string means "not given", so an option passed with an empty value
// counts as left out in the checks of parse_options().
struct PluginOptions {
    Options base;  // the credentials' part, as the module takes it
    std::string host;
    Thresholds thresholds;
    // Seconds for the whole check: the watchdog takes it as it stands, and run() takes the poll's
    // shorter deadline from it.
    double timeout = 10;
    std::string profiles_file, profile, context;
};

// Text of the plugin's output: safe for a terminal, and without the '|' that would start
// performance data in the monitoring core's reading.
std::string plain(const std::string& bytes) {
    // terminal_text() escapes control characters, newlines among them, so a device's text cannot
    // start an output line of its own. "Tray|1" comes out as "Tray/1".
    std::string text = terminal_text(bytes);
    for (char& c : text)
        if (c == '|') c = '/';
    return text;
}

// A performance label: its quote and the '=' it would end at become '_'.
std::string label_text(const std::string& bytes) {
    // For example Cyan 'XL'=A becomes Cyan _XL__A. Different descriptions may end up as the same
    // label; performance_data() tells those apart by index.
    std::string text = terminal_text(bytes);
    for (char& c : text)
        if (c == '\'' || c == '=') c = '_';
    return text;
}

// Works in two stages: the loop stores each option as it comes, then the checks after it judge
// combinations, so the order of options on the command line does not matter to them. On false,
// `why` holds the reason for the status line.
bool parse_options(int argc, char** argv, PluginOptions& o, std::string& why) {
    enum {
        // Long-only options start at 1000, beyond any character's value, so that none can be
        // mistaken for a short option's letter in the switch.
        OPT_V2C = 1000,
        OPT_USM,
        OPT_USER,
        OPT_LEVEL,
        OPT_AUTH,
        OPT_PRIV,
        OPT_CONTEXT,
        OPT_PROFILES,
        OPT_PROFILE
    };
    // The entry of zeros ends the table for getopt_long(). --profiles and --profile can stand side
    // by side because an exact match is preferred to an abbreviation.
    static const option LONG[] = {{"hostname", required_argument, nullptr, 'H'},
                                  {"warning", required_argument, nullptr, 'w'},
                                  {"critical", required_argument, nullptr, 'c'},
                                  {"timeout", required_argument, nullptr, 't'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {"version", no_argument, nullptr, 'V'},
                                  {"v2c", no_argument, nullptr, OPT_V2C},
                                  {"usm", no_argument, nullptr, OPT_USM},
                                  {"user", required_argument, nullptr, OPT_USER},
                                  {"level", required_argument, nullptr, OPT_LEVEL},
                                  {"auth", required_argument, nullptr, OPT_AUTH},
                                  {"priv", required_argument, nullptr, OPT_PRIV},
                                  {"context", required_argument, nullptr, OPT_CONTEXT},
                                  {"profiles", required_argument, nullptr, OPT_PROFILES},
                                  {"profile", required_argument, nullptr, OPT_PROFILE},
                                  {nullptr, 0, nullptr, 0}};
    // SNMPv2c is what a check uses anyway, so this flag selects nothing: it is kept to find --v2c
    // given together with --usm or a profile.
    bool v2c = false;
    // getopt's own messages are turned off, as the reason is told in the status line on standard
    // output instead.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading ':' makes a missing value come back as ':' rather than '?', so that it gets
        // its own message below.
        int c = getopt_long(argc, argv, ":H:w:c:t:hV", LONG, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'H': o.host = optarg; break;
            case 'w':
            case 'c': {
                // Only the value's own range is checked here: the other threshold may still
                // follow, so the two are compared after the loop.
                int& into = c == 'w' ? o.thresholds.warning : o.thresholds.critical;
                if (!parse_percent(optarg, into)) {
                    why = std::string(c == 'w' ? "-w" : "-c") +
                          " takes a whole percentage from 0 to 100";
                    return false;
                }
                break;
            }
            case 't': {
                char* end = nullptr;
                double n = strtod(optarg, &end);
                // Text after the number is refused ("10s" stops at the s). The range is written as
                // a negated condition so that "nan", for which every comparison is false, is
                // refused too; "inf" fails the upper bound.
                if (*optarg == '\0' || *end != '\0' || !(n >= 0.1 && n <= 3600)) {
                    why = "-t takes a number of seconds from 0.1 to 3600";
                    return false;
                }
                o.timeout = n;
                break;
            }
            // Only noted: the scan goes on, so a bad option after -h is still an error.
            case 'h': o.base.help = true; break;
            case 'V': o.base.version = true; break;
            case OPT_V2C: v2c = true; break;
            case OPT_USM: o.base.usm = true; break;
            case OPT_USER: o.base.user = optarg; break;
            case OPT_LEVEL: o.base.level = optarg; break;
            case OPT_AUTH: o.base.auth = optarg; break;
            case OPT_PRIV: o.base.priv = optarg; break;
            case OPT_CONTEXT: o.context = optarg; break;
            case OPT_PROFILES: o.profiles_file = optarg; break;
            case OPT_PROFILE: o.profile = optarg; break;
            case ':': why = std::string(argv[optind - 1]) + " needs a value"; return false;
            default:
                // optopt holds the letter of an unknown short option, shown as "-x"; for an
                // unknown long option it is 0, and the argument is shown as it was typed.
                why = "unknown option " + (optopt != 0
                                               ? "-" + std::string(1, static_cast<char>(optopt))
                                               : std::string(argv[optind - 1]));
                return false;
        }
    }
    // Leaves before the checks below, so that -h and -V work without a host.
    if (o.base.help || o.base.version) return true;
    if (optind < argc) {
        why = std::string("unexpected argument ") + argv[optind];
        return false;
    }
    if (o.host.empty()) {
        why = "-H HOST is needed";
        return false;
    }
    std::string peer;
    // `peer` is not used further: the call is made for its syntax check. The engine gets the host
    // as typed and splits it itself.
    if (!peer_name(o.host, peer)) {
        why = "not a host: " + o.host;
        return false;
    }
    if (v2c && o.base.usm) {
        why = "--v2c and --usm exclude each other";
        return false;
    }
    // These mean something to USM alone; noted together so that they can be refused where they
    // would otherwise be ignored without a word.
    bool usm_items = !o.base.user.empty() || !o.base.level.empty() || !o.base.auth.empty() ||
                     !o.base.priv.empty();
    if (!o.profile.empty() || !o.profiles_file.empty()) {
        if (o.profile.empty() || o.profiles_file.empty()) {
            why = "--profiles FILE and --profile NAME go together";
            return false;
        }
        // run() takes everything from the profile in this case, so options given beside it would
        // have no effect; they are refused rather than dropped.
        if (v2c || o.base.usm || usm_items || !o.context.empty()) {
            why = "a profile holds the credentials: --v2c, --usm and their items go without it";
            return false;
        }
    } else if (!o.base.usm && (usm_items || !o.context.empty())) {
        why = "--user, --level, --auth, --priv and --context go with --usm";
        return false;
    }
    // The parsed values are discarded. The names are tried here so that a wrong one is a usage
    // error before any work starts; fill_setting() later gets the options with their text.
    NOxsSnmpPacket::ESecurityLevel level;
    NOxsSnmpPacket::EAuthProtocol auth;
    NOxsSnmpPacket::EPrivProtocol priv;
    if (!o.base.level.empty() && !parse_security_level(o.base.level, level)) {
        why = "unknown --level " + o.base.level;
        return false;
    }
    if (!o.base.auth.empty() && !parse_auth_protocol(o.base.auth, auth)) {
        why = "unknown --auth " + o.base.auth;
        return false;
    }
    if (!o.base.priv.empty() && !parse_priv_protocol(o.base.priv, priv)) {
        why = "unknown --priv " + o.base.priv;
        return false;
    }
    // Both thresholds are final only now, so -w given alone is checked against the default of -c
    // as well.
    return check_thresholds(o.thresholds, why);
}

// The check's output from a target's report.
struct Verdict {
    // UNKNOWN until a report has been judged, so a verdict never filled in cannot pass for OK.
    int state = STATE_UNKNOWN;
    std::string text;  // every line, each ending in '\n'
};

const char* state_word(int state) {
    switch (state) {
        case STATE_OK: return "OK";
        case STATE_WARNING: return "WARNING";
        case STATE_CRITICAL: return "CRITICAL";
        default: break;
    }
    return "UNKNOWN";
}

// The one place that shapes the status line, giving for example "PRINTER WARNING - host: 1
// warning: ...". It adds no newline; callers do.
std::string status_line(int state, const std::string& summary) {
    return std::string("PRINTER ") + state_word(state) + " - " + summary;
}

// Goes over the supplies twice: a label needs its index added only when another supply shares it,
// which is known once all have been counted. An empty result means there is nothing to put after
// the '|'.
std::string performance_data(const Report& r, const Thresholds& t) {
    struct Item {
        std::string label, index;
        int64_t percent;
    };
    std::vector<Item> items;
    // How many supplies have each label before anything is added to it. Two supplies called Toner
    // at indexes 1.1 and 1.2 count as 2, and become "Toner (1.1)" and "Toner (1.2)".
    std::map<std::string, int> uses;
    for (const Row& supply : r.supplies) {
        SupplyState s = supply_state_of(supply);
        // A supply without a percentage gets no item: its level alone would not fit the 0 to 100
        // scale used here.
        if (!s.has_percent) continue;
        auto found = supply.cells.find(SUPPLY_DESCRIPTION);
        std::string label = found != supply.cells.end() && !found->second.empty()
                                ? label_text(found->second)
                                : "supply " + label_text(supply.index);
        ++uses[label];
        items.push_back({label, supply.index, s.percent});
    }
    std::string perf;
    const std::string warn = std::to_string(t.warning), crit = std::to_string(t.critical);
    for (const Item& i : items) {
        std::string label = i.label;
        // Labels are compared as written, so that two descriptions that differ only in a
        // replaced character are told apart as well.
        if (uses[label] > 1) label += " (" + label_text(i.index) + ")";
        if (!perf.empty()) perf += ' ';
        // The fields are value, warning, critical, minimum and maximum. A range with '@' alerts
        // inside its bounds, ends included, which matches "at or below": with a warning of 20,
        // "@0:20" alerts at 20 and not at 21. Without the '@' it would alert outside them.
        perf += "'" + label + "'=" + std::to_string(i.percent) + "%;@0:" + warn + ";@0:" + crit +
                ";0;100";
    }
    auto pages = r.scalars.find(PAGE_COUNT);
    if (pages != r.scalars.end()) {
        if (!perf.empty()) perf += ' ';
        // The count goes out as the report's text, without thresholds, as none are set for it.
        perf += "pages=" + pages->second;
    }
    return perf;
}

// A target that was not read gives one line with the reason and no performance data. One that was
// read is judged, and gives the status line and then a line for each problem.
Verdict verdict_of(const std::string& host, const Report& r, const Thresholds& t) {
    Verdict v;
    std::string name = plain(host);
    if (r.code != CODE_OK) {
        // A setting net-snmp cannot use is the check's own configuration, and running out of
        // memory the check's own failure, not the printer's state.
        v.state = r.code == CODE_UNUSABLE || tells_out_of_memory(r.error) ? STATE_UNKNOWN
                                                                          : STATE_CRITICAL;
        // The report's own error text comes first; without one, the two commonest failures get a
        // plain phrase and the rest the code's name.
        std::string reason = r.error.empty() ? std::string(result_name(r.code)) : plain(r.error);
        if (r.code == CODE_NO_RESPONSE && r.error.empty()) reason = "no response";
        if (r.code == CODE_AUTH_FAILED && r.error.empty()) reason = "authentication failed";
        v.text = status_line(v.state, name + ": " + reason) + "\n";
        return v;
    }
    Judgement j = judge(r, t);
    size_t critical = 0, warning = 0;
    for (const Problem& p : j.problems) (p.severity == Severity::critical ? critical : warning)++;
    size_t judged = 0;
    // Supplies that gave nothing to judge are left out, so the number in an OK line tells how many
    // supplies stand behind it.
    for (Severity s : j.supplies)
        if (s != Severity::unknown) ++judged;
    std::string summary = name + ": ";
    switch (j.severity) {
        case Severity::ok:
            v.state = STATE_OK;
            summary += "no problems, " + std::to_string(judged) +
                       (judged == 1 ? " supply" : " supplies") + " judged";
            break;
        case Severity::warning:
        case Severity::critical:
            v.state = j.severity == Severity::critical ? STATE_CRITICAL : STATE_WARNING;
            if (critical != 0) summary += std::to_string(critical) + " critical";
            if (critical != 0 && warning != 0) summary += ", ";
            if (warning != 0) summary += std::to_string(warning) + " warning";
            // Needs judge() to give at least one problem with either of these severities, as
            // front() of an empty list is undefined. With 2 critical and 1 warning the summary
            // reads "2 critical, 1 warning: " and the first problem's text.
            summary += ": " + plain(j.problems.front().text);
            break;
        case Severity::unknown:
            v.state = STATE_UNKNOWN;
            summary += "nothing to judge (no supply level, error state, device status or alert)";
            break;
    }
    std::string perf = performance_data(r, t);
    // Performance data belongs on the first line, before the problem lines. The separator goes out
    // only when there is data to follow it.
    v.text = status_line(v.state, summary) + (perf.empty() ? "" : " | " + perf) + "\n";
    for (const Problem& p : j.problems)
        v.text += std::string(p.severity == Severity::critical ? "CRITICAL" : "WARNING") + ": " +
                  plain(p.text) + "\n";
    return v;
}

// The last resort of -t: whatever holds the check up, the process ends in time with a status
// line. Only async-signal-safe calls in the handler.
char watchdog_line[512];
// The line's size in bytes, as it is stored without a terminating zero. Both are filled before the
// alarm is set, so that the handler has nothing left to format.
size_t watchdog_length = 0;

void on_watchdog(int) {
    ssize_t ignored = write(STDOUT_FILENO, watchdog_line, watchdog_length);
    (void)ignored;
    // _exit() ends the process without flushing stdio, so output still in stdout's buffer does not
    // follow the watchdog's line.
    _exit(STATE_CRITICAL);
}

void arm_watchdog(const std::string& host, double seconds) {
    char number[32];
    snprintf(number, sizeof number, "%g", seconds);
    std::string line =
        status_line(STATE_CRITICAL, plain(host) + ": no result within " + number + " s") + "\n";
    // A line over 512 bytes, from a long host name, keeps its first 511 and ends in a newline,
    // filling the buffer exactly.
    if (line.size() > sizeof watchdog_line) line = line.substr(0, sizeof watchdog_line - 1) + "\n";
    memcpy(watchdog_line, line.data(), line.size());
    watchdog_length = line.size();
    struct sigaction action {};
    action.sa_handler = on_watchdog;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    // The interval stays zero, so the alarm comes once.
    struct itimerval timer {};
    timer.it_value.tv_sec = static_cast<time_t>(seconds);
    // The fraction of a second goes here in microseconds: 2.5 s gives 2 and 500000. Both fields at
    // zero would disarm the timer instead; the 0.1 s minimum of -t rules that out.
    timer.it_value.tv_usec =
        static_cast<suseconds_t>((seconds - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// Holds the number of the signal that came, 0 for none. The handler sets it and the engine's loop
// reads it, hence the type that a handler may write.
volatile sig_atomic_t signalled = 0;

// Prints a status line for a check that could not start, and gives its exit status.
int unknown(const std::string& host, const std::string& why) {
    printf(
        "%s\n",
        status_line(STATE_UNKNOWN, (host.empty() ? "" : plain(host) + ": ") + plain(why)).c_str());
    return STATE_UNKNOWN;
}

// Turns the options into a plan with one profile and one target, polls it, and prints the verdict.
// Every early way out goes through unknown(), so each path leaves one status line and its exit
// status.
int run(const PluginOptions& o) {
    // The credentials: a profile's, else the environment's and the command line's.
    std::vector<NamedProfile> loaded;
    // `profile` holds only a plain pointer to its setting, owned by `loaded` or by this. Both are
    // declared at the top of the function so that they outlive the poll.
    OxdSettingPtr own;
    Profile profile;
    std::string why;
    if (!o.profile.empty()) {
        if (!load_profiles(o.profiles_file.c_str(), loaded, why)) return unknown(o.host, why);
        const NamedProfile* p = find_profile(loaded, o.profile);
        if (p == nullptr)
            return unknown(o.host, "no profile " + o.profile + " in " + o.profiles_file);
        profile.setting = p->setting.get();
        profile.usm = p->usm;
        profile.context = p->context;
    } else {
        own.reset(new (std::nothrow) COxdSNMPSetting());
        if (!own) return unknown(o.host, "out of memory");
        if (!fill_setting(own.get(), o.base, why)) return unknown(o.host, why);
        profile.setting = own.get();
        profile.usm = o.base.usm;
        profile.context = o.context;
    }
    // The list of asked properties is made from the supported ones, so it is tried only when those
    // exist; a null from either is reported as lack of memory.
    OxdListPtr<OxdSupportedProperty> supported(make_supported_properties());
    OxdListPtr<OxdPropertyId> asked(supported ? make_asked_properties(supported.get()) : nullptr);
    if (!supported || !asked) return unknown(o.host, "out of memory");

    // The target's deadline leaves the check a margin to write its answer within -t.
    double margin = o.timeout >= 5 ? 0.5 : o.timeout / 10;
    PollPlan plan;
    plan.profiles.push_back(profile);
    plan.parallel = 1;
    // With -t 10 the engine has 9.5 s, with -t 2 it has 1.8 s. The engine's deadline thus comes
    // before the watchdog, and its report can say what it was waiting for.
    plan.deadline = o.timeout - margin;
    plan.asked = asked.get();
    // The zeros are the target's position and its profile's index, the first and only one of each.
    std::vector<TargetSpec> targets = {{0, o.host, 0, plan.deadline}};

    Verdict verdict;
    bool reported = false;
    // Called from within poll_fleet(), which frees the report's lists right after. The verdict
    // must therefore hold its own text and keep no pointer into `result`.
    auto sink = [&](const OxdSettingResult& result) {
        if (result.nested_list == nullptr) return false;
        verdict = verdict_of(o.host, gather(result), o.thresholds);
        reported = true;
        return true;
    };
    int32_t end = poll_fleet(targets, plan, sink, &signalled, why);
    // Tested before the verdict is used: a stopped target is still reported through the sink, with
    // an error that would read as CRITICAL. An interrupted check says nothing about the printer,
    // so it ends as UNKNOWN.
    if (end == CODE_INTERRUPTED || end == CODE_TERMINATED)
        return unknown(o.host, end == CODE_INTERRUPTED ? "interrupted" : "terminated");
    // A failure of the engine itself lands here even when the target was reported, as that is this
    // host's trouble and not the printer's.
    if (end != CODE_OK || !reported)
        return unknown(o.host, why.empty() ? std::string("the check could not run") : why);
    // The answer is in: the watchdog's line must not follow it.
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    fputs(verdict.text.c_str(), stdout);
    return verdict.state;
}

// The check from its command line to its status line, with its exit status.
int check(int argc, char** argv) {
    PluginOptions options;
    std::string why;
    // Even a usage error starts with a status line, since a monitoring core takes the first line
    // as the result; the usage text follows it.
    if (!parse_options(argc, argv, options, why)) {
        printf("%s\n", status_line(STATE_UNKNOWN, plain(why)).c_str());
        fputs(SHORT_USAGE, stdout);
        return STATE_UNKNOWN;
    }
    if (options.base.help) {
        fputs(HELP, stdout);
        return STATE_OK;
    }
    if (options.base.version) {
        printf("%s\n", version_line(PROGRAM).c_str());
        return STATE_OK;
    }
    // Set before net-snmp starts and credentials are read, so that the time they take counts
    // towards -t as well.
    arm_watchdog(options.host, options.timeout);
    init_netsnmp(PROGRAM);
    // SIGINT and SIGTERM end the check with a status line; they are let in only while the engine
    // waits.
    catch_stop_signals(&signalled);
    int state = run(options);
    // The engine lives within poll_fleet(), so it is already gone when the library is shut down.
    snmp_shutdown(PROGRAM);
    return state;
}

}  // namespace

int main(int argc, char** argv) {
    int state;
    try {
        state = check(argc, argv);
    } catch (const std::bad_alloc&) {
        // Disarmed before anything is printed, or the watchdog could add a CRITICAL line after
        // this one. Where the alarm was never set, this changes nothing.
        struct itimerval off {};
        setitimer(ITIMER_REAL, &off, nullptr);
        fputs("PRINTER UNKNOWN - out of memory\n", stdout);  // a literal: nothing more to allocate
        state = STATE_UNKNOWN;
    }
    // A status line that could not be written is no answer: the check is UNKNOWN, and says why.
    if (fflush(stdout) == EOF || ferror(stdout)) {
        // Goes to standard error, as standard output is what has just failed. The buffered status
        // line meets its first real write at the flush above, so a full disk or closed pipe may
        // show only there.
        fprintf(stderr, "%s: cannot write the output: %s\n", PROGRAM, strerror(errno));
        state = STATE_UNKNOWN;
    }
    return state;
}
