// The profiles file: reading it safely, and a setting for each of its sections.
#include "profiles.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "credentials.h"

namespace oxd_module {

using namespace NOxsSnmpPacket;

namespace {

// A profiles file is a few lines of credentials; anything larger is not one.
constexpr size_t MAX_FILE = 1 << 20;

// The file's bytes, cleared before they are freed: secrets sit in them.
struct Buffer {
    char* data = nullptr;
    size_t size = 0;
    ~Buffer() {
        if (data == nullptr) return;
        explicit_bzero(data, size + 1);
        delete[] data;
    }
};

enum Key {
    VERSION,
    COMMUNITY,
    WRITE_COMMUNITY,
    USER,
    LEVEL,
    AUTH_PROTOCOL,
    AUTH_PASSWORD,
    PRIV_PROTOCOL,
    PRIV_PASSWORD,
    CONTEXT,
    KEYS
};
const char* const KEY_NAMES[KEYS] = {
    "version",       "community",     "write_community", "user",          "level",
    "auth_protocol", "auth_password", "priv_protocol",   "priv_password", "context"};

// A section as read: each key's value, NUL-terminated in the file's buffer, or NULL.
struct Section {
    std::string name;
    size_t line = 0;
    const char* values[KEYS] = {};
};

bool valid_name(const char* begin, const char* end) {
    if (begin == end) return false;
    for (const char* c = begin; c != end; ++c) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                  (*c >= '0' && *c <= '9') || *c == '.' || *c == '_' || *c == '-';
        if (!ok) return false;
    }
    return true;
}

bool read_file(const char* path, Buffer& buffer, std::string& why) {
    // O_NONBLOCK keeps a FIFO from holding the open up; it is refused below all the same.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = std::string("cannot open the profiles file ") + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    if (fstat(fd, &st) != 0) {
        why = std::string("cannot examine the profiles file ") + path + ": " + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = std::string("the profiles file ") + path + " is not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        why = std::string("the profiles file ") + path +
              " is open to group or others (it holds secrets): chmod 600 it";
    } else if (static_cast<unsigned long long>(st.st_size) > MAX_FILE) {
        why = std::string("the profiles file ") + path + " is larger than 1 MiB";
    } else {
        size_t capacity = static_cast<size_t>(st.st_size);
        buffer.data = new (std::nothrow) char[capacity + 1];
        if (buffer.data == nullptr) {
            why = "out of memory for the profiles file";
        } else {
            ok = true;
            // Read to the end or to the size fstat gave, whichever comes first: a file that grows
            // meanwhile is read as it was.
            while (buffer.size < capacity) {
                ssize_t n = read(fd, buffer.data + buffer.size, capacity - buffer.size);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    why = std::string("cannot read the profiles file ") + path + ": " +
                          strerror(errno);
                    ok = false;
                    break;
                }
                if (n == 0) break;
                buffer.size += static_cast<size_t>(n);
            }
            buffer.data[buffer.size] = '\0';
        }
    }
    close(fd);
    return ok;
}

char* skip_blanks(char* s, char* end) {
    while (s < end && (*s == ' ' || *s == '\t')) ++s;
    return s;
}
char* trim_end(char* begin, char* end) {
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    return end;
}

// Splits the buffer into sections; every value is NUL-terminated where it lies.
bool parse(const char* path, Buffer& buffer, std::vector<Section>& sections, std::string& why) {
    auto fail = [&](size_t line, const std::string& what) {
        why = std::string(path) + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    char* s = buffer.data;
    char* file_end = buffer.data + buffer.size;
    for (size_t line = 1; s < file_end; ++line) {
        char* eol = static_cast<char*>(memchr(s, '\n', static_cast<size_t>(file_end - s)));
        if (eol == nullptr) eol = file_end;
        char* next = eol < file_end ? eol + 1 : file_end;
        if (memchr(s, '\0', static_cast<size_t>(eol - s)) != nullptr)
            return fail(line, "a NUL byte");
        char* b = skip_blanks(s, eol);
        char* e = trim_end(b, eol);
        if (b == e || *b == '#' || *b == ';') {
            s = next;
            continue;
        }
        if (*b == '[') {
            if (e[-1] != ']') return fail(line, "a section's name ends with ']'");
            char* nb = skip_blanks(b + 1, e - 1);
            char* ne = trim_end(nb, e - 1);
            if (!valid_name(nb, ne))
                return fail(line, "a profile's name takes letters, digits, '.', '_' and '-'");
            std::string name(nb, ne);
            for (const Section& other : sections)
                if (other.name == name) return fail(line, "profile " + name + " given twice");
            sections.emplace_back();
            sections.back().name = name;
            sections.back().line = line;
            s = next;
            continue;
        }
        char* eq = static_cast<char*>(memchr(b, '=', static_cast<size_t>(e - b)));
        if (eq == nullptr) return fail(line, "not a section, a key = value line or a comment");
        std::string key(b, trim_end(b, eq));
        int k = 0;
        while (k < KEYS && key != KEY_NAMES[k]) ++k;
        // The key is named only when it is one of the known ones: a mistyped line may be a
        // secret.
        if (k == KEYS) return fail(line, "an unknown key");
        if (sections.empty())
            return fail(line, std::string(KEY_NAMES[k]) + " before any [profile]");
        Section& section = sections.back();
        if (section.values[k] != nullptr)
            return fail(line, std::string(KEY_NAMES[k]) + " given twice in " + section.name);
        char* vb = skip_blanks(eq + 1, e);
        char* ve = e;
        if (ve - vb >= 2 && *vb == '"' && ve[-1] == '"') {
            ++vb;
            --ve;
        } else if (vb < ve && *vb == '"') {
            return fail(line, std::string(KEY_NAMES[k]) + "'s opening quote is not closed");
        }
        *ve = '\0';  // at or before the line's end, which the next line no longer needs
        section.values[k] = vb;
        s = next;
    }
    return true;
}

// A profile's setting from its section, over the device defaults.
bool make_setting(const char* path, const Section& section, NamedProfile& profile,
                  std::string& why) {
    auto fail = [&](const std::string& what) {
        why = std::string(path) + ":" + std::to_string(section.line) + ": profile " + section.name +
              ": " + what;
        return false;
    };
    const char* const* v = section.values;
    const char* version = v[VERSION] != nullptr ? v[VERSION] : "2c";
    bool usm;
    if (strcmp(version, "1") == 0 || strcasecmp(version, "2c") == 0)
        usm = false;
    else if (strcmp(version, "3") == 0)
        usm = true;
    else
        return fail("version takes 1, 2c or 3");
    // The other mode's keys.
    for (int k = COMMUNITY; k < KEYS; ++k) {
        bool community_key = k == COMMUNITY || k == WRITE_COMMUNITY;
        if (v[k] != nullptr && community_key == usm)
            return fail(std::string(KEY_NAMES[k]) + " does not go with version " + version);
    }
    ESecurityLevel level = SECURITY_LEVEL_UNDEFINED;
    EAuthProtocol auth = AUTH_PROTOCOL_UNDEFINED;
    EPrivProtocol priv = PRIV_PROTOCOL_UNDEFINED;
    if (v[LEVEL] != nullptr && !parse_security_level(v[LEVEL], level))
        return fail("level takes noAuthNoPriv, authNoPriv or authPriv");
    if (v[AUTH_PROTOCOL] != nullptr && !parse_auth_protocol(v[AUTH_PROTOCOL], auth))
        return fail("auth_protocol takes none, MD5, SHA, SHA-224, SHA-256, SHA-384 or SHA-512");
    if (v[PRIV_PROTOCOL] != nullptr && !parse_priv_protocol(v[PRIV_PROTOCOL], priv))
        return fail("priv_protocol takes none, DES, AES, AES-192 or AES-256");

    OxdSettingPtr setting(new (std::nothrow) COxdSNMPSetting());
    if (!setting) return fail("out of memory");
    if (!begin_setting(setting.get(), usm, why)) return fail(why);
    if (!usm) {
        // An empty community asks the setting for the item's default.
        const char* read = v[COMMUNITY] != nullptr ? v[COMMUNITY] : "";
        int32_t read_rc = setting->set_read_community(read);
        if (read_rc == OXD_E_NO_DEFAULT)
            return fail("no community, and no OXD_DEFAULT_COMMUNITY for the device default");
        if (read_rc != OXD_OK) return fail("out of memory for the read community");
        // The write community: the profile's, else the read community the setting now has (an
        // empty one given asks for the device default first).
        int32_t rc = v[WRITE_COMMUNITY] != nullptr
                         ? setting->set_write_community(v[WRITE_COMMUNITY])
                         : OXD_E_NO_DEFAULT;
        if (rc == OXD_E_NO_DEFAULT)
            rc = setting->set_write_community(setting->get_read_community());
        if (rc != OXD_OK) return fail("out of memory for the write community");
    } else {
        void* found = nullptr;
        if (setting->get_interface(OXD_IID_SNMP_USER_SETTING, &found) != OXD_OK)
            return fail("no USM view");
        auto* user = static_cast<IOxdSNMPUserSetting*>(found);
        int32_t rc[] = {
            v[USER] != nullptr ? user->set_security_name(v[USER])
                               : user->set_default_security_name(),
            v[LEVEL] != nullptr ? user->set_security_level(level)
                                : user->set_default_security_level(),
            v[AUTH_PROTOCOL] != nullptr ? user->set_auth_protocol(auth)
                                        : user->set_default_auth_protocol(),
            v[PRIV_PROTOCOL] != nullptr ? user->set_priv_protocol(priv)
                                        : user->set_default_priv_protocol(),
            v[AUTH_PASSWORD] != nullptr ? user->set_auth_password(v[AUTH_PASSWORD])
                                        : user->set_default_auth_password(),
            v[PRIV_PASSWORD] != nullptr ? user->set_priv_password(v[PRIV_PASSWORD])
                                        : user->set_default_priv_password(),
        };
        // A missing password is decided by the level that needs it, when the session is made; any
        // other failure is a copy that could not be made (the user, level and protocols always
        // have their device defaults).
        for (int i = 0; i < 6; ++i) {
            if (rc[i] == OXD_OK || (i >= 4 && rc[i] == OXD_E_NO_DEFAULT)) continue;
            return fail("out of memory for the USM setting");
        }
        if (v[CONTEXT] != nullptr) profile.context = v[CONTEXT];
    }
    profile.name = section.name;
    profile.usm = usm;
    profile.setting = std::move(setting);
    return true;
}

}  // namespace

bool load_profiles(const char* path, std::vector<NamedProfile>& profiles, std::string& why) {
    try {
        Buffer buffer;
        if (!read_file(path, buffer, why)) return false;
        std::vector<Section> sections;
        if (!parse(path, buffer, sections, why)) return false;
        if (sections.empty()) {
            why = std::string("the profiles file ") + path + " holds no [profile]";
            return false;
        }
        std::vector<NamedProfile> made(sections.size());
        for (size_t i = 0; i < sections.size(); ++i)
            if (!make_setting(path, sections[i], made[i], why)) return false;
        for (NamedProfile& p : made) {
            if (find_profile(profiles, p.name) != nullptr) {
                why = "profile " + p.name + " given twice";
                return false;
            }
        }
        profiles.reserve(profiles.size() + made.size());
        for (NamedProfile& p : made) profiles.push_back(std::move(p));
        return true;
    } catch (const std::bad_alloc&) {
        why = "out of memory for the profiles file";
        return false;
    }
}

const NamedProfile* find_profile(const std::vector<NamedProfile>& profiles,
                                 const std::string& name) {
    for (const NamedProfile& p : profiles)
        if (p.name == name) return &p;
    return nullptr;
}

void set_timing(COxdSNMPSetting* setting, double timeout, int retries) {
    // The ticks are hundredths of a second.
    if (timeout > 0) setting->set_timeout_tick(static_cast<int32_t>(timeout * 100 + 0.5));
    if (retries >= 0) setting->set_retry_times(retries);
}

bool fleet_credentials(const Options& options, FleetCredentials& fleet, std::string& why) {
    try {
        if (!options.profiles.empty()) {
            if (!load_profiles(options.profiles.c_str(), fleet.loaded, why)) return false;
            for (NamedProfile& p : fleet.loaded)
                set_timing(p.setting.get(), options.timeout, options.retries);
        }
        // Each target's profile by name; the environment's for a target that names none when no
        // --profile is given. The environment's setting is made only when a target takes it, so
        // that a fleet all of whose targets name profiles needs no community of its own.
        std::vector<std::string> names(options.targets.size());
        bool environment = false;
        for (size_t i = 0; i < names.size(); ++i) {
            names[i] =
                i < options.target_profiles.size() ? options.target_profiles[i] : std::string();
            if (names[i].empty()) names[i] = options.profile;
            if (names[i].empty()) {
                environment = true;
            } else if (find_profile(fleet.loaded, names[i]) == nullptr) {
                why = "no profile " + names[i] + " in " + options.profiles;
                return false;
            }
        }
        if (environment) {
            fleet.environment.reset(new (std::nothrow) COxdSNMPSetting());
            if (!fleet.environment) {
                why = "out of memory";
                return false;
            }
            if (!fill_setting(fleet.environment.get(), options, why)) return false;
            fleet.profiles.push_back({fleet.environment.get(), options.usm, options.context});
        }
        size_t first = fleet.profiles.size();
        for (const NamedProfile& p : fleet.loaded)
            fleet.profiles.push_back({p.setting.get(), p.usm, p.context});
        fleet.of_target.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            fleet.of_target[i] =
                names[i].empty()
                    ? 0
                    : first + static_cast<size_t>(find_profile(fleet.loaded, names[i]) -
                                                  fleet.loaded.data());
        return true;
    } catch (const std::bad_alloc&) {
        why = "out of memory";
        return false;
    }
}

}  // namespace oxd_module
