// The fleet engine: every target read concurrently through sockets the engine owns (one per
// address family, shared by every target), SNMPv2c reads in messages of its own and the rest over
// net-snmp's sessions, one epoll loop with a timer per target, host names resolved
// asynchronously, replies taken only from their target's address.
#ifndef OXD_MODULE_POLLER_H
#define OXD_MODULE_POLLER_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <oxmDevCommon.h>

namespace oxd_module {

// One set of credentials: a setting (timeout, retries and the credentials of its type) and the
// SNMPv3 context name, if any.
struct Profile {
    const COxdSNMPSetting* setting = nullptr;
    bool usm = false;
    std::string context;
};

struct PollPlan {
    std::vector<Profile> profiles;  // a target names one by its index; 0 by default
    int parallel = 64;              // targets in flight at most
    double deadline = 30;           // seconds a target may take, from its start
    std::vector<std::pair<uint32_t, std::string>> sets;  // written before reading, in order
    IOxdPropertyIdList* asked = nullptr;                 // the properties to read
};

// One target to read: HOST[:PORT], [IPv6]:PORT or a bare IPv6 address, and its profile.
struct TargetSpec {
    uint32_t position = 0;  // the report's `param`
    std::string spec;
    size_t profile = 0;
    double deadline = 0;  // seconds; 0 for the plan's
};

// Gets a target's report when it ends: a setting result (`param` the target's position) whose
// nested list (report.h) is the callee's to end with its destroy(); nested_list is NULL when the
// report's lists could not be made (out of memory).
using ReportDone = std::function<void(const OxdSettingResult& report)>;

// The engine. Everything but post() is called on the thread that runs it.
class Poller {
public:
    // False from ok() when the sockets or the resolver could not be made, or once a wait has
    // failed; why() says why.
    explicit Poller(const PollPlan& plan);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    bool ok() const;
    const std::string& why() const;

    // Starts a target; `done` is called once, from within run_once() or stop_all().
    void start(const TargetSpec& target, ReportDone done);
    size_t active() const;
    // Waits for events at most `wait_ms` (-1: until an event or a timer) and handles them, with
    // `mask` (if not NULL) as the signal mask while waiting. False when the wait was interrupted
    // by a signal. When the wait itself fails, every active target ends with the reason, as does
    // every target started after it, and ok() turns false.
    bool run_once(int wait_ms, const sigset_t* mask = nullptr);
    // Reports a target without polling it: CODE_ERROR with `error`, every write `set_code`.
    void skip(const TargetSpec& target, ReportDone done, const std::string& error,
              uint32_t set_code);
    // Ends every active target now, with CODE_ERROR and `error`, its writes not yet done marked
    // `set_code`; each one's `done` is called.
    void stop_all(const std::string& error, uint32_t set_code);
    // Runs `task` on the engine's thread within its next run_once(); any thread may call it.
    void post(std::function<void()> task);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// net-snmp made ready for the engine: no configuration file of net-snmp's, no MIB, no persistent
// state. Called once, before the first engine; snmp_shutdown(program) ends it.
void init_netsnmp(const char* program);
// The descriptor limit raised to what the system allows: the resolver and the output need a few,
// a caller may hand down many of its own, and the exporter keeps its connections.
void raise_descriptor_limit();
// SIGINT and SIGTERM as the engine expects them: each sets `*signalled` to its number, and both
// stay blocked but while an engine waits.
void catch_stop_signals(volatile sig_atomic_t* signalled);

// The positions of the variables of an SNMP message in the clear (SNMPv1, v2c, or v3 with its
// scoped PDU unencrypted) whose INTEGER, Counter32, Gauge32 or TimeTicks value was sent wider than
// 32 bits; empty for bytes that are not such a message (an encrypted one included).
std::vector<bool> wide_values(const unsigned char* data, size_t length);

// Polls `targets` in order, at most plan.parallel at once, and hands each report to `sink` in the
// targets' order, as soon as it and every target before it have ended; a report's lists end when
// `sink` returns. `sink` returning false stops the run (nothing more is sent or reported). Returns
// CODE_OK, or CODE_INTERRUPTED / CODE_TERMINATED after a SIGINT / SIGTERM (every target not yet
// reported then reported as interrupted), or CODE_ERROR when the sink failed or the engine could
// not start or could not wait (`why` says which). The caller blocks SIGINT and SIGTERM and
// installs handlers that set `*signalled` to the signal's number; they are let in only while the
// engine waits.
// `written`, if given, is called each time the reports that were ready together have gone to
// `sink` (a writer flushes its output there, once for all of them); false stops the run as
// `sink`'s false does.
int32_t poll_fleet(const std::vector<TargetSpec>& targets, const PollPlan& plan,
                   const std::function<bool(const OxdSettingResult&)>& sink,
                   volatile sig_atomic_t* signalled, std::string& why,
                   const std::function<bool()>& written = nullptr);

// A report made into its output as soon as its target ends, while it waits for its turn.
struct Rendered {
    std::string text;
    int32_t code = 0;   // what the target gives the exit status, as the renderer decides
    bool made = false;  // false when the report could not be made (out of memory)
};

// As poll_fleet, but each report is rendered when its target ends (`render`, in any order;
// the report's lists end when it returns), and only its rendering waits for its turn to go to
// `emit`, in the targets' order: what waits is one buffer a target, not its lists.
int32_t poll_fleet_rendered(const std::vector<TargetSpec>& targets, const PollPlan& plan,
                            const std::function<void(const OxdSettingResult&, Rendered&)>& render,
                            const std::function<bool(const Rendered&)>& emit,
                            volatile sig_atomic_t* signalled, std::string& why,
                            const std::function<bool()>& written = nullptr);

}  // namespace oxd_module

#endif
