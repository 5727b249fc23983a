// Credentials per target: a profiles file of named sections, each made into a COxdSNMPSetting
// over the module's device defaults, for the module, the plugin and the exporter alike.
#ifndef OXD_MODULE_PROFILES_H
#define OXD_MODULE_PROFILES_H

#include <string>
#include <vector>

#include <oxmDevCommon.h>

#include "credentials.h"
#include "poller.h"

namespace oxd_module {

// One profile of a profiles file: its name, its own setting (the credentials of its version's
// mode, the device defaults in its defaults), whether it is SNMPv3 with a USM user, and its
// SNMPv3 context name.
struct NamedProfile {
    std::string name;
    OxdSettingPtr setting;
    bool usm = false;
    std::string context;
};

// Reads a profiles file: one `[NAME]` section a profile (NAME of letters, digits, `.`, `_` and
// `-`), then `key = value` lines with the keys version (1, 2c or 3; 1 is read as 2c: the module
// speaks no SNMPv1), community, write_community, user, level, auth_protocol, auth_password,
// priv_protocol, priv_password and context. A value may be written in double quotes to keep
// spaces at its ends; a line whose first non-blank character is `#` or `;` is a comment (a value
// is never cut at one, as a secret may hold it). A key left out takes the device default, as
// fill_setting does; the write community, the read community.
//
// The file is refused unless it is a regular file that neither group nor others may read, write
// or search (as ssh refuses a private key); every secret read from it is cleared from memory once
// its setting holds its own copy. False with `why` (a file name, a line number, a key or a
// profile's name, never a value) for anything it refuses; `profiles` is then left as it was.
bool load_profiles(const char* path, std::vector<NamedProfile>& profiles, std::string& why);

// The profile of that name, or NULL.
const NamedProfile* find_profile(const std::vector<NamedProfile>& profiles,
                                 const std::string& name);

// Sets a profile's timeout (seconds, when above 0) and retries (when 0 or above), as the command
// line's --timeout and --retries do for the environment's setting.
void set_timing(COxdSNMPSetting* setting, double timeout, int retries);

// A fleet's credentials from the command line: the profiles file's profiles and, when a target
// takes it, the environment's setting, as the engine's profiles, and each target's index into
// them. A target takes the profile its targets-file line names, else --profile's, else the
// environment's. --timeout and --retries hold for every profile. False with `why` (never a
// secret) for a profiles file refused, a profile named that it does not hold, or an environment
// setting that cannot be made.
struct FleetCredentials {
    OxdSettingPtr environment;  // NULL when no target takes it
    std::vector<NamedProfile> loaded;
    std::vector<Profile> profiles;  // PollPlan::profiles; they point into the two above
    std::vector<size_t> of_target;  // one per options.targets: its TargetSpec::profile
};
bool fleet_credentials(const Options& options, FleetCredentials& fleet, std::string& why);

}  // namespace oxd_module

#endif
