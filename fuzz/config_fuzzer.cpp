// Fuzz target: what an administrator's files and command line hold, read as the printer module
// reads them. The input's first byte picks the reader, the rest is its text: a profiles file, a
// targets file, one target made into a peer name, or a command line (its arguments split at NUL
// bytes). Each reader must take the text or refuse it without reading past it, and what it takes
// must keep its promises: profiles with names of their own charset, each once, each with its
// setting; a failed load that leaves the caller's profiles as they were; targets that are not
// blank, hold no comment and have a profile name of that charset or none; a peer name only for a
// target with no blank, slash or control character, with a port from 1 to 65535.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "credentials.h"
#include "profiles.h"

using namespace oxd_module;

namespace {

[[noreturn]] void mismatch(const char* what) {
    fprintf(stderr, "config mismatch: %s\n", what);
    abort();
}

#define CHECK(condition)                        \
    do {                                        \
        if (!(condition)) mismatch(#condition); \
    } while (0)

bool name_charset(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!isalnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// The text as a file only its owner may read, under a path of /proc/self/fd; -1 when none can be
// made (the input is then skipped).
int text_file(const uint8_t* data, size_t size, std::string& path) {
    int fd = memfd_create("oxd-config-fuzz", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (fchmod(fd, 0600) != 0 ||
        (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size))) {
        close(fd);
        return -1;
    }
    path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

void check_profiles(const uint8_t* data, size_t size) {
    std::string path;
    int fd = text_file(data, size, path);
    if (fd < 0) return;
    std::vector<NamedProfile> profiles;
    std::string why;
    if (load_profiles(path.c_str(), profiles, why)) {
        CHECK(!profiles.empty());
        for (size_t i = 0; i < profiles.size(); ++i) {
            CHECK(name_charset(profiles[i].name));
            CHECK(profiles[i].setting);
            for (size_t j = 0; j < i; ++j) CHECK(profiles[j].name != profiles[i].name);
        }
        // The same file again adds nothing: each of its names is already held.
        size_t held = profiles.size();
        CHECK(!load_profiles(path.c_str(), profiles, why));
        CHECK(profiles.size() == held);
    } else {
        CHECK(profiles.empty());
        CHECK(!why.empty());
    }
    close(fd);
}

void check_targets(const uint8_t* data, size_t size) {
    std::string path;
    int fd = text_file(data, size, path);
    if (fd < 0) return;
    std::vector<std::string> targets, profiles;
    std::string why;
    if (read_targets(path.c_str(), targets, profiles, why)) {
        CHECK(targets.size() == profiles.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            const std::string& t = targets[i];
            CHECK(!t.empty() && t.find('#') == std::string::npos);
            CHECK(t.front() != ' ' && t.front() != '\t' && t.back() != ' ' && t.back() != '\t');
            CHECK(profiles[i].empty() || name_charset(profiles[i]));
        }
    } else {
        CHECK(!why.empty());
    }
    close(fd);
}

void check_peer(const uint8_t* data, size_t size) {
    std::string target(reinterpret_cast<const char*>(data), size), peer;
    if (!peer_name(target, peer)) return;
    for (unsigned char c : target) CHECK(c > ' ' && c != 0x7F && c != '/');
    CHECK(peer.compare(0, 4, "udp:") == 0 || peer.compare(0, 6, "udp6:[") == 0);
    size_t colon = peer.rfind(':');
    std::string port = peer.substr(colon + 1);
    CHECK(!port.empty() && port.size() <= 5 &&
          port.find_first_not_of("0123456789") == std::string::npos);
    long number = strtol(port.c_str(), nullptr, 10);
    CHECK(number >= 1 && number <= 65535);
}

void check_command_line(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"oxd_printer_module"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    // A targets file would have the run read whatever file it names (a device that never ends,
    // say): files are the other modes' to give. (The profiles file is only named here.)
    for (const std::string& w : words)
        if (w == "--targets") return;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    Options options;
    std::string why;
    if (parse_options(static_cast<int>(words.size()), argv.data(), options, why)) {
        CHECK(options.target_profiles.empty() ||
              options.target_profiles.size() == options.targets.size());
        if (options.help || options.version) return;
        for (const std::string& t : options.targets) {
            std::string peer;
            CHECK(peer_name(t, peer));
        }
    } else {
        CHECK(!why.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 4) {
        case 0: check_profiles(data + 1, size - 1); break;
        case 1: check_targets(data + 1, size - 1); break;
        case 2: check_peer(data + 1, size - 1); break;
        default: check_command_line(data + 1, size - 1); break;
    }
    return 0;
}
