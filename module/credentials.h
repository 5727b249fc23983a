// The module's command line, its targets, and its credentials: device defaults and the caller's
// live values in one COxdSNMPSetting, and that setting in net-snmp's terms.
#ifndef OXD_MODULE_CREDENTIALS_H
#define OXD_MODULE_CREDENTIALS_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <oxmDevCommon.h>

#include "judgement.h"

namespace oxd_module {

struct Options {
    bool help = false;
    bool version = false;
    bool json = false;
    int parallel = 64;
    double timeout = -1;   // seconds a request waits for its answer, each retry as long; -1 for
                           // the device default (1 s)
    int retries = -1;      // resends of a request that got no answer; -1 for the device default (3)
    double deadline = 30;  // seconds a target may take in all
    bool usm = false;
    std::string user, level, auth, priv;                 // empty: the device default
    std::vector<std::pair<uint32_t, std::string>> sets;  // property id, value
    std::vector<std::string> targets;
    std::vector<std::string> target_profiles;  // one per target: the profile its line in a
                                               // targets file names, empty for none
    Thresholds thresholds;                     // --warning and --critical
    bool problems = false;                     // the table form shows only what needs attention
    std::string profiles;                      // --profiles FILE
    std::string profile;                       // --profile NAME: for targets that name none
    std::string context;                       // --context NAME: the SNMPv3 context with --usm
};

extern const char USAGE[];
// The --version line: the module's, the library's and net-snmp's versions.
std::string version_line(const char* program);

// Reads the command line (and the targets file it names). False with `why` for bad usage.
bool parse_options(int argc, char** argv, Options& options, std::string& why);
// Reads a targets file: one target a line, `#` starts a comment anywhere on a line, and a line
// may end with `profile=NAME` (into `profiles`, one per target, empty for a line without one).
bool read_targets(const char* path, std::vector<std::string>& targets,
                  std::vector<std::string>& profiles, std::string& why);
// The same, the profiles left out.
bool read_targets(const char* path, std::vector<std::string>& targets, std::string& why);
// The names of levels and protocols as the command line and a profiles file write them, in any
// case: noAuthNoPriv, authNoPriv, authPriv; none, MD5, SHA, SHA-224, SHA-256, SHA-384, SHA-512;
// none, DES, AES, AES-192, AES-256.
bool parse_security_level(const std::string& text, NOxsSnmpPacket::ESecurityLevel& level);
bool parse_auth_protocol(const std::string& text, NOxsSnmpPacket::EAuthProtocol& protocol);
bool parse_priv_protocol(const std::string& text, NOxsSnmpPacket::EPrivProtocol& protocol);
// net-snmp's peer name for a target given as HOST[:PORT], [IPv6]:PORT or a bare IPv6 address;
// false for a port outside 1 to 65535 or of more than five digits, and for a target holding a
// blank, a slash or a control character.
bool peer_name(const std::string& target, std::string& peer);

// The defaults this module ships for its printers (never a secret of its own: those come from the
// environment's OXD_DEFAULT_* settings).
void fill_device_defaults(COxcSNMPSetting* defaults);

// Gives `setting` its type (USM or community) and the device defaults, then copies the defaults in
// (timeout, retries and the mode's group). False with `why` when memory ran out for the type or a
// default: a setting without its type has neither view, and a lost default would look like one
// that is not defined.
bool begin_setting(COxdSNMPSetting* setting, bool usm, std::string& why);

// Fills `setting`: the device defaults of the module's printers into its defaults, the caller's
// live values from the options and the environment, and whatever is left out from the defaults
// through the setting's own default operations. False with `why` (never a secret) when an item
// the setting's mode needs has neither.
bool fill_setting(COxdSNMPSetting* setting, const Options& options, std::string& why);

// A session's settings from `setting`; the strings it points to live in `storage`, the keys in
// the session itself. False with `why` for a setting net-snmp cannot use.
struct SessionStorage {
    std::vector<char> community, name, context;
};
bool configure_session(const COxdSNMPSetting* setting, bool usm, netsnmp_session& session,
                       SessionStorage& storage, std::string& why);

}  // namespace oxd_module

#endif
