// oxd_printer_exporter: a Prometheus exporter of printers over SNMP, in the multi-target pattern:
// /probe?target=HOST[:PORT] reads that printer and answers its printer_* metrics, /metrics the
// exporter's own. One engine thread owns the poller (net-snmp is not thread-safe); the HTTP
// threads hand it their targets and wait for the reports, so every probe runs in one engine.
#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/tcp.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <oxmDevCommon.h>

#include "credentials.h"
#include "exposition.h"
#include "http_server.h"
#include "judgement.h"
#include "output.h"
#include "poller.h"
#include "printer_mib.h"
#include "profiles.h"
#include "report.h"

namespace {

using namespace oxd_module;

const char PROGRAM[] = "oxd_printer_exporter";

// A line on stderr. What it quotes of the command line, a file or a name is shown safely for a
// terminal, its control characters escaped.
void tell(const std::string& text) {
    fprintf(stderr, "%s: %s\n", PROGRAM, terminal_text(text).c_str());
}

const char USAGE_TEXT[] =
    "usage: oxd_printer_exporter [--web.listen-address ADDR:PORT] [--max-concurrent N]\n"
    "                            [--allow-target CIDR]... [--deadline S] [--deadline-margin S]\n"
    "                            [--timeout S] [--retries N] [--warning P] [--critical P]\n"
    "                            [--v2c | --usm [--user NAME] [--level L] [--auth P] [--priv P]]\n"
    "                            [--profiles FILE]\n"
    "       oxd_printer_exporter --help | --version\n"
    "  --web.listen-address  where to answer HTTP: ADDR:PORT, [IPv6]:PORT, or :PORT for every\n"
    "                    address (default 127.0.0.1:9816; port 0 takes a free port, and the\n"
    "                    address listened on is written to stderr)\n"
    "  /probe?target=HOST[:PORT][&profile=NAME]  reads that printer; /metrics  the exporter's\n"
    "                    own metrics; /  a page of links\n"
    "  --max-concurrent  probes at once, 1 to 10000 (default 256); a probe beyond them is\n"
    "                    answered 503 at once\n"
    "  --allow-target    a network (192.0.2.0/24, 2001:db8::/32, or one address) the exporter may\n"
    "                    poll; repeatable; without one, every target is allowed. A target given by\n"
    "                    name is resolved once and its first address is the one checked and\n"
    "                    polled. A target not allowed is answered 403\n"
    "  --deadline        seconds a probe may take when Prometheus does not say (default 10)\n"
    "  --deadline-margin seconds kept back from Prometheus's X-Prometheus-Scrape-Timeout-Seconds\n"
    "                    (default 0.5)\n"
    "  --timeout, --retries, --v2c, --usm, --user, --level, --auth, --priv  as for\n"
    "                    oxd_printer_module: the credentials of a probe without a profile\n"
    "  --warning, --critical  supply percentages for printer_severity (default 20 and 5)\n"
    "  --profiles FILE   named credentials, chosen by a probe's &profile=NAME\n"
    "Credentials come from the environment only (OXD_COMMUNITY, OXD_AUTH_PASSWORD,\n"
    "OXD_PRIV_PASSWORD, and the OXD_DEFAULT_* device defaults) or from the profiles file.\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 bad usage or unusable credentials, 2 the address\n"
    "could not be listened on, the engine could not start, or taking connections failed.\n";

// A network of --allow-target: an address family, its bytes and its prefix length.
struct Network {
    int family = AF_INET;
    uint8_t bytes[16] = {};
    int prefix = 0;
};

struct Settings {
    std::string listen_host = "127.0.0.1";
    int listen_port = 9816;
    int max_concurrent = 256;
    std::vector<Network> allowed;
    double deadline = 10, margin = 0.5;
    Thresholds thresholds;
    std::string profiles_file;
    Options snmp;  // the module's own options: credentials, --timeout and --retries
};

// An address as its family and bytes; an IPv4-mapped IPv6 address is its IPv4 address, so that
// it is checked against the IPv4 networks.
bool address_bytes(const sockaddr* sa, int& family, uint8_t bytes[16]) {
    if (sa->sa_family == AF_INET) {
        family = AF_INET;
        memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        return true;
    }
    if (sa->sa_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        family = AF_INET;
        memcpy(bytes, a.s6_addr + 12, 4);
    } else {
        family = AF_INET6;
        memcpy(bytes, a.s6_addr, 16);
    }
    return true;
}

bool parse_network(const std::string& text, Network& net) {
    size_t slash = text.find('/');
    std::string address = text.substr(0, slash);
    if (inet_pton(AF_INET, address.c_str(), net.bytes) == 1) {
        net.family = AF_INET;
    } else if (inet_pton(AF_INET6, address.c_str(), net.bytes) == 1) {
        net.family = AF_INET6;
        if (IN6_IS_ADDR_V4MAPPED(reinterpret_cast<const in6_addr*>(net.bytes))) return false;
    } else {
        return false;
    }
    int bits = net.family == AF_INET ? 32 : 128;
    net.prefix = bits;
    if (slash == std::string::npos) return true;
    std::string length = text.substr(slash + 1);
    if (length.empty() || length.size() > 3 ||
        length.find_first_not_of("0123456789") != std::string::npos)
        return false;
    net.prefix = atoi(length.c_str());
    return net.prefix <= bits;
}

bool in_network(const Network& net, int family, const uint8_t* bytes) {
    if (net.family != family) return false;
    int whole = net.prefix / 8, rest = net.prefix % 8;
    if (memcmp(net.bytes, bytes, static_cast<size_t>(whole)) != 0) return false;
    if (rest == 0) return true;
    uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (net.bytes[whole] & mask) == (bytes[whole] & mask);
}

bool parse_count(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

bool parse_seconds(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    value = strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// HOST:PORT, [IPv6]:PORT or :PORT for every address.
bool parse_listen(const std::string& text, std::string& host, int& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    long n = 0;
    if (!parse_count(text.substr(colon + 1), 0, 65535, n)) return false;
    port = static_cast<int>(n);
    if (host.empty()) {
        host = "::";
    } else if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;
    }
    return true;
}

bool parse_settings(int argc, char** argv, Settings& s, bool& help, bool& version,
                    std::string& why) {
    // The SNMP options are the module's: they go to its own parser, with a placeholder target
    // (the exporter's targets come with each probe).
    std::vector<std::string> module_args = {PROGRAM};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                why = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--web.listen-address") {
            if (!value(v)) return false;
            if (!parse_listen(v, s.listen_host, s.listen_port)) {
                why = "--web.listen-address takes ADDR:PORT, [IPv6]:PORT or :PORT";
                return false;
            }
        } else if (a == "--max-concurrent") {
            if (!value(v)) return false;
            if (!parse_count(v, 1, 10000, n)) {
                why = "--max-concurrent takes a number from 1 to 10000";
                return false;
            }
            s.max_concurrent = static_cast<int>(n);
        } else if (a == "--allow-target") {
            if (!value(v)) return false;
            Network net;
            if (!parse_network(v, net)) {
                why = "--allow-target takes an IPv4 or IPv6 address or network: " + v;
                return false;
            }
            s.allowed.push_back(net);
        } else if (a == "--deadline") {
            if (!value(v)) return false;
            if (!parse_seconds(v, 0.1, 300, s.deadline)) {
                why = "--deadline takes a number of seconds from 0.1 to 300";
                return false;
            }
        } else if (a == "--deadline-margin") {
            if (!value(v)) return false;
            if (!parse_seconds(v, 0, 60, s.margin)) {
                why = "--deadline-margin takes a number of seconds from 0 to 60";
                return false;
            }
        } else if (a == "--warning" || a == "--critical") {
            if (!value(v)) return false;
            int& into = a == "--warning" ? s.thresholds.warning : s.thresholds.critical;
            if (!parse_percent(v.c_str(), into)) {
                why = a + " takes a whole percentage from 0 to 100";
                return false;
            }
        } else if (a == "--profiles") {
            if (!value(s.profiles_file)) return false;
        } else if (a == "--v2c" || a == "--usm") {
            module_args.push_back(a);
        } else if (a == "--timeout" || a == "--retries" || a == "--user" || a == "--level" ||
                   a == "--auth" || a == "--priv") {
            if (!value(v)) return false;
            module_args.push_back(a);
            module_args.push_back(v);
        } else {
            why = "unknown option " + a;
            return false;
        }
    }
    if (help || version) return true;
    if (!check_thresholds(s.thresholds, why)) return false;
    module_args.push_back("127.0.0.1");
    std::vector<char*> args;
    for (std::string& m : module_args) args.push_back(&m[0]);
    args.push_back(nullptr);
    return parse_options(static_cast<int>(module_args.size()), args.data(), s.snmp, why);
}

// A target's host and port, by the module's grammar: HOST[:PORT], [IPv6]:PORT or a bare IPv6
// address.
bool split_target(const std::string& t, std::string& host, std::string& port) {
    std::string peer;
    if (t.size() > 255 || !peer_name(t, peer)) return false;
    port = "161";
    if (t[0] == '[') {
        size_t close = t.find(']');
        host = t.substr(1, close - 1);
        if (close + 1 < t.size()) port = t.substr(close + 2);
    } else if (t.find(':') != t.rfind(':')) {
        host = t;
    } else if (t.find(':') != std::string::npos) {
        host = t.substr(0, t.find(':'));
        port = t.substr(t.find(':') + 1);
    } else {
        host = t;
    }
    return true;
}

enum class Verdict { allowed, forbidden, unresolved };

// What the poller is given for a target: itself when every target is allowed (a name is then
// resolved by the engine), else the numeric form of its first address, checked against the
// allowed networks, so that the address checked is the address polled.
Verdict resolve_target(const Settings& s, const std::string& target, std::string& polled,
                       std::string& why) {
    std::string host, port;
    split_target(target, host, port);
    if (s.allowed.empty()) {
        polled = target;
        return Verdict::allowed;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        why = std::string("cannot resolve the target: ") + gai_strerror(rc);
        return Verdict::unresolved;
    }
    int family = 0;
    uint8_t bytes[16];
    bool allowed = false;
    int found_family = found->ai_family;
    if (address_bytes(found->ai_addr, family, bytes))
        for (const Network& net : s.allowed) allowed = allowed || in_network(net, family, bytes);
    char numeric[NI_MAXHOST] = "";
    if (allowed && getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr,
                               0, NI_NUMERICHOST) != 0)
        allowed = false;
    freeaddrinfo(found);
    if (!allowed) {
        why = "the target is not in an allowed network";
        return Verdict::forbidden;
    }
    // As the address was written (an IPv4-mapped one stays IPv6, checked as IPv4 above).
    polled = found_family == AF_INET ? std::string(numeric) + ":" + port
                                     : "[" + std::string(numeric) + "]:" + port;
    return Verdict::allowed;
}

// One probe's report as it passes from the engine thread to the HTTP thread that waits for it:
// read from its lists on the engine thread, which made them and ends them at once.
struct Waiter {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    Report report;
};

// Answers `text` as it is. The library compresses a body set whole for a client that accepts
// gzip; a probe's answer is a few kilobytes, usually on a local network, where compressing it
// costs the exporter more CPU than the bytes saved are worth.
void answer_uncompressed(httplib::Response& res, std::string text) {
    auto body = std::make_shared<std::string>(std::move(text));
    res.set_content_provider(
        body->size(), EXPOSITION_CONTENT_TYPE,
        [body](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, length);
        });
}

void end_lists(void* nested) {
    if (nested != nullptr) static_cast<IOxdSettingResultList*>(nested)->destroy();
}

// The thread that owns the poller. Everything but post() happens on it.
class Engine {
public:
    bool start(const PollPlan& plan, std::string& why) {
        std::promise<bool> started;
        std::future<bool> result = started.get_future();
        try {
            thread_ = std::thread([this, &plan, &started] { run(plan, started); });
        } catch (const std::system_error& e) {
            why = "the engine could not start: cannot make its thread: " + e.code().message();
            return false;
        }
        if (result.get()) return true;
        thread_.join();
        why = std::string("the engine could not start: ") +
              (out_of_memory_ ? "out of memory" : start_error_.c_str());
        return false;
    }
    // Any thread: starts `target`; `done` is called on the engine's thread. Once the probes are
    // ending, a target is stopped as soon as it starts.
    void probe(const TargetSpec& target, ReportDone done) {
        poller_->post([this, target, done] {
            poller_->start(target, done);
            if (ending_) poller_->stop_all(STOPPING, SET_INTERRUPTED);
        });
    }
    // Any thread: ends the probes in flight, and any started later, each reported as stopped,
    // while the engine runs on to report them. A probe that cannot be ended for want of memory
    // keeps its deadline.
    void end_probes() noexcept {
        ending_ = true;
        try {
            poller_->post([this] { poller_->stop_all(STOPPING, SET_INTERRUPTED); });
        } catch (const std::bad_alloc&) {
        }
    }
    void stop() noexcept {
        if (!thread_.joinable()) return;
        try {
            poller_->post([this] {
                poller_->stop_all(STOPPING, SET_INTERRUPTED);
                stopping_ = true;
            });
        } catch (const std::bad_alloc&) {
            stopping_ = true;  // seen within the engine's bounded wait; its probes have their bound
        }
        thread_.join();
    }
    // Stopped on the way out of a start that ran out of memory, too.
    ~Engine() { stop(); }

private:
    void run(const PollPlan& plan, std::promise<bool>& started) {
        // Nothing that may run out of memory between here and the answer to start(), which
        // waits for it.
        std::unique_ptr<Poller> made;
        try {
            made.reset(new Poller(plan));
            if (!made->ok()) start_error_ = made->why();
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
        }
        if (out_of_memory_ || !made->ok()) {
            started.set_value(false);
            return;
        }
        Poller& poller = *made;
        poller_ = &poller;
        started.set_value(true);
        // The bounded wait only matters for noticing the stop; post() wakes the engine itself.
        while (!stopping_) {
            // Running out of memory ends at most the targets it met; the engine goes on.
            try {
                poller.run_once(1000);
            } catch (const std::bad_alloc&) {
            }
        }
        poller_ = nullptr;
    }

    std::thread thread_;
    Poller* poller_ = nullptr;
    static constexpr const char* STOPPING = "the exporter is stopping";
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ending_{false};
    std::string start_error_;  // why the poller could not start
    bool out_of_memory_ = false;
};

class Exporter {
public:
    Exporter(const Settings& settings, Engine& engine, const std::vector<NamedProfile>& profiles,
             bool has_default)
        : s_(settings), engine_(engine), profiles_(profiles), has_default_(has_default) {
        stats_.duration_counts.assign(DURATION_BOUND_COUNT + 1, 0);
        stats_.start_time = static_cast<double>(time(nullptr));
    }

    void probe(const httplib::Request& req, httplib::Response& res) {
        auto begun = std::chrono::steady_clock::now();
        int64_t now_in_flight = ++in_flight_;
        struct Leave {
            std::atomic<int64_t>& count;
            ~Leave() { --count; }
        } leave{in_flight_};
        if (now_in_flight > s_.max_concurrent) {
            refuse(res, 503, "too many probes at once", stats_.busy);
            return;
        }
        if (req.get_param_value_count("target") != 1 || req.get_param_value_count("profile") > 1) {
            refuse(res, 400, "a probe takes one target parameter and at most one profile",
                   stats_.bad_request);
            return;
        }
        const std::string target = req.get_param_value("target");
        std::string host, port;
        if (!split_target(target, host, port)) {
            refuse(res, 400, "not a target (HOST[:PORT], [IPv6]:PORT or an IPv6 address)",
                   stats_.bad_request);
            return;
        }
        TargetSpec job;
        if (req.has_param("profile")) {
            const std::string name = req.get_param_value("profile");
            const NamedProfile* p = find_profile(profiles_, name);
            if (p == nullptr) {
                refuse(res, 400, "no such profile", stats_.bad_request);
                return;
            }
            job.profile = static_cast<size_t>(p - profiles_.data()) + 1;
        } else if (!has_default_) {
            refuse(res, 400, "this exporter has no default credentials: name a profile",
                   stats_.bad_request);
            return;
        }
        std::string why;
        Verdict verdict = resolve_target(s_, target, job.spec, why);
        if (verdict == Verdict::forbidden) {
            refuse(res, 403, why.c_str(), stats_.forbidden);
            return;
        }
        job.deadline = deadline_of(req);

        Report report;
        if (verdict == Verdict::unresolved) {
            report.error = why;
        } else {
            auto waiter = std::make_shared<Waiter>();
            engine_.probe(job, [waiter](const OxdSettingResult& r) {
                Report gathered;
                bool made = r.nested_list != nullptr;
                try {
                    if (made) gathered = gather(r);
                } catch (const std::bad_alloc&) {
                    made = false;
                }
                end_lists(r.nested_list);
                if (!made) gathered.error = "out of memory for the probe's report";
                std::lock_guard<std::mutex> lock(waiter->mutex);
                waiter->report = std::move(gathered);
                waiter->done = true;
                waiter->ready.notify_one();
            });
            // The engine ends the target at its deadline; the grace is for an engine that is late.
            auto bound = begun + std::chrono::duration<double>(job.deadline + 5);
            std::unique_lock<std::mutex> lock(waiter->mutex);
            if (waiter->ready.wait_until(lock, bound, [&] { return waiter->done; })) {
                report = std::move(waiter->report);
            } else {
                report.error = "the engine did not answer in time";
            }
        }
        Judgement judgement = judge(report, s_.thresholds);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        answer_uncompressed(res, probe_exposition(report, judgement, seconds));
        std::lock_guard<std::mutex> lock(mutex_);
        switch (report.code) {
            case CODE_OK: ++stats_.ok; break;
            case CODE_NO_RESPONSE: ++stats_.no_response; break;
            case CODE_AUTH_FAILED: ++stats_.auth_failed; break;
            default: ++stats_.error; break;
        }
        observe_duration(stats_, seconds);
    }

    void metrics(httplib::Response& res) {
        ExporterStats snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            snapshot = stats_;
        }
        snapshot.in_flight = in_flight_;
        rusage usage{};
        if (getrusage(RUSAGE_SELF, &usage) == 0)
            snapshot.cpu_seconds =
                static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        FILE* statm = fopen("/proc/self/statm", "r");
        long size = 0, resident = 0;
        if (statm != nullptr) {
            if (fscanf(statm, "%ld %ld", &size, &resident) == 2)
                snapshot.resident_bytes = static_cast<double>(resident) * sysconf(_SC_PAGESIZE);
            fclose(statm);
        }
        answer_uncompressed(res, exporter_exposition(snapshot));
    }

private:
    // Prometheus's scrape timeout less the margin, else the default deadline; never below half
    // the scrape timeout, never above 300 s.
    double deadline_of(const httplib::Request& req) const {
        const std::string header = req.get_header_value("X-Prometheus-Scrape-Timeout-Seconds");
        char* end = nullptr;
        double timeout = strtod(header.c_str(), &end);
        if (header.empty() || *end != '\0' || !(timeout > 0) || !isfinite(timeout))
            return s_.deadline;
        double deadline = timeout - s_.margin;
        if (deadline < timeout / 2) deadline = timeout / 2;
        return deadline > 300 ? 300 : deadline;
    }

    void refuse(httplib::Response& res, int status, const char* why, uint64_t& counter) {
        res.status = status;
        res.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
        std::lock_guard<std::mutex> lock(mutex_);
        ++counter;
    }

    const Settings& s_;
    Engine& engine_;
    const std::vector<NamedProfile>& profiles_;
    bool has_default_;
    std::atomic<int64_t> in_flight_{0};
    std::mutex mutex_;
    ExporterStats stats_;
};

const char INDEX_PAGE[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Printer exporter</title></head>\n"
    "<body><h1>Printer exporter</h1>\n"
    "<p><a href=\"/metrics\">The exporter's own metrics</a></p>\n"
    "<form action=\"/probe\"><label>Probe a printer: <input name=\"target\" "
    "placeholder=\"HOST[:PORT]\"></label> <input type=\"submit\" value=\"Probe\"></form>\n"
    "</body></html>\n";

int serve(const Settings& s, sigset_t& signals) {
    OxdSettingPtr setting(new (std::nothrow) COxdSNMPSetting());
    std::vector<NamedProfile> profiles;
    std::string why;
    if (!setting) {
        fprintf(stderr, "%s: out of memory\n", PROGRAM);
        return 1;
    }
    if (!s.profiles_file.empty() && !load_profiles(s.profiles_file.c_str(), profiles, why)) {
        tell(why);
        return 1;
    }
    // Without a profiles file the environment's credentials are the only ones, so they must do;
    // with one, a probe without a profile is refused when they do not.
    bool has_default = fill_setting(setting.get(), s.snmp, why);
    if (!has_default && profiles.empty()) {
        tell(why);
        return 1;
    }
    OxdListPtr<OxdSupportedProperty> supported(make_supported_properties());
    OxdListPtr<OxdPropertyId> asked(supported ? make_asked_properties(supported.get()) : nullptr);
    if (!supported || !asked) {
        fprintf(stderr, "%s: out of memory\n", PROGRAM);
        return 1;
    }
    PollPlan plan;
    plan.profiles.push_back(Profile{setting.get(), s.snmp.usm, std::string()});
    for (const NamedProfile& p : profiles) {
        set_timing(p.setting.get(), s.snmp.timeout, s.snmp.retries);
        plan.profiles.push_back(Profile{p.setting.get(), p.usm, p.context});
    }
    plan.parallel = s.max_concurrent;
    plan.deadline = s.deadline;
    plan.asked = asked.get();

    Engine engine;
    if (!engine.start(plan, why)) {
        tell(why);
        return 2;
    }
    Exporter exporter(s, engine, profiles, has_default);
    // A thread per probe the exporter takes at once, and a few for /metrics and refusals.
    KeepAliveServer server(static_cast<size_t>(s.max_concurrent) + 16, KeepAlive());
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_payload_max_length(64 * 1024);
    // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, which would let a second
    // exporter share the address unnoticed. TCP_NODELAY, which accepted connections inherit: an
    // answer goes in one write, whose last segment need not wait for the one before it.
    server.set_socket_options([](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(INDEX_PAGE, "text/html; charset=utf-8");
    });
    server.Get("/probe", [&exporter](const httplib::Request& req, httplib::Response& res) {
        exporter.probe(req, res);
    });
    server.Get("/metrics", [&exporter](const httplib::Request&, httplib::Response& res) {
        exporter.metrics(res);
    });
    int port = s.listen_port;
    errno = 0;
    bool bound = port == 0 ? (port = server.bind_to_any_port(s.listen_host.c_str())) > 0
                           : server.bind_to_port(s.listen_host.c_str(), port);
    if (!bound) {
        // The socket's own error, when it was a socket's call that failed (a name that does not
        // resolve leaves none).
        int error = errno;
        tell("cannot listen on " + s.listen_host + ":" + std::to_string(s.listen_port) +
             (error != 0 ? std::string(": ") + strerror(error) : std::string()));
        engine.stop();
        return 2;
    }
    if (!server.start_parking(why)) {
        tell(why);
        engine.stop();
        return 2;
    }
    // A listening loop that ends by itself (an error of accept the HTTP library does not retry,
    // which closes its socket) leaves nothing to take connections: the exporter then ends, told
    // why, rather than run on deaf.
    std::atomic<bool> http_ended{false}, stopping{false}, stopped_listening{false};
    int listen_error = 0;  // written before stopped_listening, read after the thread's join
    const pthread_t main_thread = pthread_self();
    std::thread http;
    try {
        http = std::thread([&] {
            bool ended_well = server.listen_after_bind();
            int error = errno;
            if (!ended_well && !stopping) {
                listen_error = error;
                stopped_listening = true;
                pthread_kill(main_thread, SIGTERM);
            }
            http_ended = true;
        });
    } catch (const std::system_error& e) {
        fprintf(stderr, "%s: cannot make the thread that takes connections: %s\n", PROGRAM,
                e.code().message().c_str());
        server.stop_parking();
        engine.stop();
        return 2;
    }
    // Told once nothing is left that could keep the exporter from serving.
    bool v6 = s.listen_host.find(':') != std::string::npos;
    fprintf(stderr, "%s: listening on %s%s%s:%d\n", PROGRAM, v6 ? "[" : "", s.listen_host.c_str(),
            v6 ? "]" : "", port);
    if (s.allowed.empty() && s.listen_host != "127.0.0.1" && s.listen_host != "::1" &&
        s.listen_host != "localhost")
        fprintf(stderr,
                "%s: warning: anyone who reaches this address can make the exporter poll any "
                "host; limit the targets with --allow-target\n",
                PROGRAM);
    fflush(stderr);
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    stopping = true;
    // The kept-alive connections are closed first (one in the middle of a request is closed after
    // its answer) and the probes in flight ended, each answered as stopped; then the HTTP threads
    // end, so that none hands the engine a target after it has stopped. A stop asked before the
    // listening loop has begun would be lost (the loop would then run on), so it waits for the
    // loop to begin, or to have ended by itself.
    server.stop_parking();
    engine.end_probes();
    while (!server.is_running() && !http_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The answers of the probes just ended are written before the server stops, within a bound
    // for peers that keep asking or do not read.
    for (int waited = 0; server.serving() > 0 && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    http.join();
    engine.stop();
    if (stopped_listening) {
        tell(std::string("cannot take connections") +
             (listen_error != 0 ? std::string(": ") + strerror(listen_error) : std::string()));
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    bool help = false, version = false;
    std::string why;
    try {
        if (!parse_settings(argc, argv, settings, help, version, why)) {
            tell(why);
            fputs(USAGE_TEXT, stderr);
            return 1;
        }
        if (help) {
            fputs(USAGE_TEXT, stdout);
            return 0;
        }
        if (version) {
            printf("%s\n", version_line(PROGRAM).c_str());
            return 0;
        }
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "%s: out of memory\n", PROGRAM);
        return 1;
    }
    // SIGINT and SIGTERM are taken by sigwait on the main thread alone: every thread made below
    // inherits the mask. A peer that closes early must not end the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    init_netsnmp(PROGRAM);
    int code;
    try {
        code = serve(settings, signals);
    } catch (const std::bad_alloc&) {
        // Only while starting: a probe that runs out of memory is answered 500 and the rest go on.
        fprintf(stderr, "%s: out of memory\n", PROGRAM);
        code = 1;
    }
    snmp_shutdown(PROGRAM);
    return code;
}
