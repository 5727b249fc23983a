// Command line, targets and credentials of the printer module.
#include "credentials.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <fstream>

namespace oxd_module {

using namespace NOxsSnmpPacket;

// Turns the command line, targets files and environment into checked Options, and those into a
// COxdSNMPSetting and then a net-snmp session. parse_options collects flags and targets, reads the
// targets files once the flags are consistent, and checks every target with peer_name.
// fill_setting starts with begin_setting, which gives the setting its type and device defaults,
// then lays the options and the environment's credentials over them. configure_session reads the
// finished setting, so it belongs after a successful fill; it leaves the session pointing into a
// SessionStorage, which must stay alive and unchanged while that session structure is in use.
const char USAGE[] =
    "usage: oxd_printer_module [--json] [--parallel N] [--timeout S] [--retries N] [--deadline S]\n"
    "                          [--v2c | --usm [--user NAME] [--level L] [--auth P] [--priv P]]\n"
    "                          [--context NAME] [--profiles FILE [--profile NAME]]\n"
    "                          [--warning PCT] [--critical PCT] [--problems]\n"
    "                          [--set NAME=VALUE]... (TARGET... | --targets FILE)\n"
    "       oxd_printer_module --help | --version\n"
    "  TARGET      HOST[:PORT], [IPv6]:PORT, a bare IPv6 address or a host name; port 161 when\n"
    "              left out; a link-local IPv6 address names its interface: [fe80::1%eth0]:161\n"
    "  --targets   a file of targets, one a line; '#' starts a comment anywhere on a line, and a\n"
    "              line may end with profile=NAME for that target's credentials\n"
    "  --json      one JSON object a line for each target, in the order given (default: a table)\n"
    "  --parallel  targets polled at once, 1 to 10000 (default 64)\n"
    "  --timeout   seconds a request waits for its answer, decimals allowed, each retry as long\n"
    "              (default 1)\n"
    "  --retries   resends of a request that got no answer, 0 to 20 (default 3)\n"
    "  --deadline  seconds a target may take in all, decimals allowed (default 30)\n"
    "  --v2c       SNMPv2c with a community (the default); --usm: SNMPv3 with a USM user\n"
    "  --user      the USM user (default printer-admin)\n"
    "  --level     noAuthNoPriv | authNoPriv | authPriv (default authPriv)\n"
    "  --auth      MD5 | SHA | SHA-224 | SHA-256 | SHA-384 | SHA-512 (default SHA)\n"
    "  --priv      DES | AES | AES-192 | AES-256 (default AES)\n"
    "  --context   the SNMPv3 context name, with --usm (default none)\n"
    "  --profiles  a profiles file of named credentials, which only its owner may read\n"
    "  --profile   the profile of the targets that name none (default: the environment's)\n"
    "  --warning   a supply at or below PCT percent is a warning (default 20)\n"
    "  --critical  a supply at or below PCT percent is critical (default 5);\n"
    "              0 <= critical <= warning <= 100\n"
    "  --problems  the table form shows only each target's problems\n"
    "  --set       contact=..., name=... or location=..., written with the write community (or\n"
    "              the USM user) before reading; repeatable\n"
    "Credentials come from the environment only: OXD_COMMUNITY, OXD_WRITE_COMMUNITY (else the "
    "read\n"
    "community), OXD_AUTH_PASSWORD, OXD_PRIV_PASSWORD; device defaults from "
    "OXD_DEFAULT_COMMUNITY,\n"
    "OXD_DEFAULT_AUTH_PASSWORD and OXD_DEFAULT_PRIV_PASSWORD.\n"
    "Exit status: 0 every target read and every write done, else the first failing target's:\n"
    "1 bad usage or a setting net-snmp cannot use, 2 no response, 3 authentication failed, 4 any\n"
    "other error (a deadline passed, a name did not resolve, a table cut, output failed), 5 a\n"
    "write failed; 130 or 143 interrupted by SIGINT or SIGTERM.\n";

// OXD_VERSION_STRING has to be a string literal macro, since it is joined to the neighbouring
// literals at compile time; only the program's name and net-snmp's version are added at run time.
std::string version_line(const char* program) {
    return std::string(program) + " " OXD_VERSION_STRING " (oxmDevCommon " OXD_VERSION_STRING
           ", net-snmp " + netsnmp_get_version() + ")";
}

namespace {

// The position of a name is the number lookup casts to the enum, so the order of these three
// tables must follow the enumerators: authPriv, at index 2, becomes the level with value 2.
// Reordering a table or inserting a name in the middle silently changes what the user's words
// select.
const char* const LEVEL_NAMES[] = {"noAuthNoPriv", "authNoPriv", "authPriv"};
const char* const AUTH_NAMES[] = {"none", "MD5", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
const char* const PRIV_NAMES[] = {"none", "DES", "AES", "AES-192", "AES-256"};

// Finds text in a table without regard to case and returns its index as an E; "sha-256" matches
// AUTH_NAMES[4] and gives the enumerator with value 4. N is deduced from the array, so a longer
// table needs no other change. When nothing matches, out is left as it was, which fill_setting
// uses to keep its UNDEFINED starting values.
template <typename E, size_t N>
bool lookup(const std::string& text, const char* const (&names)[N], E& out) {
    for (size_t i = 0; i < N; ++i) {
        if (strcasecmp(text.c_str(), names[i]) == 0) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

// A profile's name: letters, digits, '.', '_' and '-'.
bool profile_name(const std::string& name) {
    // The empty name is refused because an empty string in the profiles vector means that the
    // target names no profile; "profile=" with nothing after it must not pass for that.
    return !name.empty() && name.find_first_not_of(
                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"
                                "TUVWXYZ0123456789._-") == std::string::npos;
}

// Treats a variable that is set but empty like one that is not set, so callers have a single test,
// for null. The pointer is into the environment itself and is not to be freed.
const char* env(const char* name) {
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// Also strips '\r', so a targets file with CRLF line ends reads the same as one with LF. Blanks
// inside the text stay.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    // Cannot fail here: b has already found one character that is not blank, so e is at least b.
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool parse_security_level(const std::string& text, ESecurityLevel& level) {
    return lookup(text, LEVEL_NAMES, level);
}
bool parse_auth_protocol(const std::string& text, EAuthProtocol& protocol) {
    return lookup(text, AUTH_NAMES, protocol);
}
bool parse_priv_protocol(const std::string& text, EPrivProtocol& protocol) {
    return lookup(text, PRIV_NAMES, protocol);
}

// Runs the full parser and drops the profile names, so a malformed profile=NAME is still an error
// for callers of this form.
bool read_targets(const char* path, std::vector<std::string>& targets, std::string& why) {
    std::vector<std::string> profiles;
    return read_targets(path, targets, profiles, why);
}

// Appends to both vectors, one entry each per target, so their indexes stay paired if they had
// equal lengths on entry. Entries from the lines before a bad one remain in the vectors when this
// returns false.
bool read_targets(const char* path, std::vector<std::string>& targets,
                  std::vector<std::string>& profiles, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = std::string("cannot read the targets file ") + path;
        return false;
    }
    std::string line;
    // The count goes up in the loop header, so lines skipped by continue are counted too and the
    // number in an error message is the line's real place in the file.
    for (size_t number = 1; std::getline(in, line); ++number) {
        // The comment goes before the trimming, so that blanks between a target and its '#' are
        // removed as well.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trimmed(line);
        if (line.empty()) continue;
        std::string profile;
        // Only the last word can be a profile. In "printer1 profile=lab" the last blank is at 8,
        // last is "profile=lab", profile becomes "lab" and the line shrinks to "printer1". In
        // "printer1 spare" the last word is no profile, so the whole text is kept as the target,
        // and peer_name later refuses it for its blank.
        size_t blank = line.find_last_of(" \t");
        std::string last = blank == std::string::npos ? line : line.substr(blank + 1);
        if (last.compare(0, 8, "profile=") == 0) {
            profile = last.substr(8);
            line = blank == std::string::npos ? std::string() : trimmed(line.substr(0, blank));
            // An empty line at this point means that profile=NAME stood alone, with no target for
            // it to apply to.
            if (line.empty() || !profile_name(profile)) {
                why = std::string(path) + ":" + std::to_string(number) +
                      ": profile=NAME follows a target, NAME of letters, digits, '.', '_' and '-'";
                return false;
            }
        }
        targets.push_back(line);
        profiles.push_back(profile);
    }
    // A folder opens as a stream and fails only when read.
    if (in.bad()) {
        why = std::string("cannot read the targets file ") + path;
        return false;
    }
    // A file without any target is a success here; parse_options reports the lack of targets once
    // all files are read.
    return true;
}

// Works in two stages: the loop checks each option by itself, and the rules that join several
// options wait until after it, so the order of options on the command line does not matter to
// them. `why` must be empty on entry, because the last return takes any text in it as a failure.
bool parse_options(int argc, char** argv, Options& o, std::string& why) {
    std::vector<std::string> files;
    bool mode_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // see it again as a target. Whatever comes next is taken, even if it starts with '-'.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                why = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        // A decimal number of seconds within [low, high].
        auto seconds = [&](double& into, double low, double high) {
            if (!value(v)) return false;
            char* end = nullptr;
            double n = strtod(v.c_str(), &end);
            // strtod leaves end at the terminator for an empty string, so emptiness needs its own
            // test. The range is written as a negated "inside" because strtod accepts "nan", for
            // which both comparisons are false; testing n < low || n > high would let it through.
            if (v.empty() || *end != '\0' || !(n >= low && n <= high)) {
                // to_string gives six decimals, so 0.01 becomes "0.010000" and the first four
                // characters make "0.01". A low bound that needs more characters would be cut in
                // the message.
                why = a + " takes a number of seconds from " + std::to_string(low).substr(0, 4) +
                      " to " + std::to_string(static_cast<long>(high));
                return false;
            }
            into = n;
            return true;
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--timeout") {
            if (!seconds(o.timeout, 0.01, 3600)) return false;
        } else if (a == "--deadline") {
            if (!seconds(o.deadline, 0.01, 86400)) return false;
        } else if (a == "--retries") {
            if (!value(v)) return false;
            char* end = nullptr;
            long n = strtol(v.c_str(), &end, 10);
            // A number too large for long comes back from strtol as the largest long, so the upper
            // limit refuses it before the cast to int.
            if (v.empty() || *end != '\0' || n < 0 || n > 20) {
                why = "--retries takes a number from 0 to 20";
                return false;
            }
            o.retries = static_cast<int>(n);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--v2c" || a == "--usm") {
            // mode_given is needed because o.usm is false both by default and after --v2c.
            // Repeating the same option is accepted; only a change of mode is refused.
            if (mode_given && o.usm != (a == "--usm")) {
                why = "--v2c and --usm exclude each other";
                return false;
            }
            mode_given = true;
            o.usm = a == "--usm";
        } else if (a == "--parallel") {
            if (!value(v)) return false;
            char* end = nullptr;
            long n = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 10000) {
                why = "--parallel takes a number from 1 to 10000";
                return false;
            }
            o.parallel = static_cast<int>(n);
        } else if (a == "--user") {
            if (!value(o.user)) return false;
        } else if (a == "--level") {
            if (!value(o.level)) return false;
        } else if (a == "--auth") {
            if (!value(o.auth)) return false;
        } else if (a == "--priv") {
            if (!value(o.priv)) return false;
        } else if (a == "--set") {
            if (!value(v)) return false;
            // Splits at the first '=', so the value may hold more of them: "location=Room=4" gives
            // id 4 and "Room=4". "contact=" is accepted and gives an empty value.
            size_t eq = v.find('=');
            std::string name = eq == std::string::npos ? v : v.substr(0, eq);
            // The short name and its sys form give the same property id; 0 marks a name that is
            // not known.
            uint32_t id = name == "name" || name == "sysName"           ? 3
                          : name == "location" || name == "sysLocation" ? 4
                          : name == "contact" || name == "sysContact"   ? 5
                                                                        : 0;
            if (eq == std::string::npos || id == 0) {
                why = "--set takes contact=VALUE, name=VALUE or location=VALUE";
                return false;
            }
            o.sets.emplace_back(id, v.substr(eq + 1));
        } else if (a == "--targets") {
            if (!value(v)) return false;
            // Files are only noted here and read after the loop. Targets written on the command
            // line therefore come first in the list, followed by those of the files in the order
            // given, and --help never opens a file.
            files.push_back(v);
        } else if (a == "--warning" || a == "--critical") {
            if (!value(v)) return false;
            // Each percentage is checked alone at this point; the two are compared by
            // check_thresholds after the loop, when both are final.
            if (!parse_percent(v.c_str(),
                               a == "--warning" ? o.thresholds.warning : o.thresholds.critical)) {
                why = a + " takes a whole percentage from 0 to 100";
                return false;
            }
        } else if (a == "--problems") {
            o.problems = true;
        } else if (a == "--profiles") {
            if (!value(o.profiles)) return false;
        } else if (a == "--profile") {
            if (!value(o.profile)) return false;
            if (!profile_name(o.profile)) {
                why = "--profile takes a name of letters, digits, '.', '_' and '-'";
                return false;
            }
        } else if (a == "--context") {
            if (!value(o.context)) return false;
        } else if (!a.empty() && a[0] == '-') {
            why = "unknown option " + a;
            return false;
        } else {
            o.targets.push_back(a);
            // Adds an empty profile to keep target_profiles in step with targets; without it the
            // profiles read from files would shift onto the wrong targets.
            o.target_profiles.emplace_back();
        }
    }
    // Help and version need no target or credentials, so the remaining checks are skipped. A bad
    // option anywhere in the arguments has already returned false by now.
    if (o.help || o.version) return true;
    if (!o.usm && (!o.user.empty() || !o.level.empty() || !o.auth.empty() || !o.priv.empty())) {
        why = "--user, --level, --auth and --priv go with --usm";
        return false;
    }
    if (!o.usm && !o.context.empty()) {
        why = "--context goes with --usm";
        return false;
    }
    // Runs before the files are read, so inconsistent thresholds are reported without touching any
    // targets file.
    if (!check_thresholds(o.thresholds, why)) return false;
    for (const std::string& f : files)
        if (!read_targets(f.c_str(), o.targets, o.target_profiles, why)) return false;
    // Must follow the reading of the files, since their lines can name profiles too. A name from
    // either source needs a file to look it up in.
    if (o.profiles.empty()) {
        bool named = !o.profile.empty();
        for (const std::string& p : o.target_profiles) named = named || !p.empty();
        if (named) {
            why = "a profile is named: --profiles FILE is needed";
            return false;
        }
    }
    if (o.targets.empty()) {
        why = "no target given";
        return false;
    }
    // The peer name is thrown away; the call is made for its verdict alone. One malformed target
    // fails the whole command line.
    for (const std::string& t : o.targets) {
        std::string peer;
        if (!peer_name(t, peer)) {
            why = "not a target: " + t;
            return false;
        }
    }
    // These three values are not kept either: the names stay as text in Options and fill_setting
    // looks them up again. If several names are unknown, the message for the last one checked is
    // the one reported.
    ESecurityLevel level;
    EAuthProtocol auth;
    EPrivProtocol priv;
    if (!o.level.empty() && !lookup(o.level, LEVEL_NAMES, level))
        why = "unknown --level " + o.level;
    if (!o.auth.empty() && !lookup(o.auth, AUTH_NAMES, auth)) why = "unknown --auth " + o.auth;
    if (!o.priv.empty() && !lookup(o.priv, PRIV_NAMES, priv)) why = "unknown --priv " + o.priv;
    return why.empty();
}

// Tells the forms apart by bracket and colons: "printer1" becomes "udp:printer1:161",
// "printer1:1161" becomes "udp:printer1:1161", and "[fe80::1%eth0]" becomes
// "udp6:[fe80::1%eth0]:161". Only the shape is checked; no name is resolved, and the text between
// brackets is not verified to be an address. peer is written only on success.
bool peer_name(const std::string& t, std::string& peer) {
    if (t.empty()) return false;
    // No blank, slash or control character belongs in a host, an address or a port; a NUL would
    // also end early the name that the resolver is given, and another host would be polled.
    for (unsigned char c : t)
        if (c <= ' ' || c == 0x7F || c == '/') return false;
    // Testing for digits first keeps out signs, which strtol would accept, and the five-digit
    // limit keeps the number within long. "65535" passes, while "65536", "0" and an empty port
    // fail.
    auto numeric_port = [](const std::string& p) {
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
            return false;
        long n = strtol(p.c_str(), nullptr, 10);
        return n >= 1 && n <= 65535;
    };
    if (t[0] == '[') {
        size_t close = t.find(']');
        // A closing bracket at index 1 means "[]", which has no host.
        if (close == std::string::npos || close == 1) return false;
        std::string host = t.substr(1, close - 1);
        std::string rest = t.substr(close + 1);
        std::string port = "161";
        if (!rest.empty()) {
            // After the bracket there may be nothing or a colon with a port, so "[host]161" and
            // "[host]:" are both refused.
            if (rest[0] != ':' || !numeric_port(rest.substr(1))) return false;
            port = rest.substr(1);
        }
        peer = "udp6:[" + host + "]:" + port;
        return true;
    }
    size_t colon = t.find(':');
    // The first and last colon differ only when there are at least two, which a host with a port
    // cannot have. With no colon at all both searches give npos, so such a name goes on to the
    // next test.
    if (colon != t.rfind(':')) {  // a bare IPv6 address
        peer = "udp6:[" + t + "]:161";
        return true;
    }
    if (colon == std::string::npos) {
        peer = "udp:" + t + ":161";
        return true;
    }
    // A colon at index 0 leaves no host, as in ":161".
    if (colon == 0 || !numeric_port(t.substr(colon + 1))) return false;
    peer = "udp:" + t;
    return true;
}

// env gives null for a variable that is not set, and that null is handed on so that the item has
// no default; defaults_kept relies on this to tell "not defined" from "lost". One variable serves
// as the default of both communities. 100 ticks are one second.
void fill_device_defaults(COxcSNMPSetting* d) {
    d->set_timeout_tick(100);  // hundredths of a second
    d->set_retry_times(3);
    d->set_read_community(env("OXD_DEFAULT_COMMUNITY"));
    d->set_write_community(env("OXD_DEFAULT_COMMUNITY"));
    d->set_security_name("printer-admin");
    d->set_security_level(SECURITY_LEVEL_AUTH_PRIV);
    d->set_auth_protocol(AUTH_PROTOCOL_SHA);
    d->set_priv_protocol(PRIV_PROTOCOL_AES128);
    d->set_auth_password(env("OXD_DEFAULT_AUTH_PASSWORD"));
    d->set_priv_password(env("OXD_DEFAULT_PRIV_PASSWORD"));
}

namespace {

// Whether every device default that fill_device_defaults was given was also kept: a copy that
// failed for want of memory would otherwise look like a default that is not defined.
bool defaults_kept(COxcSNMPSetting* d) {
    // Each row pairs a variable with the copy made from it, so a further default taken from the
    // environment in fill_device_defaults needs a row here as well.
    const struct {
        const char* variable;
        const char* kept;
    } copies[] = {{"OXD_DEFAULT_COMMUNITY", d->get_read_community()},
                  {"OXD_DEFAULT_COMMUNITY", d->get_write_community()},
                  {"OXD_DEFAULT_AUTH_PASSWORD", d->get_auth_password()},
                  {"OXD_DEFAULT_PRIV_PASSWORD", d->get_priv_password()}};
    for (const auto& c : copies)
        if (env(c.variable) != nullptr && c.kept == nullptr) return false;
    // The name comes from a literal, not from a variable, so it has to be present whatever the
    // environment holds.
    return d->get_security_name() != nullptr;
}

}  // namespace

// The order matters: the type decides which mode's group exists, and the defaults must be in place
// and checked before set_default_all copies them into the live values.
bool begin_setting(COxdSNMPSetting* s, bool usm, std::string& why) {
    s->set_type(usm ? OXD_TYPE_SNMP_USM : OXD_TYPE_SNMP_COMMUNITY);
    // A type that could not be copied is the empty type, which has neither view.
    if (s->get_type() == nullptr || *s->get_type() == '\0') {
        why = "out of memory for the setting's type";
        return false;
    }
    fill_device_defaults(s->get_default_setting());
    if (!defaults_kept(s->get_default_setting())) {
        why = "out of memory for the device defaults";
        return false;
    }
    // Timeout and retries, then the mode's group as far as its defaults go; the items the caller
    // gives replace them.
    s->set_default_all();
    return true;
}

// Options given by the user win over defaults, and -1 in timeout or retries means not given.
// Seconds are rounded to the nearest tick: 0.29 * 100 comes out just below 29 in floating point,
// and adding 0.5 before the cast gives 29, where plain truncation would give 28.
bool fill_setting(COxdSNMPSetting* s, const Options& o, std::string& why) {
    if (!begin_setting(s, o.usm, why)) return false;
    // The caller's timeout and retries replace the defaults; the ticks are hundredths of a second.
    if (o.timeout > 0) s->set_timeout_tick(static_cast<int32_t>(o.timeout * 100 + 0.5));
    // Zero is a real choice, no resends, so the test is >= 0 and not > 0.
    if (o.retries >= 0) s->set_retry_times(o.retries);
    if (!o.usm) {
        void* found = nullptr;
        if (s->get_interface(OXD_IID_SNMP_COMMUNITY_SETTING, &found) != OXD_OK) return false;
        auto* community = static_cast<IOxdSNMPCommunitySetting*>(found);
        // An empty community string asks the setting for the item's default.
        const char* read = env("OXD_COMMUNITY");
        int32_t read_rc = community->set_read_community(read != nullptr ? read : "");
        // Kept apart from the other failures because the user can cure it by setting a variable,
        // which the message names.
        if (read_rc == OXD_E_NO_DEFAULT) {
            why =
                "no community: set OXD_COMMUNITY, or OXD_DEFAULT_COMMUNITY for the device default";
            return false;
        }
        if (read_rc != OXD_OK) {
            why = "out of memory for the read community";
            return false;
        }
        // The write community: the caller's, else the caller's read community, else the device
        // default, else the read community the setting now has.
        const char* write = env("OXD_WRITE_COMMUNITY");
        // With only OXD_COMMUNITY set, write is no longer null, so the caller's read community is
        // used for writing even when OXD_DEFAULT_COMMUNITY is defined.
        if (write == nullptr) write = read;
        int32_t rc = community->set_write_community(write != nullptr ? write : "");
        if (rc == OXD_E_NO_DEFAULT)
            rc = community->set_write_community(community->get_read_community());
        if (rc != OXD_OK) {
            why = "out of memory for the write community";
            return false;
        }
        return true;
    }
    void* found = nullptr;
    if (s->get_interface(OXD_IID_SNMP_USER_SETTING, &found) != OXD_OK) return false;
    auto* user = static_cast<IOxdSNMPUserSetting*>(found);
    // An option left out has an empty name, which matches nothing and leaves UNDEFINED here; the
    // empty test below then picks the default and the value is not used. The results of lookup are
    // ignored because parse_options has already refused unknown names.
    ESecurityLevel level = SECURITY_LEVEL_UNDEFINED;
    EAuthProtocol auth = AUTH_PROTOCOL_UNDEFINED;
    EPrivProtocol priv = PRIV_PROTOCOL_UNDEFINED;
    lookup(o.level, LEVEL_NAMES, level);
    lookup(o.auth, AUTH_NAMES, auth);
    lookup(o.priv, PRIV_NAMES, priv);
    const char* auth_password = env("OXD_AUTH_PASSWORD");
    const char* priv_password = env("OXD_PRIV_PASSWORD");
    // The entries are evaluated from first to last and all six calls are made, even if an early
    // one fails. The loop below knows the two passwords by their places, 4 and 5, so a new item
    // must not shift them.
    int32_t rc[] = {
        !o.user.empty() ? user->set_security_name(o.user.c_str())
                        : user->set_default_security_name(),
        !o.level.empty() ? user->set_security_level(level) : user->set_default_security_level(),
        !o.auth.empty() ? user->set_auth_protocol(auth) : user->set_default_auth_protocol(),
        !o.priv.empty() ? user->set_priv_protocol(priv) : user->set_default_priv_protocol(),
        auth_password ? user->set_auth_password(auth_password) : user->set_default_auth_password(),
        priv_password ? user->set_priv_password(priv_password) : user->set_default_priv_password(),
    };
    // A missing password is decided by the level that needs it, in configure_session; any
    // other failure is a copy that could not be made.
    for (int i = 0; i < 6; ++i) {
        if (rc[i] == OXD_OK || (i >= 4 && rc[i] == OXD_E_NO_DEFAULT)) continue;
        why = "out of memory for the USM setting";
        return false;
    }
    return true;
}

namespace {

// Turns a password into the user's key, not yet tied to any engine. key_length works both ways: it
// carries the buffer's capacity in and the key's real length out. The hash comes from the session,
// so securityAuthProto and its length must be set before the call.
bool derive_key(const netsnmp_session& session, const char* password, u_char* key, size_t capacity,
                size_t* key_length) {
    *key_length = capacity;
    return generate_Ku(session.securityAuthProto, static_cast<u_int>(session.securityAuthProtoLen),
                       reinterpret_cast<const u_char*>(password), strlen(password), key,
                       key_length) == SNMPERR_SUCCESS;
}

}  // namespace

// Expects a setting that was filled successfully: the community or the security name is measured
// with strlen and must not be null.
bool configure_session(const COxdSNMPSetting* s, bool usm, netsnmp_session& session,
                       SessionStorage& storage, std::string& why) {
    // net-snmp counts the timeout in microseconds and a tick is 10000 of them, so 100 ticks become
    // 1000000, one second.
    session.timeout = static_cast<long>(s->get_timeout_tick()) * 10000;
    session.retries = s->get_retry_times();
    if (!usm) {
        session.version = SNMP_VERSION_2c;
        const char* c = s->get_read_community();
        // The community is stored without a terminator because its length travels beside it in
        // community_len. This is the read community; the write community is not put into the
        // session here.
        storage.community.assign(c, c + strlen(c));
        session.community = reinterpret_cast<u_char*>(storage.community.data());
        session.community_len = storage.community.size();
        return true;
    }
    session.version = SNMP_VERSION_3;
    session.securityModel = SNMP_SEC_MODEL_USM;
    session.flags |= SNMP_FLAGS_DONT_PROBE;  // engine discovery is a request of the poller's
    const char* n = s->get_security_name();
    // Unlike the community, the name is kept with its terminating NUL, as securityName is a C
    // string; securityNameLen leaves the NUL out.
    storage.name.assign(n, n + strlen(n) + 1);
    session.securityName = storage.name.data();
    session.securityNameLen = strlen(n);
    ESecurityLevel level = s->get_security_level();
    switch (level) {
        case SECURITY_LEVEL_NO_AUTH_NO_PRIV:
            session.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
            // Without authentication no key is needed, so protocols and passwords are not looked
            // at, and a missing password is no error.
            return true;
        case SECURITY_LEVEL_AUTH_NO_PRIV: session.securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV; break;
        case SECURITY_LEVEL_AUTH_PRIV: session.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV; break;
        default: why = "no security level"; return false;
    }
    switch (s->get_auth_protocol()) {
        case AUTH_PROTOCOL_MD5: session.securityAuthProto = usmHMACMD5AuthProtocol; break;
        case AUTH_PROTOCOL_SHA: session.securityAuthProto = usmHMACSHA1AuthProtocol; break;
        case AUTH_PROTOCOL_SHA224: session.securityAuthProto = usmHMAC128SHA224AuthProtocol; break;
        case AUTH_PROTOCOL_SHA256: session.securityAuthProto = usmHMAC192SHA256AuthProtocol; break;
        case AUTH_PROTOCOL_SHA384: session.securityAuthProto = usmHMAC256SHA384AuthProtocol; break;
        case AUTH_PROTOCOL_SHA512: session.securityAuthProto = usmHMAC384SHA512AuthProtocol; break;
        default: why = "this security level needs an authentication protocol"; return false;
    }
    session.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;  // every authentication OID's length
    const char* auth_password = s->get_auth_password();
    // Checked before the derivation so that a missing password never reaches strlen in derive_key,
    // and so that the user is told what is wrong with it.
    if (auth_password == nullptr || strlen(auth_password) < 8) {
        why = "this security level needs an authentication password of at least 8 characters";
        return false;
    }
    if (!derive_key(session, auth_password, session.securityAuthKey, sizeof session.securityAuthKey,
                    &session.securityAuthKeyLen)) {
        why = "net-snmp could not derive the authentication key";
        return false;
    }
    // Only authNoPriv and authPriv get this far; the first is complete once it has its
    // authentication key.
    if (level != SECURITY_LEVEL_AUTH_PRIV) return true;
    switch (s->get_priv_protocol()) {
        case PRIV_PROTOCOL_DES:
            session.securityPrivProto = usmDESPrivProtocol;
            session.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
            break;
        case PRIV_PROTOCOL_AES128:
            session.securityPrivProto = usmAESPrivProtocol;
            session.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
            break;
#ifdef NETSNMP_DRAFT_BLUMENTHAL_AES_04
        // These two cases exist only when net-snmp was built with the longer AES keys. In other
        // builds both fall to the default case, so a name that parse_options accepted can still be
        // refused here.
        case PRIV_PROTOCOL_AES192:
            session.securityPrivProto = usmAES192PrivProtocol;
            session.securityPrivProtoLen = OID_LENGTH(usmAES192PrivProtocol);
            break;
        case PRIV_PROTOCOL_AES256:
            session.securityPrivProto = usmAES256PrivProtocol;
            session.securityPrivProtoLen = OID_LENGTH(usmAES256PrivProtocol);
            break;
#endif
        case PRIV_PROTOCOL_NONE: why = "authPriv needs a privacy protocol"; return false;
        default: why = "net-snmp cannot do this privacy protocol"; return false;
    }
    const char* priv_password = s->get_priv_password();
    if (priv_password == nullptr || strlen(priv_password) < 8) {
        why = "authPriv needs a privacy password of at least 8 characters";
        return false;
    }
    // The privacy key is made with the authentication protocol's hash, which is why authentication
    // is set up first even though this password is separate. The key's length follows that hash
    // and not the cipher: with SHA it is 20 bytes.
    if (!derive_key(session, priv_password, session.securityPrivKey, sizeof session.securityPrivKey,
                    &session.securityPrivKeyLen)) {
        why = "net-snmp could not derive the privacy key";
        return false;
    }
    return true;
}

}  // namespace oxd_module
