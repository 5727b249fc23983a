// The exporter's HTTP server keeps connections alive between requests: answers on one connection
// in turn and pipelined, the request budget, the idle bound and the count of idle connections, and
// closing what waits when it stops.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http_server.h"
#include "support/alloc_hook.h"

namespace {

using oxd_module::KeepAlive;
using oxd_module::KeepAliveServer;
using oxd_module::WarmPool;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

size_t entries(const char* directory) {
    size_t n = 0;
    DIR* d = opendir(directory);
    if (d == nullptr) return 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// One client connection, with what it has read and not yet taken.
class Client {
public:
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval five{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd_); }

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    // This end's port, as the server sees it for the peer's.
    int port() const {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }
    void send_text(const std::string& text) {
        ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    void get(const std::string& path, const std::string& extra = "") {
        send_text("GET " + path + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n");
    }

    // The next answer's head and body, or an empty head when the server closed first.
    struct Answer {
        std::string head, body;
    };
    Answer answer() {
        Answer a;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return a;
        a.head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        size_t at = a.head.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(a.head.substr(at + 16));
        while (buffer_.size() < length)
            if (!fill()) return Answer();
        a.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return a;
    }
    // Sends `text` a byte every `gap_ms`: whether the server closed the connection before the
    // last byte and the time until it did (or until the last byte was sent).
    std::pair<bool, double> drip(const std::string& text, int gap_ms) {
        auto began = std::chrono::steady_clock::now();
        auto took = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        };
        for (char byte : text) {
            if (send(fd_, &byte, 1, MSG_NOSIGNAL) != 1) return {true, took()};
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, gap_ms) == 1 && !fill()) return {true, took()};
        }
        return {false, took()};
    }
    // Whether the server closes the connection within `seconds`, with nothing more sent (a close
    // with bytes of ours left unread is a reset).
    bool closed_within(int seconds) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) != 1) return false;
        char byte;
        ssize_t n = recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    bool fill() {
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    std::string buffer_;
};

// The process's threads.
size_t threads() {
    return entries("/proc/self/task") - 2;  // less . and ..
}

// Jobs that wait until the gate opens, counting those begun and those done.
class Gate {
public:
    std::function<void()> job() {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex_);
            ++begun_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            ++done_;
            changed_.notify_all();
        };
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits up to `ms` for `n` jobs begun (or done); the count then.
    int begun(int n, int ms = 5000) { return wait_for(begun_, n, ms); }
    int done(int n) { return wait_for(done_, n, 5000); }

private:
    int wait_for(int& count, int n, int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count >= n; });
        return count;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int begun_ = 0, done_ = 0;
};

TEST(warm_pool, takes_an_idle_thread_before_making_one_and_never_makes_more_than_its_limit) {
    WarmPool pool(2);
    size_t before = threads();
    for (int i = 0; i < 4; ++i) {
        Gate gate;
        gate.open();
        std::function<void()> job = gate.job();
        ASSERT_TRUE(pool.offer(job));
        ASSERT_EQ(gate.done(1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // idle again
    }
    EXPECT_EQ(threads(), before + 1) << "jobs one at a time take the one warm thread";

    Gate gate;
    for (int i = 0; i < 3; ++i) {
        std::function<void()> job = gate.job();
        ASSERT_TRUE(pool.offer(job));
    }
    EXPECT_EQ(gate.begun(2), 2);
    EXPECT_EQ(gate.begun(3, 100), 2) << "the third job waits for one of the two threads";
    EXPECT_EQ(threads(), before + 2);
    gate.open();
    EXPECT_EQ(gate.done(3), 3);
}

TEST(warm_pool, shutting_down_runs_what_is_queued_then_refuses_and_enqueue_runs_inline) {
    WarmPool pool(1);
    Gate gate;
    for (int i = 0; i < 3; ++i) {
        std::function<void()> job = gate.job();
        ASSERT_TRUE(pool.offer(job));
    }
    ASSERT_EQ(gate.begun(1), 1);
    std::thread stopping([&] { pool.shutdown(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open();
    stopping.join();
    EXPECT_EQ(gate.done(3), 3) << "every queued job holds a connection and must run";

    bool ran = false;
    std::function<void()> refused = [&] { ran = true; };
    EXPECT_FALSE(pool.offer(refused));
    ASSERT_TRUE(refused) << "a refused job is left to its caller";
    EXPECT_FALSE(ran);
    std::thread::id ran_on;
    pool.enqueue([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// A job the queue has no room for, its allocation failing, runs on the caller's thread: it holds
// a connection, which must be served rather than lost. Jobs are queued behind a busy thread until
// the queue's next block is the one that fails.
TEST(warm_pool, a_job_that_cannot_be_queued_runs_on_the_callers_thread) {
    std::vector<std::thread::id> ran_on(1000);  // outlives the pool, which runs what is queued
    WarmPool pool(1);
    Gate gate;
    std::function<void()> busy = gate.job();
    ASSERT_TRUE(pool.offer(busy));
    ASSERT_EQ(gate.begun(1), 1);
    size_t queued = 0;
    bool inline_ran = false;
    for (size_t i = 0; i < ran_on.size() && !inline_ran; ++i) {
        std::function<void()> job = [&ran_on, i] { ran_on[i] = std::this_thread::get_id(); };
        alloc_hook::arm(0);
        pool.enqueue(std::move(job));
        bool failed = alloc_hook::triggered();
        alloc_hook::disarm();
        inline_ran = ran_on[i] == std::this_thread::get_id();
        ASSERT_EQ(inline_ran, failed)
            << "job " << i << ": run inline only when it could not be queued";
        if (!failed) ++queued;
    }
    EXPECT_TRUE(inline_ran) << "no allocation of the queue failed";
    EXPECT_GT(queued, 0u);
    gate.open();
    EXPECT_EQ(gate.done(1), 1);
}

TEST(warm_pool, a_thread_that_cannot_be_made_leaves_the_job_to_the_caller_or_to_the_busy_ones) {
    WarmPool pool(2);
    bool ran = false;
    std::function<void()> alone = [&] { ran = true; };
    alloc_hook::arm(0);  // the room for the first thread
    bool taken = pool.offer(alone);
    alloc_hook::disarm();
    EXPECT_FALSE(taken) << "with no thread to run it, the job is refused";
    ASSERT_TRUE(alone) << "and left to its caller";

    Gate gate;
    std::function<void()> first = gate.job();
    ASSERT_TRUE(pool.offer(first));
    ASSERT_EQ(gate.begun(1), 1);
    std::function<void()> second = gate.job();
    alloc_hook::arm(0);  // the room for a second thread
    taken = pool.offer(second);
    alloc_hook::disarm();
    EXPECT_TRUE(taken) << "the busy thread takes it when its job is done";
    gate.open();
    EXPECT_EQ(gate.done(2), 2);
    EXPECT_FALSE(ran);
}

class keep_alive : public ::testing::Test {
protected:
    void start(const KeepAlive& keep, time_t read_timeout = 0) {
        server_.reset(new KeepAliveServer(4, keep));
        if (read_timeout > 0) server_->set_read_timeout(read_timeout, 0);
        server_->Get("/addresses", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.remote_addr + " " + std::to_string(req.remote_port) + " " +
                                req.local_addr + " " + std::to_string(req.local_port),
                            "text/plain");
        });
        server_->Get(R"(/\w+)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("answer to " + req.path, "text/plain");
        });
        server_->Post("/post", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("posted " + req.body, "text/plain");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        std::string why;
        ASSERT_TRUE(server_->start_parking(why)) << why;
        http_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 5000 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(server_->is_running());
    }
    void TearDown() override {
        if (!server_) return;
        server_->stop_parking();
        server_->stop();
        http_.join();
    }
    static KeepAlive keep(int idle_seconds, size_t max_idle, size_t max_requests) {
        KeepAlive k;
        k.idle_seconds = idle_seconds;
        k.max_idle = max_idle;
        k.max_requests = max_requests;
        return k;
    }

    std::unique_ptr<KeepAliveServer> server_;
    std::thread http_;
    int port_ = 0;
};

TEST_F(keep_alive, answers_requests_in_turn_until_the_budget_then_closes) {
    start(keep(60, 8, 3));
    Client c(port_);
    ASSERT_TRUE(c.connected());
    for (const char* path : {"/one", "/two"}) {
        c.get(path);
        Client::Answer a = c.answer();
        EXPECT_EQ(a.head.substr(0, 15), "HTTP/1.1 200 OK") << a.head;
        EXPECT_NE(a.head.find("Keep-Alive: timeout=60, max=3"), std::string::npos) << a.head;
        EXPECT_EQ(a.body, std::string("answer to ") + path);
    }
    c.get("/three");
    Client::Answer last = c.answer();
    EXPECT_EQ(last.body, "answer to /three");
    EXPECT_NE(last.head.find("Connection: close"), std::string::npos) << last.head;
    EXPECT_TRUE(c.closed_within(5));
}

TEST_F(keep_alive, tells_each_request_the_addresses_of_its_connection) {
    start(keep(60, 8, 100));
    Client c(port_);
    std::string expected =
        "127.0.0.1 " + std::to_string(c.port()) + " 127.0.0.1 " + std::to_string(port_);
    for (int i = 0; i < 2; ++i) {  // the second from what the first asked
        c.get("/addresses");
        EXPECT_EQ(c.answer().body, expected);
    }
}

TEST_F(keep_alive, answers_pipelined_and_split_requests_in_order) {
    start(keep(60, 8, 100));
    Client c(port_);
    c.send_text("GET /a HTTP/1.1\r\nHost: t\r\n\r\nGET /b HTTP/1.1\r\nHost: t\r\n\r\nGET /c HTT");
    EXPECT_EQ(c.answer().body, "answer to /a");
    EXPECT_EQ(c.answer().body, "answer to /b");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send_text("P/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(c.answer().body, "answer to /c");
    c.get("/d", "Connection: close\r\n");
    Client::Answer a = c.answer();
    EXPECT_EQ(a.body, "answer to /d");
    EXPECT_TRUE(c.closed_within(5));
    // A peer that leaves after a request and part of the next: answered, then closed.
    Client leaving(port_);
    leaving.send_text("GET /e HTTP/1.1\r\nHost: t\r\n\r\nGET /f HTT");
    shutdown(leaving.fd(), SHUT_WR);
    EXPECT_EQ(leaving.answer().body, "answer to /e");
    EXPECT_TRUE(leaving.closed_within(1));
    // A head's end may come split between its CR and LF.
    Client split(port_);
    split.send_text("GET /split HTTP/1.1\r\nHost: t\r\n\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    split.send_text("\n");
    EXPECT_EQ(split.answer().body, "answer to /split");
    // And a next head that an idle connection begins and ends apart, each part waking it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    split.send_text("GET /apart HT");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    split.send_text("TP/1.1\r\nHost: t\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    split.send_text("\r\n");
    EXPECT_EQ(split.answer().body, "answer to /apart");
    // A body whose last byte comes alone, read by the thread that serves its request.
    Client body(port_);
    body.send_text("POST /post HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nabcd");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    body.send_text("e");
    EXPECT_EQ(body.answer().body, "posted abcde");
    // A head whose lines end in bare LFs is whole at its empty line and goes on at once to the
    // library, which refuses it: answered 400 once, not again for its rest, and closed.
    Client bare(port_);
    bare.send_text("GET /lf HTTP/1.1\nHost: t\n\n");
    EXPECT_EQ(bare.answer().head.rfind("HTTP/1.1 400 ", 0), 0u);
    EXPECT_TRUE(bare.closed_within(1));
}

TEST_F(keep_alive, idle_connections_hold_no_thread_and_are_closed_when_the_peer_leaves) {
    start(keep(60, 64, 100));
    size_t descriptors = entries("/proc/self/fd");
    {
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < 40; ++i) {
            idle.emplace_back(new Client(port_));
            idle.back()->get("/x");
            ASSERT_EQ(idle.back()->answer().body, "answer to /x");
        }
        // Forty idle connections, and the pool made for four at most: still answered.
        EXPECT_LE(entries("/proc/self/task"), 12u);
        Client late(port_);
        late.get("/late");
        EXPECT_EQ(late.answer().body, "answer to /late");
        idle[0]->get("/again");
        EXPECT_EQ(idle[0]->answer().body, "answer to /again");
    }
    size_t now = 0;
    for (int i = 0; i < 500 && (now = entries("/proc/self/fd")) > descriptors; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(now, descriptors);
}

TEST_F(keep_alive, waits_without_spinning_with_or_without_idle_connections) {
    start(keep(60, 8, 100));
    {
        // Every path run once first: under valgrind the first run of code costs CPU of its own.
        Client warm(port_);
        warm.get("/w");
        ASSERT_EQ(warm.answer().body, "answer to /w");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(cpu_seconds() - before, 0.1);
    Client idle(port_);
    idle.get("/x");
    ASSERT_EQ(idle.answer().body, "answer to /x");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(cpu_seconds() - before, 0.1);
}

TEST_F(keep_alive, closes_the_longest_idle_beyond_the_bound_and_any_idle_too_long) {
    start(keep(1, 2, 100));
    Client first(port_), second(port_), third(port_);
    for (Client* c : {&first, &second, &third}) {
        c->get("/x");
        ASSERT_EQ(c->answer().body, "answer to /x");
        // Parked in this order: a connection is parked a moment after its answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_TRUE(first.closed_within(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // so that the two expire apart
    second.get("/y");
    EXPECT_EQ(second.answer().body, "answer to /y");
    // Idle for the bound (a second), then closed.
    EXPECT_TRUE(third.closed_within(5));
    EXPECT_TRUE(second.closed_within(5));
}

TEST_F(keep_alive, closes_a_lone_idle_connection_in_time_with_nothing_else_happening) {
    start(keep(1, 8, 100));
    Client c(port_);
    c.get("/x");
    ASSERT_EQ(c.answer().body, "answer to /x");
    EXPECT_TRUE(c.closed_within(4));
    // The wait that timed out for it goes on: a later connection is kept alive as before.
    Client later(port_);
    for (const char* path : {"/y", "/z"}) {
        later.get(path);
        EXPECT_EQ(later.answer().body, std::string("answer to ") + path);
    }
}

// Clients that connect and send nothing, or part of a head (their first, or the next after one
// answered), wait in the epoll set: with one on each thread of the pool, nothing else was answered
// until the read timeout closed them.
TEST_F(keep_alive, connections_whose_head_is_not_whole_hold_no_thread_and_close_at_the_timeout) {
    start(keep(60, 8, 100), 3);
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 12; ++i) {
        waiting.emplace_back(new Client(port_));
        if (i % 3 == 1) waiting.back()->send_text("GET /x HTTP/1.1\r\nHo");
        if (i % 3 == 2) waiting.back()->send_text("GET /x HTTP/1.1\r\nHost: t\r\n\r\nGET /y HT");
    }
    for (size_t i = 2; i < waiting.size(); i += 3)
        EXPECT_EQ(waiting[i]->answer().body, "answer to /x") << i;
    // The next head sent after the answer, over the bytes of the first that its connection still
    // holds: the 16 bytes end in a line's end where the first request had one, which is not yet
    // a head's end.
    for (int i = 0; i < 4; ++i) {
        waiting.emplace_back(new Client(port_));
        waiting.back()->get("/x");
        EXPECT_EQ(waiting.back()->answer().body, "answer to /x");
        waiting.back()->send_text("GET /y HTTP/1.1\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto began = std::chrono::steady_clock::now();
    Client c(port_);
    c.get("/x");
    EXPECT_EQ(c.answer().body, "answer to /x");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 1.5);
    waiting[0]->get("/late");
    EXPECT_EQ(waiting[0]->answer().body, "answer to /late");
    // One that leaves with its head half sent is closed at once, not at the timeout.
    shutdown(waiting[1]->fd(), SHUT_WR);
    EXPECT_TRUE(waiting[1]->closed_within(1));
    for (size_t i = 2; i < waiting.size(); ++i) EXPECT_TRUE(waiting[i]->closed_within(5)) << i;
}

// Beyond their bound, the connection whose request began first is closed: clients holding heads
// open cannot take every descriptor of the exporter. One that sends more of its head keeps its
// place.
TEST_F(keep_alive, closes_the_oldest_head_beyond_the_bound) {
    KeepAlive bounded = keep(60, 8, 100);
    bounded.max_begun = 3;
    start(bounded, 5);
    std::vector<std::unique_ptr<Client>> heads;
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    for (int i = 0; i < 4; ++i) {
        heads.emplace_back(new Client(port_));
        heads.back()->send_text("GET /h HTTP/1.1\r\n");
        pause();  // parked in this order
        if (i == 1) {
            heads[0]->send_text("X-More: 1\r\n");
            pause();
        }
    }
    EXPECT_TRUE(heads[0]->closed_within(2));
    for (size_t i = 1; i < heads.size(); ++i) {
        heads[i]->send_text("Host: t\r\n\r\n");
        EXPECT_EQ(heads[i]->answer().body, "answer to /h") << i;
    }
}

// A client that sends its request a byte at a time, each within the read timeout, holds a thread
// for as long as it likes unless the timeout bounds the whole request: a few such clients would
// keep every probe waiting.
TEST_F(keep_alive, a_request_that_comes_too_slowly_is_dropped_at_its_read_timeout) {
    start(keep(60, 8, 100), 1);
    const std::string head = "GET /slow HTTP/1.1\r\nHost: t\r\nX-Padding: " +
                             std::string(40, 'a') + "\r\n\r\n";
    for (bool parked : {false, true}) {
        Client c(port_);
        if (parked) {  // the second request of a connection parked after its first
            c.get("/x");
            ASSERT_EQ(c.answer().body, "answer to /x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::pair<bool, double> dropped = c.drip(head, 100);
        EXPECT_TRUE(dropped.first) << "parked " << parked << ": the whole request sent in "
                                   << dropped.second << " s";
        EXPECT_LT(dropped.second, 2.5) << "parked " << parked;
    }
    // A body that comes too slowly is read by a thread: the same bound holds there.
    Client body(port_);
    body.send_text("POST /post HTTP/1.1\r\nHost: t\r\nContent-Length: 40\r\n\r\n");
    std::pair<bool, double> dropped = body.drip(std::string(40, 'b'), 100);
    EXPECT_TRUE(dropped.first) << "the whole body sent in " << dropped.second << " s";
    EXPECT_LT(dropped.second, 2.5);
    Client quick(port_);
    quick.get("/after");
    EXPECT_EQ(quick.answer().body, "answer to /after");
}

// The read timeout of a kept connection's next request counts from that request's first bytes,
// not from when the connection fell idle: a client that waits before its next request and then
// sends it in two parts, well within the timeout, is answered.
TEST_F(keep_alive, a_next_request_is_timed_from_its_first_bytes_not_from_the_idle_wait) {
    start(keep(60, 8, 100), 2);
    Client c(port_);
    c.get("/x");
    ASSERT_EQ(c.answer().body, "answer to /x");
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));  // idle, parked
    c.send_text("GET /y HTTP/1.1\r\nHo");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // begun, parked again
    c.send_text("st: t\r\n\r\n");
    EXPECT_EQ(c.answer().body, "answer to /y");
}

// Each allocation from a request's head to the parking of its connection after the answer fails
// in turn, for a head sent whole and one sent in two parts (parked between them): the connection
// is answered or closed, and one that stays open answers or closes on its next request, never
// left waiting with neither (parked nowhere, its descriptor lost).
TEST_F(keep_alive, a_request_whose_allocations_fail_in_turn_is_answered_or_closed) {
    start(keep(60, 8, 100));
    const std::string request = "GET /x HTTP/1.1\r\nHost: t\r\n\r\n";
    for (size_t split : {request.size(), size_t{10}}) {
        long n = 0;
        for (bool failed = true; failed; ++n) {
            ASSERT_LT(n, 2000) << "no allocation left to fail";
            Client c(port_);
            // Taken and parked before the failures begin: they are the request's.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            alloc_hook::arm(n);
            ssize_t sent = send(c.fd(), request.data(), split, MSG_NOSIGNAL);
            if (split < request.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                sent += send(c.fd(), request.data() + split, request.size() - split, MSG_NOSIGNAL);
            }
            pollfd p{c.fd(), POLLIN, 0};
            int answered = poll(&p, 1, 2000);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // parked or closed by now
            failed = alloc_hook::triggered();
            alloc_hook::disarm();
            ASSERT_EQ(sent, static_cast<ssize_t>(request.size()));
            ASSERT_EQ(answered, 1)
                << "split at " << split << ", allocation " << n << ": neither answered nor closed";
            Client::Answer a = c.answer();
            if (a.head.empty()) continue;  // closed
            c.get("/again");
            pollfd again{c.fd(), POLLIN, 0};
            EXPECT_EQ(poll(&again, 1, 2000), 1)
                << "split at " << split << ", allocation " << n << ": kept open after "
                << a.head.substr(0, a.head.find('\r'))
                << ", and its next request neither answered nor closed";
        }
        EXPECT_GT(n, 10) << "split at " << split;
    }
}

// A request whose read timeout passed while it waited for a thread (all four held by bodies that
// do not come) is dropped when a thread takes it, not waited on without a bound.
TEST_F(keep_alive, a_request_whose_read_timeout_passed_in_the_queue_is_not_waited_on) {
    start(keep(60, 8, 100), 1);
    Client late(port_);  // its request's bound runs from here
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<std::unique_ptr<Client>> holding;
    for (int i = 0; i < 4; ++i) {
        holding.emplace_back(new Client(port_));
        holding.back()->send_text("POST /post HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    late.send_text("POST /post HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\n");
    // The holding ones are dropped about 1.4 s from the start; the late one's bound passed at 1 s.
    Client::Answer a = late.answer();
    EXPECT_EQ(a.head.substr(0, a.head.find('\r')), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(late.closed_within(3));
}

// A request whose body did not come within its read timeout is refused and its connection
// closed: the body's bytes, when they come, are no next request.
TEST_F(keep_alive, a_body_that_came_too_late_is_no_next_request) {
    start(keep(60, 8, 100), 1);
    const std::string inner = "GET /inner HTTP/1.1\r\nHost: t\r\n\r\n";
    Client c(port_);
    c.send_text("POST /post HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                std::to_string(inner.size()) + "\r\n\r\n");
    Client::Answer a = c.answer();
    EXPECT_EQ(a.head.substr(0, a.head.find('\r')), "HTTP/1.1 400 Bad Request");
    send(c.fd(), inner.data(), inner.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(c.closed_within(3));
}

// The library bounds each line of a request's head but not their number: without a bound of its
// own, one client sending headers for a few seconds grew the exporter by hundreds of megabytes.
TEST_F(keep_alive, a_request_head_beyond_its_bound_is_not_read_on) {
    start(keep(60, 8, 100));
    server_->set_payload_max_length(64 * 1024);  // as the exporter's: the bound is its and the head's
    std::string head = "GET /big HTTP/1.1\r\nHost: t\r\n";
    while (head.size() < 1024 * 1024) head += "X-" + std::to_string(head.size()) + ": y\r\n";
    head += "\r\n";
    Client c(port_);
    c.send_text(head.substr(0, head.rfind("\r\n", 32 * 1024) + 2) + "\r\n");  // within it
    EXPECT_EQ(c.answer().body, "answer to /big");
    Client big(port_);
    size_t sent = 0;
    while (sent < head.size()) {
        ssize_t n = send(big.fd(), head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    Client::Answer a = big.answer();
    EXPECT_EQ(a.head.find("200 OK"), std::string::npos) << sent << " bytes sent: " << a.head;
    Client after(port_);
    after.get("/after");
    EXPECT_EQ(after.answer().body, "answer to /after");
}

// A request may read its body's bound and 64 KiB more, its head and body together: a request of
// exactly that is answered, one byte more is not, and its connection is closed (where the request
// ends is not known). Over a head alone, and over a head and a body that passes the bound (which
// falls within one of the server's reads).
TEST_F(keep_alive, a_request_may_fill_its_bound_to_the_byte) {
    start(keep(60, 8, 100));
    server_->set_payload_max_length(60000);
    const size_t bound = 60000 + 64 * 1024;
    for (size_t body : {size_t{0}, size_t{1000}}) {
        for (size_t size : {bound, bound + 1}) {
            std::string head =
                std::string(body > 0 ? "POST /post" : "GET /edge") + " HTTP/1.1\r\nHost: t\r\n";
            if (body > 0) head += "Content-Length: " + std::to_string(body) + "\r\n";
            while (head.size() + body + 200 < size)
                head += "X-" + std::to_string(head.size()) + ": y\r\n";
            std::string last = "X-last: ";
            head += last + std::string(size - body - head.size() - last.size() - 4, 'z') +
                    "\r\n\r\n" + std::string(body, 'b');
            ASSERT_EQ(head.size(), size);
            Client c(port_);
            c.send_text(head);
            Client::Answer a = c.answer();
            if (size == bound) {
                EXPECT_EQ(a.body, body > 0 ? "posted " + std::string(body, 'b') : "answer to /edge")
                    << a.head;
            } else {
                EXPECT_EQ(a.head.find("200 OK"), std::string::npos) << a.head;
                EXPECT_TRUE(c.closed_within(3)) << "body " << body;
            }
        }
    }
}

TEST_F(keep_alive, stop_closes_the_idle_connections_and_later_answers_close) {
    start(keep(60, 8, 100));
    Client idle(port_), busy(port_);
    idle.get("/x");
    ASSERT_EQ(idle.answer().body, "answer to /x");
    // A request being read: its head whole, its body not.
    busy.send_text("POST /post HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nab");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server_->stop_parking();
    EXPECT_TRUE(idle.closed_within(5));
    busy.send_text("cd");
    EXPECT_EQ(busy.answer().body, "posted abcd");
    EXPECT_TRUE(busy.closed_within(5));
}

}  // namespace
