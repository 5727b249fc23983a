// The exporter's HTTP server: cpp-httplib parses every request and writes every answer, while the
// connections between requests wait in one epoll set instead of a thread each, and the threads
// that serve them are taken warm.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>

namespace oxd_module {

// The HTTP threads: at most `limit`, each made when it is first needed, and the next job taken
// by the thread idle the shortest time, so that a light load keeps to a few threads whose stacks
// and allocator caches are warm rather than going round every thread in turn.
class WarmPool : public httplib::TaskQueue {
public:
    // Room for every thread to be idle is made here, so that a thread going idle never allocates.
    explicit WarmPool(size_t limit) : limit_(limit) { idle_.reserve(limit); }
    ~WarmPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override;
    void shutdown() override;
    // Queues `job`; false, with the job not taken, when the pool has been shut down or has no
    // thread and cannot make one.
    bool offer(std::function<void()>& job);

private:
    struct Idle {
        std::condition_variable wake;
        bool woken = false;
    };

    void work();

    const size_t limit_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    std::vector<Idle*> idle_;  // the most recently idle last
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// How long connections are kept and how many.
struct KeepAlive {
    int idle_seconds = 300;      // a connection idle this long is closed
    size_t max_idle = 1024;      // beyond them, the connection idle longest is closed
    // Connections whose request head is still coming (a new one's first): beyond them, the one
    // whose request began first is closed, so that clients holding heads open cannot take every
    // descriptor.
    size_t max_begun = 1024;
    size_t max_requests = 1000;  // a connection is closed after its answer to this many
};

// An httplib::Server whose connections are kept alive without costing a thread or a wake-up
// while they wait: after each answer (sent whole, in one write), a connection with nothing more
// to read is parked in an epoll set, and a parking thread hands it back to the pool when its next
// request arrives. A request's head is gathered there too (a new connection's first, a parked
// one's next), and the connection handed to a thread only when the head is whole, so that clients
// that send nothing, or a byte at a time, hold no thread; one whose head is not whole within the
// read timeout is closed. The library's own wait polls every kept-alive connection every 10 ms.
//
// start_parking() before listening; stop_parking() before stop(), which closes every parked
// connection; a connection whose answer ends after it is closed then.
class KeepAliveServer : public httplib::Server {
public:
    KeepAliveServer(size_t threads, const KeepAlive& keep);
    ~KeepAliveServer() override;

    bool start_parking(std::string& why);
    void stop_parking();
    // Connections being answered now: once stop() has begun the library writes no more bodies,
    // so a stop waits for these first.
    int serving() const noexcept { return serving_; }
    // The library's, noting that the socket bound is now the library's to close.
    bool listen_after_bind();

    struct Connection;

private:
    bool process_and_close_socket(socket_t sock) override;
    // The read timeout: the bound of a request from its beginning.
    std::chrono::steady_clock::duration read_bound() const;
    void serve(Connection* c);
    // Parks `c` until it has bytes to read: idle after an answer, or with its next request
    // `begun` (a new connection's first). False, with `c` left open, when it cannot be parked.
    bool park(Connection* c, bool begun);
    void run_parker();

    const KeepAlive keep_;
    WarmPool pool_;  // the library's task queue is a share of it, so it outlives the listening
    // The share, made with the server so that listening never has to allocate it, and handed to
    // the library, which deletes it, when it begins to listen.
    std::unique_ptr<httplib::TaskQueue> share_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread parker_;
    std::mutex mutex_;
    bool parking_ = false;
    std::atomic<int> serving_{0};
    std::atomic<bool> listened_{false};
    uint64_t next_id_ = 1;
    std::list<Connection*> idle_;  // in the order they were parked, the longest idle first
    // Connections whose request has begun and whose head is not yet whole, in the order their
    // requests began: closed at the read timeout.
    std::list<Connection*> begun_;
    std::unordered_map<uint64_t, std::list<Connection*>::iterator> parked_;
};

}  // namespace oxd_module
