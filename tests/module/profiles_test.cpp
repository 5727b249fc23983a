// The profiles file: what it refuses (its permissions, its kind, its lines), and the setting each
// profile becomes over the device defaults.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profiles.h"
#include "support/alloc_hook.h"

namespace {

using namespace oxd_module;
using namespace NOxsSnmpPacket;

// Gives a test a private directory under /tmp and a helper that fills files in it. SetUp runs
// before the test body, so a test that wants a default sets its environment variable itself, after
// the clearing done there. Paths recorded in files_ are unlinked by TearDown; whatever else a test
// puts in the directory it has to remove on its own.
class profiles_file : public testing::Test {
protected:
    void SetUp() override {
        // A writable array, not a pointer to the literal: mkdtemp replaces the six X's in place.
        // The result is then copied into dir_, since the array ends with SetUp.
        char dir[] = "/tmp/oxd-profiles-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // A value left by the shell or by an earlier test in the same process would fill in keys
        // that a test expects to have no default. OXD_COMMUNITY is not in this list, so the tests
        // that set it unset it themselves.
        for (const char* name :
             {"OXD_DEFAULT_COMMUNITY", "OXD_DEFAULT_AUTH_PASSWORD", "OXD_DEFAULT_PRIV_PASSWORD"})
            unsetenv(name);
    }
    // The files go first, because rmdir removes a directory only when it is empty.
    void TearDown() override {
        for (const std::string& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    // Makes a new file and returns its path. The number in the name is the count of paths recorded
    // so far, so the first file is profiles0 and the next profiles1. A path that a test pushes by
    // hand moves the count on too, and names do not repeat within a test.
    std::string write(const std::string& text, mode_t mode = 0600) {
        std::string path = dir_ + "/profiles" + std::to_string(files_.size());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        // The leading :: is needed, as the member function of the same name hides the system call
        // here.
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        // The mode given to open is cut down by the umask, while chmod sets it exactly. Without
        // this step a umask of 022 would turn 0620 into 0600 and the case would test another mode.
        chmod(path.c_str(), mode);
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    // Serves both as the list of what TearDown unlinks and as the source of the next file's
    // number.
    std::vector<std::string> files_;
};

TEST_F(profiles_file, each_section_becomes_a_setting_of_its_version) {
    // The [secure] section gives no auth_password, so this value has to turn up in its setting.
    setenv("OXD_DEFAULT_AUTH_PASSWORD", "default-auth-pw", 1);
    // The text mixes the forms a file may take: comments with # and with an indented ;, a blank
    // line, = with and without spaces around it, and a last section whose lines end in CRLF.
    std::string path = write(
        "# the fleet's credentials\n"
        "[office]\n"
        "version = 2c\n"
        "community = office-secret\n"
        "\n"
        "  ; the old ones\n"
        "[old.printers_1]\n"
        "version=1\n"
        "community=old # not a comment\n"
        "write_community = \" spaced \"\n"
        "[secure]\r\n"
        "version = 3\r\n"
        "user = ops\r\n"
        "level = authNoPriv\r\n"
        "auth_protocol = sha-256\r\n"
        "context = printers\r\n");
    std::vector<NamedProfile> profiles;
    std::string why;
    ASSERT_TRUE(load_profiles(path.c_str(), profiles, why)) << why;
    ASSERT_EQ(profiles.size(), 3u);

    EXPECT_EQ(profiles[0].name, "office");
    EXPECT_FALSE(profiles[0].usm);
    EXPECT_STREQ(profiles[0].setting->get_type(), OXD_TYPE_SNMP_COMMUNITY);
    EXPECT_STREQ(profiles[0].setting->get_read_community(), "office-secret");
    // The section has no write_community, so the read community serves for writing as well.
    EXPECT_STREQ(profiles[0].setting->get_write_community(), "office-secret");
    // A hundred ticks make one second, as the timing test at the end of the file shows with 2.5
    // becoming 250. The profile says nothing of timing, so these are the values a load starts
    // from.
    EXPECT_EQ(profiles[0].setting->get_timeout_tick(), 100);
    EXPECT_EQ(profiles[0].setting->get_retry_times(), 3);

    EXPECT_EQ(profiles[1].name, "old.printers_1");
    EXPECT_FALSE(profiles[1].usm);
    // A # inside a value belongs to the value; it opens a comment only at the start of a line. A
    // community that contains one therefore survives whole.
    EXPECT_STREQ(profiles[1].setting->get_read_community(), "old # not a comment");
    // Blanks around a bare value are dropped, so quotes are the way to keep them. The quotes
    // themselves do not become part of the value.
    EXPECT_STREQ(profiles[1].setting->get_write_community(), " spaced ");

    // These comparisons also show that the carriage return of a CRLF line ends up in neither the
    // name nor the values.
    EXPECT_EQ(profiles[2].name, "secure");
    EXPECT_TRUE(profiles[2].usm);
    EXPECT_STREQ(profiles[2].setting->get_type(), OXD_TYPE_SNMP_USM);
    EXPECT_STREQ(profiles[2].setting->get_security_name(), "ops");
    EXPECT_EQ(profiles[2].setting->get_security_level(), SECURITY_LEVEL_AUTH_NO_PRIV);
    EXPECT_EQ(profiles[2].setting->get_auth_protocol(), AUTH_PROTOCOL_SHA256);
    EXPECT_EQ(profiles[2].setting->get_priv_protocol(), PRIV_PROTOCOL_AES128);  // the default
    EXPECT_STREQ(profiles[2].setting->get_auth_password(), "default-auth-pw");
    EXPECT_EQ(profiles[2].context, "printers");

    // The result points into the vector itself, not at a copy, so it holds only until the vector
    // reallocates or drops that element. An unknown name gives nullptr.
    EXPECT_EQ(find_profile(profiles, "secure"), &profiles[2]);
    EXPECT_EQ(find_profile(profiles, "nobody"), nullptr);
}

// A bare [plain] becomes a community setting, so version may be left out. In [v3] the section's
// own auth password is used while the priv password comes from the environment; user, level and
// auth protocol fall back to fixed defaults, and the context stays empty.
TEST_F(profiles_file, keys_left_out_take_the_device_defaults) {
    setenv("OXD_DEFAULT_COMMUNITY", "default-community", 1);
    setenv("OXD_DEFAULT_PRIV_PASSWORD", "default-priv-pw", 1);
    std::string path = write("[plain]\n[v3]\nversion = 3\nauth_password = mine-12345\n");
    std::vector<NamedProfile> profiles;
    std::string why;
    ASSERT_TRUE(load_profiles(path.c_str(), profiles, why)) << why;
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_STREQ(profiles[0].setting->get_type(), OXD_TYPE_SNMP_COMMUNITY);
    EXPECT_STREQ(profiles[0].setting->get_read_community(), "default-community");
    EXPECT_STREQ(profiles[0].setting->get_write_community(), "default-community");
    EXPECT_STREQ(profiles[1].setting->get_security_name(), "printer-admin");
    EXPECT_EQ(profiles[1].setting->get_security_level(), SECURITY_LEVEL_AUTH_PRIV);
    EXPECT_EQ(profiles[1].setting->get_auth_protocol(), AUTH_PROTOCOL_SHA);
    EXPECT_STREQ(profiles[1].setting->get_auth_password(), "mine-12345");
    EXPECT_STREQ(profiles[1].setting->get_priv_password(), "default-priv-pw");
    EXPECT_EQ(profiles[1].context, "");
}

// The name becomes the last part of the test's name, so it must be unique in its suite and hold
// only letters, digits and underscores.
struct ModeCase {
    const char* name;
    mode_t mode;
    bool accepted;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModeCase.
void PrintTo(const ModeCase& c, std::ostream* out) {  // by name, not as bytes with padding
    *out << c.name;
}

// The fixture is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class profiles_mode : public profiles_file, public testing::WithParamInterface<ModeCase> {};

// Of the modes tried, 0600 and 0400 have no bit inside 077 and are accepted. The refused ones each
// have one: 0640 has 040, 0604 has 004, and 0620 has 020, which shows that write permission counts
// as well as read. A refusal leaves the vector empty.
TEST_P(profiles_mode, only_the_owner_may_have_it) {
    std::string path = write("[a]\ncommunity = c\n", GetParam().mode);
    std::vector<NamedProfile> profiles;
    std::string why;
    EXPECT_EQ(load_profiles(path.c_str(), profiles, why), GetParam().accepted) << why;
    EXPECT_EQ(profiles.size(), GetParam().accepted ? 1u : 0u);
    if (!GetParam().accepted) {
        EXPECT_NE(why.find("group or others"), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(profiles, profiles_mode,
                         testing::Values(ModeCase{"owner_read_write", 0600, true},
                                         ModeCase{"owner_read_only", 0400, true},
                                         ModeCase{"group_readable", 0640, false},
                                         ModeCase{"world_readable", 0604, false},
                                         ModeCase{"everyone_reads", 0644, false},
                                         ModeCase{"group_writable", 0620, false}),
                         [](const testing::TestParamInfo<ModeCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(profiles_file, what_is_not_a_regular_file_is_refused) {
    // Opening a FIFO to read normally waits for a writer, and none ever comes here. A load that
    // waited would hang this test instead of failing it.
    std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Recorded by hand, since the fifo was not made by write; TearDown can unlink it like a file.
    files_.push_back(fifo);
    std::string sub = dir_ + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // The third path is a character device. It is spelled as a std::string so that the list has a
    // single element type.
    for (const std::string& path : {fifo, sub, std::string("/dev/null")}) {
        std::vector<NamedProfile> profiles;
        std::string why;
        EXPECT_FALSE(load_profiles(path.c_str(), profiles, why)) << path;
        EXPECT_EQ(why, "the profiles file " + path + " is not a regular file");
    }
    // unlink does not remove a directory, and one left behind would make the rmdir in TearDown
    // fail.
    rmdir(sub.c_str());
    std::vector<NamedProfile> profiles;
    std::string why;
    // A path that does not exist gets a reason of its own, apart from the one for a wrong kind of
    // file.
    EXPECT_FALSE(load_profiles((dir_ + "/missing").c_str(), profiles, why));
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
}

// A name takes letters, digits, '.', '_' and '-', each range to its ends, and nothing just
// outside them.
TEST_F(profiles_file, a_name_takes_letters_digits_dots_underscores_and_hyphens) {
    for (const char* name : {"az", "AZ", "09", "._-"}) {
        std::vector<NamedProfile> profiles;
        std::string why;
        std::string path = write(std::string("[") + name + "]\ncommunity = c\n");
        ASSERT_TRUE(load_profiles(path.c_str(), profiles, why)) << name << ": " << why;
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_EQ(profiles[0].name, name);
    }
    // In ASCII, / and : stand on either side of the digits, @ comes just before A, ^ and ` enclose
    // the underscore, and { follows z. The leading a is a legal character, so the second one must
    // be what causes the refusal.
    for (const char* name : {"a/", "a:", "a@", "a^", "a`", "a{"}) {
        std::vector<NamedProfile> profiles;
        std::string why;
        std::string path = write(std::string("[") + name + "]\ncommunity = c\n");
        EXPECT_FALSE(load_profiles(path.c_str(), profiles, why)) << name;
        EXPECT_NE(why.find("a profile's name"), std::string::npos) << name << ": " << why;
    }
}

// The text is a std::string because one case holds a NUL byte, at which a plain C string would
// end.
struct BadCase {
    const char* name;
    std::string text;
    const char* why;  // a part of the reason
};
void PrintTo(const BadCase& c, std::ostream* out) {  // by name, not as bytes with padding
    *out << c.name;
}

class profiles_refused : public profiles_file, public testing::WithParamInterface<BadCase> {};

// The vector starts with one profile, as if an earlier load had added it, and must come out
// unchanged. The inputs carry s3cret where a credential or a mistyped value would stand, and the
// reason must not repeat it, since reasons may end up in output or logs.
TEST_P(profiles_refused, says_why_without_a_value) {
    std::vector<NamedProfile> profiles;
    profiles.emplace_back();
    profiles[0].name = "kept";
    std::string why;
    EXPECT_FALSE(load_profiles(write(GetParam().text).c_str(), profiles, why));
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "kept");
}

// Lines count from 1, so :2: is the line below the section header. A few cases lean on the
// surroundings: [kept] clashes with the profile the test puts in the vector, a section without a
// version is judged as 2c, and no_community_and_no_default needs SetUp to have cleared
// OXD_DEFAULT_COMMUNITY. In twice_a_profile a [b] stands between the two, so repeats are found
// beyond neighbours. The NUL case passes a length, as the constructor would otherwise stop at the
// NUL.
const BadCase BAD_CASES[] = {
    {"empty_file", "# nothing\n", "holds no [profile]"},
    {"key_before_section", "community = s3cret\n[a]\n", ":1: community before any [profile]"},
    {"unknown_key", "[a]\ncomunity = s3cret\n", ":2: an unknown key"},
    {"a_line_without_equals", "[a]\ns3cret\n", ":2: not a section"},
    {"twice_a_key", "[a]\ncommunity = s3cret\ncommunity = s3cret\n", ":3: community given twice"},
    {"twice_a_profile", "[a]\n[b]\n[a]\n", ":3: profile a given twice"},
    {"a_profile_already_loaded", "[kept]\ncommunity = s3cret\n", "profile kept given twice"},
    {"a_bad_name", "[a b]\n", "a profile's name"},
    {"an_empty_name", "[]\n", "a profile's name"},
    {"an_unclosed_section", "[a\n", "ends with ']'"},
    {"an_unclosed_quote", "[a]\ncommunity = \"s3cret\n", "opening quote"},
    {"a_lone_quote", "[a]\ncommunity = \"\n", ":2: community's opening quote is not closed"},
    {"a_bad_version", "[a]\nversion = 2\n", "version takes 1, 2c or 3"},
    {"a_bad_level", "[a]\nversion = 3\nlevel = s3cret\n", "level takes"},
    {"a_bad_auth", "[a]\nversion = 3\nauth_protocol = s3cret\n", "auth_protocol takes"},
    {"a_bad_priv", "[a]\nversion = 3\npriv_protocol = s3cret\n", "priv_protocol takes"},
    {"a_user_with_v2c", "[a]\nuser = s3cret\n", "user does not go with version 2c"},
    {"a_community_with_v3", "[a]\nversion = 3\ncommunity = s3cret\n", "does not go with version 3"},
    {"no_community_and_no_default", "[a]\nversion = 1\n", "no community"},
    {"a_nul_byte", std::string("[a]\ncommunity = s3\0cret\n", 23), ":2: a NUL byte"},
};
INSTANTIATE_TEST_SUITE_P(profiles, profiles_refused, testing::ValuesIn(BAD_CASES),
                         [](const testing::TestParamInfo<BadCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(profiles_file, a_refusal_names_the_file_the_line_and_the_profile) {
    std::vector<NamedProfile> profiles;
    std::string why;
    std::string path = write("[a]\ncommunity = x\n\n[b]\nversion = 4\n");
    EXPECT_FALSE(load_profiles(path.c_str(), profiles, why));
    EXPECT_EQ(why, path + ":4: profile b: version takes 1, 2c or 3");
    path = write("; only comments\n");
    EXPECT_FALSE(load_profiles(path.c_str(), profiles, why));
    // A reason about the whole file carries no line number.
    EXPECT_EQ(why, "the profiles file " + path + " holds no [profile]");
    // The first file did hold a valid [a], yet nothing of it was added: a load adds all its
    // profiles or none.
    EXPECT_TRUE(profiles.empty());
}

TEST_F(profiles_file, a_file_may_hold_up_to_one_mebibyte) {
    const std::string section = "[a]\ncommunity = x\n";
    // The section takes 18 bytes, so 1048576 - 18 - 1 = 1048557 # characters and a newline bring
    // the text to exactly 1 MiB. The filler is one long comment line, which adds no profile.
    std::string text = section + std::string((1u << 20) - section.size() - 1, '#') + "\n";
    ASSERT_EQ(text.size(), 1u << 20);
    std::vector<NamedProfile> profiles;
    std::string why;
    EXPECT_TRUE(load_profiles(write(text).c_str(), profiles, why)) << why;
    EXPECT_EQ(profiles.size(), 1u);
    // A blank line is harmless in itself, so the extra byte can matter only through the size. The
    // text also repeats [a], which is already loaded, but the size is the reason given.
    text += "\n";
    std::string path = write(text);
    EXPECT_FALSE(load_profiles(path.c_str(), profiles, why));
    EXPECT_EQ(why, "the profiles file " + path + " is larger than 1 MiB");
    EXPECT_EQ(profiles.size(), 1u);
}

// Every allocation that fails while a file is loaded either is told as running out of memory,
// with what the load had made freed and the profiles already loaded left as they were, or was one
// the load could do without (the defaults' own copy of the type), and the profiles are whole.
TEST_F(profiles_file, running_out_of_memory_loads_nothing_or_everything) {
    // Used by section [d], which gives no passwords. The priv password has no default here, so
    // both outcomes of leaving a key out are covered.
    setenv("OXD_DEFAULT_AUTH_PASSWORD", "default-auth-pw", 1);
    std::string path = write(
        "[a]\ncommunity = ca\n[b]\ncommunity = cb\nwrite_community = wb\n"
        "[c]\nversion = 3\nuser = ops\nauth_password = mine-12345\npriv_password = "
        "priv-12345\ncontext = ctx\n[d]\nversion = 3\n");
    // No room to spare in `profiles`: the load makes its own before it adds anything.
    std::vector<NamedProfile> profiles(1);
    profiles[0].name = "kept";
    long failures = 0;
    // Each round lets a later allocation fail, from the first on, until a round finishes with no
    // failure injected. The upper bound only keeps a load that never gets there from looping for
    // ever.
    for (long n = 0; n < 10000; ++n) {
        // Counted before the block that holds why, so that the string's own memory is released
        // again by the time the counts are compared.
        long live = alloc_hook::live();
        bool loaded, injected;
        {
            std::string why;
            // Armed just before the call and disarmed just after it, so that the failure hits the
            // load and not an allocation made by the test's own checks.
            alloc_hook::arm(n);
            loaded = load_profiles(path.c_str(), profiles, why);
            injected = alloc_hook::triggered();
            alloc_hook::disarm();
            if (!loaded) {
                // Without an injected failure a false result would be an ordinary refusal of this
                // valid text, and why then says which.
                ASSERT_TRUE(injected) << why;
                EXPECT_NE(why.find("out of memory"), std::string::npos) << n << ": " << why;
            }
        }
        if (!loaded) {
            // Compared only after a failed load; after a successful one the vector rightly holds
            // more memory than before.
            EXPECT_EQ(alloc_hook::live(), live) << "leak when allocation " << n << " failed";
            ASSERT_EQ(profiles.size(), 1u);
            EXPECT_EQ(profiles[0].name, "kept");
            ++failures;
            continue;
        }
        // The kept profile and the four sections. These checks run even when an allocation failed
        // but the load still succeeded, so a profile with a part left out would be noticed.
        ASSERT_EQ(profiles.size(), 5u) << n;
        EXPECT_STREQ(profiles[1].setting->get_type(), OXD_TYPE_SNMP_COMMUNITY) << n;
        EXPECT_STREQ(profiles[1].setting->get_read_community(), "ca") << n;
        EXPECT_STREQ(profiles[1].setting->get_write_community(), "ca") << n;
        EXPECT_STREQ(profiles[2].setting->get_read_community(), "cb") << n;
        EXPECT_STREQ(profiles[2].setting->get_write_community(), "wb") << n;
        EXPECT_STREQ(profiles[3].setting->get_type(), OXD_TYPE_SNMP_USM) << n;
        EXPECT_STREQ(profiles[3].setting->get_security_name(), "ops") << n;
        EXPECT_STREQ(profiles[3].setting->get_auth_password(), "mine-12345") << n;
        EXPECT_STREQ(profiles[3].setting->get_priv_password(), "priv-12345") << n;
        EXPECT_EQ(profiles[3].context, "ctx") << n;
        EXPECT_STREQ(profiles[4].setting->get_auth_password(), "default-auth-pw") << n;
        // With neither a key nor a default the password is a null pointer, not an empty string.
        EXPECT_EQ(profiles[4].setting->get_priv_password(), nullptr) << n;
        // Drops the loaded profiles and asks for the spare capacity back, so that the next round
        // has to grow the vector again and that allocation stays among those tested. It also keeps
        // the names from clashing with the next load.
        profiles.resize(1);
        profiles.shrink_to_fit();
        if (!injected) break;
    }
    // If the hook never fired, the loop would end in its first round with every check passed. This
    // makes sure that failures really took place.
    EXPECT_GT(failures, 10);
}

// The same sweep as above, one level up. One target names a profile and the other names none, so
// the allocations for both the file's profiles and the environment's setting are reached.
TEST_F(profiles_file, running_out_of_memory_for_a_fleets_credentials_says_so) {
    Options o;
    o.profiles = write("[a]\ncommunity = ca\n");
    o.targets = {"h1", "h2"};
    o.target_profiles = {"a", ""};
    setenv("OXD_COMMUNITY", "from-the-environment", 1);
    long failures = 0;
    for (long n = 0; n < 10000; ++n) {
        long live = alloc_hook::live();
        bool made, injected;
        {
            FleetCredentials fleet;
            std::string why;
            alloc_hook::arm(n);
            made = fleet_credentials(o, fleet, why);
            injected = alloc_hook::triggered();
            alloc_hook::disarm();
            if (made) {
                // The environment's setting comes first and the file's profile after it.
                ASSERT_EQ(fleet.profiles.size(), 2u) << n;
                EXPECT_STREQ(fleet.profiles[0].setting->get_type(), OXD_TYPE_SNMP_COMMUNITY) << n;
                EXPECT_STREQ(fleet.profiles[0].setting->get_read_community(),
                             "from-the-environment")
                    << n;
                EXPECT_STREQ(fleet.profiles[1].setting->get_read_community(), "ca") << n;
            } else {
                EXPECT_NE(why.find("out of memory"), std::string::npos) << n << ": " << why;
                ++failures;
            }
        }
        // Here the counts must agree after success as well, because the fleet is destroyed at the
        // end of the block together with all it owns.
        EXPECT_EQ(alloc_hook::live(), live) << "leak when allocation " << n << " failed";
        if (!injected) {
            EXPECT_TRUE(made);
            break;
        }
    }
    EXPECT_GT(failures, 10);
    // SetUp does not clear this variable, so it would otherwise stay set for later tests.
    unsetenv("OXD_COMMUNITY");
}

// The two lists run in parallel: profiles[i] belongs to targets[i], and an empty string means that
// the line named none.
struct TargetsCase {
    const char* name;
    const char* text;
    std::vector<std::string> targets, profiles;
    const char* why;  // nullptr when the file is taken
};
void PrintTo(const TargetsCase& c, std::ostream* out) {  // by name, not as bytes with padding
    *out << c.name;
}

class targets_file : public profiles_file, public testing::WithParamInterface<TargetsCase> {};

TEST_P(targets_file, a_line_may_end_with_its_profile) {
    const TargetsCase& c = GetParam();
    std::vector<std::string> targets, profiles;
    std::string why;
    // The path returned by write is a temporary that lives until the end of the full expression,
    // so its c_str() stays valid throughout the call.
    EXPECT_EQ(read_targets(write(c.text).c_str(), targets, profiles, why), c.why == nullptr);
    if (c.why == nullptr) {
        EXPECT_EQ(targets, c.targets);
        EXPECT_EQ(profiles, c.profiles);
    } else {
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// The first case has leading blanks, a tab as separator and a trailing comment. Unlike in the
// profiles file, a # after a blank ends the line here, so the profile=x behind it is ignored and
// b:1161 keeps v3.secure_1. A first word that merely begins with profile is still a target; only
// with the = does it count as the key.
const TargetsCase TARGETS_CASES[] = {
    {"each_line_its_own",
     "a profile=office\n  b:1161\tprofile=v3.secure_1   # comment profile=x\nc\n# profile=y\n",
     {"a", "b:1161", "c"},
     {"office", "v3.secure_1", ""},
     nullptr},
    {"a_target_named_like_a_profile_key_alone_is_a_target",
     "profile.example\n",
     {"profile.example"},
     {""},
     nullptr},
    {"a_profile_without_a_target", "profile=office\n", {}, {}, ":1: profile=NAME follows a target"},
    {"an_empty_profile_name", "a\nb profile=\n", {}, {}, ":2: profile=NAME"},
    {"a_bad_profile_name", "a profile=of/fice\n", {}, {}, ":1: profile=NAME"},
};
INSTANTIATE_TEST_SUITE_P(profiles, targets_file, testing::ValuesIn(TARGETS_CASES),
                         [](const testing::TestParamInfo<TargetsCase>& i) {
                             return std::string(i.param.name);
                         });

// The command line's options of judgement and credentials.
struct OptionsCase {
    const char* name;
    // Without the program's name, which the test puts in front.
    std::vector<std::string> args;
    const char* why;  // nullptr when taken
};
void PrintTo(const OptionsCase& c, std::ostream* out) {  // by name, not as bytes with padding
    *out << c.name;
}

// Needs no files, so it does not build on the profiles_file fixture.
class judgement_options : public testing::TestWithParam<OptionsCase> {};

TEST_P(judgement_options, are_taken_or_refused) {
    std::vector<std::string> args = {"oxd_printer_module"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    // The pointers lead into the strings of args, so args must not be changed once they are taken.
    // The closing null follows the convention of main and is not counted in the argc passed below.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Options o;
    std::string why;
    EXPECT_EQ(parse_options(static_cast<int>(args.size()), argv.data(), o, why),
              GetParam().why == nullptr)
        << why;
    if (GetParam().why != nullptr) {
        EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    } else {
        // Later code pairs the two lists by index, so a target without a profile still needs its
        // empty entry.
        EXPECT_EQ(o.target_profiles.size(), o.targets.size());
    }
}

// Equal thresholds are allowed; only a critical above the warning is refused, and a critical given
// alone is held against the default warning. The -1 is read as the value of --critical, not as
// another option. The file f is not made by the test, so naming it is enough at this stage.
const OptionsCase OPTIONS_CASES[] = {
    {"thresholds_at_the_ends", {"--warning", "100", "--critical", "0", "h"}, nullptr},
    {"equal_thresholds", {"--warning", "7", "--critical", "7", "h"}, nullptr},
    {"critical_above_warning", {"--warning", "10", "--critical", "11", "h"}, "critical <= warning"},
    {"critical_above_the_default_warning", {"--critical", "21", "h"}, "critical <= warning"},
    {"a_warning_beyond_100", {"--warning", "101", "h"}, "--warning takes a whole percentage"},
    {"a_negative_critical", {"--critical", "-1", "h"}, "--critical takes a whole percentage"},
    {"a_fraction", {"--warning", "5.5", "h"}, "--warning takes"},
    {"problems", {"--problems", "h"}, nullptr},
    {"a_context_with_usm", {"--usm", "--context", "printers", "h"}, nullptr},
    {"a_context_without_usm", {"--context", "printers", "h"}, "--context goes with --usm"},
    {"a_profile_with_its_file", {"--profiles", "f", "--profile", "office", "h"}, nullptr},
    {"a_profile_without_a_file", {"--profile", "office", "h"}, "--profiles FILE is needed"},
    {"a_bad_profile_name", {"--profiles", "f", "--profile", "a b", "h"}, "--profile takes"},
};
INSTANTIATE_TEST_SUITE_P(profiles, judgement_options, testing::ValuesIn(OPTIONS_CASES),
                         [](const testing::TestParamInfo<OptionsCase>& i) {
                             return std::string(i.param.name);
                         });

// The need for --profiles shows only inside the targets file, so parse_options has to read that
// file before it can make this check.
TEST_F(profiles_file, a_targets_file_naming_a_profile_needs_the_profiles_file) {
    std::string targets = write("a profile=office\n");
    std::vector<std::string> args = {"m", "--targets", targets};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    Options o;
    std::string why;
    EXPECT_FALSE(parse_options(3, argv.data(), o, why));
    EXPECT_NE(why.find("--profiles FILE is needed"), std::string::npos) << why;
}

TEST_F(profiles_file, each_target_takes_its_profile_else_the_default_profile_else_the_environment) {
    Options o;
    o.profiles = write("[a]\ncommunity = ca\n[b]\nversion = 3\ncontext = ctx\n");
    o.targets = {"h1", "h2", "h3"};
    o.target_profiles = {"a", "", "b"};
    o.timeout = 2;
    o.retries = 1;
    setenv("OXD_COMMUNITY", "from-the-environment", 1);
    {
        FleetCredentials fleet;
        std::string why;
        ASSERT_TRUE(fleet_credentials(o, fleet, why)) << why;
        ASSERT_EQ(fleet.profiles.size(), 3u);
        // Holds, for each target, an index into fleet.profiles. The environment's setting is at 0,
        // a at 1 and b at 2, so h1 gets 1, h2, which names none, gets 0, and h3 gets 2.
        EXPECT_EQ(fleet.of_target, (std::vector<size_t>{1, 0, 2}));
        EXPECT_STREQ(fleet.profiles[0].setting->get_read_community(), "from-the-environment");
        EXPECT_STREQ(fleet.profiles[1].setting->get_read_community(), "ca");
        EXPECT_TRUE(fleet.profiles[2].usm);
        EXPECT_EQ(fleet.profiles[2].context, "ctx");
        // The timing options apply to the environment's setting and to the file's profiles alike:
        // a timeout of 2 seconds is 200 ticks.
        for (const Profile& p : fleet.profiles) {
            EXPECT_EQ(p.setting->get_timeout_tick(), 200);
            EXPECT_EQ(p.setting->get_retry_times(), 1);
        }
    }
    // With --profile no target takes the environment's setting, so it need not be there.
    unsetenv("OXD_COMMUNITY");
    o.profile = "b";
    {
        FleetCredentials fleet;
        std::string why;
        ASSERT_TRUE(fleet_credentials(o, fleet, why)) << why;
        EXPECT_FALSE(fleet.environment);
        ASSERT_EQ(fleet.profiles.size(), 2u);
        // Without the environment's setting the file's profiles move down by one, a to 0 and b to
        // 1. Index 0 therefore means the environment only when fleet.environment is true. h2 now
        // takes b from the default profile.
        EXPECT_EQ(fleet.of_target, (std::vector<size_t>{0, 1, 1}));
    }
    // h2 is again without a profile and would need the environment, which was unset above, so the
    // whole call fails.
    o.profile.clear();
    {
        FleetCredentials fleet;
        std::string why;
        EXPECT_FALSE(fleet_credentials(o, fleet, why));
        EXPECT_NE(why.find("no community"), std::string::npos) << why;
    }
    // Each target now names a profile, so the absent environment plays no part and the unknown c
    // is the reason for the refusal.
    o.target_profiles = {"a", "c", "b"};
    {
        FleetCredentials fleet;
        std::string why;
        EXPECT_FALSE(fleet_credentials(o, fleet, why));
        EXPECT_NE(why.find("no profile c in "), std::string::npos) << why;
    }
}

TEST(profiles_timing, timeout_and_retries_replace_the_defaults_when_given) {
    COxdSNMPSetting s;
    s.set_timeout_tick(100);
    s.set_retry_times(3);
    // A negative value means that the option was not given and leaves the setting as it was.
    set_timing(&s, -1, -1);
    EXPECT_EQ(s.get_timeout_tick(), 100);
    EXPECT_EQ(s.get_retry_times(), 3);
    // Seconds become ticks by a factor of 100, so 2.5 gives 250. Zero retries is a real choice,
    // distinct from -1, and has to replace the 3.
    set_timing(&s, 2.5, 0);
    EXPECT_EQ(s.get_timeout_tick(), 250);
    EXPECT_EQ(s.get_retry_times(), 0);
    set_timing(&s, 0.5, 1);  // a second or less is a timeout too
    EXPECT_EQ(s.get_timeout_tick(), 50);
    EXPECT_EQ(s.get_retry_times(), 1);
}

}  // namespace
