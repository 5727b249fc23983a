// The fleet engine's own contract, driven directly: a target's `done` is called exactly once,
// whether it is skipped, stopped by stop_all() or in flight when the engine ends; a target naming
// no profile of the plan, or that is no target, ends before anything is sent; a silent one is
// asked once and again for each retry; post() wakes an engine that has nothing else to wait for,
// and a signal its wait lets in ends run_once(). Targets are a loopback socket that takes requests
// and never answers.
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "credentials.h"
#include "poller.h"
#include "printer_mib.h"
#include "profiles.h"
#include "report.h"

namespace {

using namespace oxd_module;

// A UDP socket on 127.0.0.1 that nobody reads but the test.
class SilentAgent {
public:
    SilentAgent() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            return;
        target_ = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    }
    ~SilentAgent() {
        if (fd_ >= 0) close(fd_);
    }
    const std::string& target() const { return target_; }
    // Whether a request came within `ms`; it is taken off the socket.
    bool got_request(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        char buffer[2048];
        return recv(fd_, buffer, sizeof buffer, 0) > 0;
    }

private:
    int fd_ = -1;
    std::string target_;
};

// Every report `done` was given, gathered, its lists ended.
struct Reports {
    std::vector<Report> got;
    ReportDone done() {
        return [this](const OxdSettingResult& r) {
            got.push_back(gather(r));
            if (r.nested_list != nullptr)
                static_cast<IOxdSettingResultList*>(r.nested_list)->destroy();
        };
    }
};

class module_engine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_netsnmp("oxd_module_engine_test"); }

    // A plan for SNMPv2c targets with `extra` options (--set ...) on the command line.
    void SetUp() override { make_plan({}); }

    void make_plan(std::vector<std::string> extra) {
        setenv("OXD_COMMUNITY", "public", 1);
        std::vector<std::string> words{"oxd_printer_module", "--timeout", "5", "--retries", "0"};
        words.insert(words.end(), extra.begin(), extra.end());
        words.push_back(agent.target());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        std::string why;
        options = Options();
        ASSERT_TRUE(parse_options(static_cast<int>(argv.size()), argv.data(), options, why)) << why;
        credentials = FleetCredentials();
        ASSERT_TRUE(fleet_credentials(options, credentials, why)) << why;
        supported.reset(make_supported_properties());
        ASSERT_TRUE(supported);
        asked.reset(make_asked_properties(supported.get()));
        ASSERT_TRUE(asked);
        plan = PollPlan();
        plan.profiles = credentials.profiles;
        plan.sets = options.sets;
        plan.asked = asked.get();
    }
    void TearDown() override { unsetenv("OXD_COMMUNITY"); }

    TargetSpec spec(uint32_t position) const { return {position, agent.target(), 0, 0}; }

    SilentAgent agent;
    Options options;
    FleetCredentials credentials;
    OxdListPtr<OxdSupportedProperty> supported;
    OxdListPtr<OxdPropertyId> asked;
    PollPlan plan;
    Reports reports;
};

// A target whose request is out and unanswered when the engine ends is reported then, once, and
// shows nothing of what it had not read.
TEST_F(module_engine, a_target_in_flight_when_the_engine_ends_is_reported_ended) {
    {
        Poller engine(plan);
        ASSERT_TRUE(engine.ok()) << engine.why();
        engine.start(spec(7), reports.done());
        EXPECT_EQ(engine.active(), 1u);
        bool requested = agent.got_request(0);
        for (int i = 0; i < 50 && !requested; ++i) {
            engine.run_once(100);
            requested = agent.got_request(0);
        }
        ASSERT_TRUE(requested);
        EXPECT_TRUE(reports.got.empty());
    }
    ASSERT_EQ(reports.got.size(), 1u);
    EXPECT_EQ(reports.got[0].position, 7u);
    EXPECT_EQ(reports.got[0].code, CODE_ERROR);
    EXPECT_EQ(reports.got[0].error, "ended");
    EXPECT_TRUE(reports.got[0].scalars.empty());
}

// stop_all() ends every active target with its reason and calls each one's done once: a second
// stop_all() and the engine's end report nothing more. A write sent and unanswered is told as such;
// those not yet sent are marked as stop_all() says.
TEST_F(module_engine, stop_all_ends_each_active_target_once_with_its_reason) {
    ASSERT_NO_FATAL_FAILURE(make_plan({"--set", "contact=ops", "--set", "name=printer-1"}));
    Poller engine(plan);
    ASSERT_TRUE(engine.ok()) << engine.why();
    engine.start(spec(0), reports.done());
    engine.start(spec(1), reports.done());
    EXPECT_EQ(engine.active(), 2u);
    int requests = 0;
    for (int i = 0; i < 50 && requests < 2; ++i) {
        engine.run_once(100);
        while (agent.got_request(0)) ++requests;
    }
    ASSERT_EQ(requests, 2);
    engine.stop_all("interrupted", SET_INTERRUPTED);
    EXPECT_EQ(engine.active(), 0u);
    engine.stop_all("again", SET_NOT_SENT);
    ASSERT_EQ(reports.got.size(), 2u);
    for (const Report& r : reports.got) {
        EXPECT_EQ(r.code, CODE_ERROR);
        EXPECT_EQ(r.error, "interrupted");
        ASSERT_EQ(r.sets.size(), 2u);
        EXPECT_EQ(r.sets[0].param_1, 5u);
        EXPECT_EQ(r.sets[0].param_2, SET_NO_RESPONSE);
        EXPECT_EQ(r.sets[1].param_1, 3u);
        EXPECT_EQ(r.sets[1].param_2, SET_INTERRUPTED);
    }
}

// skip() reports a target at once, without a request, and leaves nothing active.
TEST_F(module_engine, a_skipped_target_is_reported_at_once_without_a_request) {
    ASSERT_NO_FATAL_FAILURE(make_plan({"--set", "name=printer-1"}));
    Poller engine(plan);
    ASSERT_TRUE(engine.ok()) << engine.why();
    engine.skip(spec(3), reports.done(), "not started", SET_NOT_SENT);
    ASSERT_EQ(reports.got.size(), 1u);
    EXPECT_EQ(reports.got[0].position, 3u);
    EXPECT_EQ(reports.got[0].code, CODE_ERROR);
    EXPECT_EQ(reports.got[0].error, "not started");
    ASSERT_EQ(reports.got[0].sets.size(), 1u);
    EXPECT_EQ(reports.got[0].sets[0].param_1, 3u);
    EXPECT_EQ(reports.got[0].sets[0].param_2, SET_NOT_SENT);
    EXPECT_EQ(engine.active(), 0u);
    engine.run_once(0);
    EXPECT_FALSE(agent.got_request(200));
}

// A target is checked before anything is sent: one naming a profile past the plan's, or that is no
// target, ends at once, unusable or an error, told why; one naming the plan's last profile is sent.
TEST_F(module_engine, a_target_past_the_profiles_or_that_is_no_target_ends_at_once) {
    Poller engine(plan);
    ASSERT_TRUE(engine.ok()) << engine.why();
    const uint32_t profiles = static_cast<uint32_t>(plan.profiles.size());
    ASSERT_GT(profiles, 0u);
    engine.start({0, agent.target(), profiles, 0}, reports.done());
    engine.start({1, "[::1", 0, 0}, reports.done());
    engine.run_once(0);  // where the engine hands out the reports of targets ended
    ASSERT_EQ(reports.got.size(), 2u);
    EXPECT_EQ(reports.got[0].position, 0u);
    EXPECT_EQ(reports.got[0].code, CODE_UNUSABLE);
    EXPECT_EQ(reports.got[0].error, "no such profile");
    EXPECT_EQ(reports.got[1].position, 1u);
    EXPECT_EQ(reports.got[1].code, CODE_ERROR);
    EXPECT_EQ(reports.got[1].error, "not a target");
    EXPECT_EQ(engine.active(), 0u);
    EXPECT_FALSE(agent.got_request(100));
    engine.start({2, agent.target(), profiles - 1, 0}, reports.done());
    bool requested = false;
    for (int i = 0; i < 50 && !requested; ++i) {
        engine.run_once(100);
        requested = agent.got_request(0);
    }
    EXPECT_TRUE(requested);
}

// A silent SNMPv2c target is asked once, then once more for each retry, each after its timeout,
// and then ends with no response.
TEST_F(module_engine, a_silent_target_is_asked_once_and_again_for_each_retry) {
    for (int retries : {0, 1, 2}) {
        SCOPED_TRACE(retries);
        ASSERT_NO_FATAL_FAILURE(
            make_plan({"--timeout", "0.2", "--retries", std::to_string(retries)}));
        Reports ended;
        Poller engine(plan);
        ASSERT_TRUE(engine.ok()) << engine.why();
        engine.start(spec(0), ended.done());
        int requests = 0;
        for (int i = 0; i < 100 && ended.got.empty(); ++i) {
            engine.run_once(50);
            while (agent.got_request(0)) ++requests;
        }
        ASSERT_EQ(ended.got.size(), 1u);
        EXPECT_EQ(ended.got[0].code, CODE_NO_RESPONSE);
        EXPECT_EQ(requests, retries + 1);
    }
}

// A task posted from another thread wakes an engine with no target and no timer, and runs on the
// engine's thread within that wait.
TEST_F(module_engine, a_posted_task_wakes_an_idle_engine_and_runs_on_its_thread) {
    Poller engine(plan);
    ASSERT_TRUE(engine.ok()) << engine.why();
    std::thread::id ran_on;
    std::thread poster([&] { engine.post([&] { ran_on = std::this_thread::get_id(); }); });
    // The wait is bounded only so that a lost wake-up fails the test rather than hanging it.
    for (int i = 0; i < 3 && ran_on == std::thread::id(); ++i) engine.run_once(10000);
    poster.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// A signal the wait's mask lets in ends the wait, and run_once() says so; a wait that times out
// says it was not interrupted.
TEST_F(module_engine, a_signal_the_mask_lets_in_ends_the_wait_and_says_so) {
    Poller engine(plan);
    ASSERT_TRUE(engine.ok()) << engine.why();
    EXPECT_TRUE(engine.run_once(10));
    struct sigaction caught;
    struct sigaction before;
    memset(&caught, 0, sizeof caught);
    caught.sa_handler = [](int) {};
    sigaction(SIGUSR1, &caught, &before);
    sigset_t usr1, outside;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &outside);
    // Sent while blocked, it waits until the engine's wait lets it in.
    pthread_kill(pthread_self(), SIGUSR1);
    sigset_t within = outside;
    sigdelset(&within, SIGUSR1);
    bool uninterrupted = engine.run_once(10000, &within);
    pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_FALSE(uninterrupted);
}

}  // namespace
