#include "http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <system_error>

namespace oxd_module {

// ---- WarmPool ---------------------------------------------------------------------------------

// A job the pool cannot take runs on the caller's thread: it owns a connection, which must be
// served and closed rather than lost.
void WarmPool::enqueue(std::function<void()> job) {
    bool taken = false;
    try {
        taken = offer(job);
    } catch (const std::bad_alloc&) {
        // No room in the queue: the job is left whole to its caller.
    }
    if (!taken) job();
}

bool WarmPool::offer(std::function<void()>& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    if (idle_.empty() && threads_.size() < limit_) {
        // The new thread waits for the lock, so the job is queued before it looks. A thread that
        // cannot be made leaves the job to the busy ones, or refuses it when there are none.
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::exception&) {
            if (threads_.empty()) return false;
        }
    }
    jobs_.push_back(std::move(job));
    if (!idle_.empty()) {
        Idle* last = idle_.back();
        idle_.pop_back();
        last->woken = true;
        last->wake.notify_one();
    }  // else a new thread or the first to finish its job takes it
    return true;
}

void WarmPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Idle* idle : idle_) {
            idle->woken = true;
            idle->wake.notify_one();
        }
        idle_.clear();
    }
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void WarmPool::work() {
    Idle me;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        } else if (stopping_) {
            return;
        } else {
            me.woken = false;
            idle_.push_back(&me);
            me.wake.wait(lock, [&] { return me.woken; });
        }
    }
}

// ---- KeepAliveServer --------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

const uint64_t WAKE_ID = 0;  // the parking thread's wake-up descriptor; connections count from 1

constexpr size_t READ_BUFFER = 4096;
// What a request may read beyond its body's bound: its request line and headers. The library
// bounds each line but not their number, which a client could otherwise grow without end.
constexpr size_t HEAD_BOUND = 64 * 1024;

// One end of a connection (getpeername or getsockname), asked once and then kept, as numbers.
struct End {
    bool known = false;
    std::string ip;
    int port = 0;
};

}  // namespace

// What a connection keeps between its requests: bytes read past the last request (a client may
// send the next one before its answer), its two ends' addresses once asked, and the answer's
// buffer.
struct KeepAliveServer::Connection {
    int fd = -1;
    uint64_t id = 0;
    bool registered = false;  // in the epoll set (parked once); later parkings re-arm it
    bool begun = false;       // parked with its next request begun, or new
    size_t requests = 0;
    // When it was parked idle; once its next request has begun (its connecting, for its first),
    // when that request began: the read timeout bounds it from there.
    Clock::time_point since;
    size_t begin = 0, end = 0;  // unread bytes of `in`
    size_t looked = 0;          // while a head is gathered: where the search for its end goes on
    char in[READ_BUFFER];
    std::string out;
    End peer, local;
};

namespace {

using Connection = KeepAliveServer::Connection;

void end_connection(Connection* c) {
    close(c->fd);
    delete c;
}

// Whether the bytes a connection keeps hold a request's whole head: an empty line after a line.
// The search goes on from where the last one left off, so that a head sent a byte at a time is
// not searched again whole for each byte.
bool head_whole(Connection& c) {
    for (size_t i = c.looked; i < c.end; ++i) {
        if (c.in[i] != '\n') continue;
        if (i + 1 < c.end && c.in[i + 1] == '\n') return true;
        if (i + 2 < c.end && c.in[i + 1] == '\r' && c.in[i + 2] == '\n') return true;
    }
    c.looked = c.end > c.begin + 2 ? c.end - 2 : c.begin;  // an end may begin in the last two
    return false;
}

enum class Ahead { whole, partial, ended };

// Reads what a connection has, without waiting, after the bytes it keeps: `whole` once they hold
// a request's whole head or fill its buffer (the thread that serves it reads on), `ended` when
// the peer closed or the connection failed before that.
Ahead read_ahead(Connection& c) {
    if (c.begin > 0) {  // the rest of a pipelined request, searched from its start
        memmove(c.in, c.in + c.begin, c.end - c.begin);
        c.end -= c.begin;
        c.begin = 0;
        c.looked = 0;
    }
    Ahead ahead = Ahead::whole;
    while (!head_whole(c)) {
        if (c.end == sizeof c.in) break;
        ssize_t got = recv(c.fd, c.in + c.end, sizeof c.in - c.end, MSG_DONTWAIT);
        if (got > 0) {
            c.end += static_cast<size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Ahead::partial;  // searched so far, kept for the next bytes
        } else {
            ahead = Ahead::ended;
            break;
        }
    }
    c.looked = 0;
    return ahead;
}

void cached_end(int fd, int (*name_of)(int, sockaddr*, socklen_t*), End& end, std::string& ip,
                int& port) {
    if (!end.known) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        char host[NI_MAXHOST];
        char service[NI_MAXSERV];
        if (name_of(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                        service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            end.ip = host;
            end.port = atoi(service);
            end.known = true;
        }
    }
    ip = end.ip;
    port = end.port;
}

// A request's stream over its connection: reads through the connection's buffer (the library
// reads a request's head a byte at a time), and collects the answer to be sent in one write. The
// read timeout bounds the whole request, not each read: a peer sending a byte at a time, each in
// time, would otherwise hold its thread for as long as it liked. What a request reads is bounded
// too: its body's bound and HEAD_BOUND more.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connection& c, Clock::duration bound, size_t most_body)
        : c_(c),
          until_(c.since + bound),
          left_(most_body < SIZE_MAX - HEAD_BOUND ? most_body + HEAD_BOUND : SIZE_MAX) {}

    bool is_readable() const override {
        if (c_.begin < c_.end) return true;
        int got;
        do {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{c_.fd, POLLIN, 0};
            got = poll(&p, 1, static_cast<int>(left.count()));
        } while (got < 0 && errno == EINTR);
        return got > 0;
    }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override {
        if (left_ == 0) return fail();
        if (size > left_) size = left_;
        if (c_.begin == c_.end) {
            if (!is_readable()) return fail();  // what is left of the bound passed
            ssize_t got;
            do {
                got = recv(c_.fd, c_.in, sizeof c_.in, 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return fail();  // the peer closed, or the socket's read timeout passed
            c_.begin = 0;
            c_.end = static_cast<size_t>(got);
        }
        size_t n = c_.end - c_.begin < size ? c_.end - c_.begin : size;
        memcpy(ptr, c_.in + c_.begin, n);
        c_.begin += n;
        left_ -= n;
        return static_cast<ssize_t>(n);
    }

    // A part of the answer that cannot be kept breaks the whole answer: nothing after it is taken,
    // and none of it is sent.
    ssize_t write(const char* ptr, size_t size) override {
        if (broken_) return -1;
        try {
            c_.out.append(ptr, size);
        } catch (const std::bad_alloc&) {
            broken_ = true;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }
    bool broken() const { return broken_; }
    // Whether a read failed: the request was not read whole, and where it ends is not known.
    bool read_failed() const { return read_failed_; }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        cached_end(c_.fd, getpeername, c_.peer, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        cached_end(c_.fd, getsockname, c_.local, ip, port);
    }
    socket_t socket() const override { return c_.fd; }

private:
    Connection& c_;
    Clock::time_point until_;
    size_t left_;  // bytes the request may still read
    bool broken_ = false;
    bool read_failed_ = false;

    ssize_t fail() {
        read_failed_ = true;
        return -1;
    }
};

// Sends the answer whole; the socket's write timeout bounds a peer that does not read.
bool send_all(int fd, const std::string& out) {
    size_t sent = 0;
    while (sent < out.size()) {
        ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// What the library takes as its task queue and deletes when it stops listening: a share of the
// server's pool, which the parking thread may still offer connections to.
class PoolShare : public httplib::TaskQueue {
public:
    explicit PoolShare(WarmPool& pool) : pool_(pool) {}
    void enqueue(std::function<void()> job) override { pool_.enqueue(std::move(job)); }
    void shutdown() override { pool_.shutdown(); }

private:
    WarmPool& pool_;
};

}  // namespace

KeepAliveServer::KeepAliveServer(size_t threads, const KeepAlive& keep)
    : keep_(keep), pool_(threads) {
    share_.reset(new PoolShare(pool_));
    new_task_queue = [this] { return share_.release(); };
    // What the answers' Keep-Alive header says.
    set_keep_alive_timeout(keep.idle_seconds);
    set_keep_alive_max_count(keep.max_requests);
}

KeepAliveServer::~KeepAliveServer() {
    stop_parking();
    pool_.shutdown();  // before the members its threads use are gone
    if (epoll_ >= 0) close(epoll_);
    if (wake_ >= 0) close(wake_);
    // A socket bound and never listened on (a start that failed after binding) is closed here.
    // Once listening began it is the library's: a listening loop that ended by itself closed it
    // and left its number behind, which may be another descriptor's by now.
    if (!listened_) {
        socket_t bound = svr_sock_.exchange(INVALID_SOCKET);
        if (bound != INVALID_SOCKET) close(bound);
    }
}

bool KeepAliveServer::listen_after_bind() {
    listened_ = true;
    return httplib::Server::listen_after_bind();
}

bool KeepAliveServer::start_parking(std::string& why) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = WAKE_ID;
    if (epoll_ < 0 || wake_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) {
        why = std::string("cannot wait for connections: ") + strerror(errno);
        return false;
    }
    try {
        parking_ = true;
        parker_ = std::thread([this] { run_parker(); });
    } catch (const std::system_error& e) {
        parking_ = false;
        why = "cannot start the thread that waits for connections: " + e.code().message();
        return false;
    } catch (const std::exception&) {
        parking_ = false;
        why = "cannot start the thread that waits for connections: out of memory";
        return false;
    }
    return true;
}

void KeepAliveServer::stop_parking() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parking_ = false;
    }
    if (!parker_.joinable()) return;
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
    parker_.join();
}

std::chrono::steady_clock::duration KeepAliveServer::read_bound() const {
    return std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_);
}

bool KeepAliveServer::process_and_close_socket(socket_t sock) {
    Connection* c = new (std::nothrow) Connection;
    if (c == nullptr) {
        close(sock);
        return false;
    }
    c->fd = sock;
    c->since = Clock::now();
    // A request's head is gathered in the epoll set, not on a thread: clients that connect and
    // send nothing, or send a head a byte at a time, would otherwise hold every thread in turn.
    Ahead ahead = read_ahead(*c);
    if (ahead == Ahead::ended) {
        end_connection(c);
    } else if (ahead == Ahead::whole || !park(c, true)) {
        serve(c);
    }
    return true;
}

// Answers a connection's requests while it has one to read, then parks it or closes it.
void KeepAliveServer::serve(Connection* c) {
    struct Serving {
        std::atomic<int>& count;
        explicit Serving(std::atomic<int>& n) : count(n) { ++count; }
        ~Serving() { --count; }
    } serving(serving_);
    for (;;) {
        bool closed = false;
        bool last = ++c->requests >= keep_.max_requests;
        bool answered = false;
        // The library sets a request up once its head has been read; a head it refuses (400,
        // 414) is answered without, and what follows it cannot be told from a next request.
        bool read = false;
        try {
            ConnectionStream stream(*c, read_bound(), payload_max_length_);
            answered =
                process_request(stream, last, closed, [&read](httplib::Request&) { read = true; });
            answered = !stream.broken() && send_all(c->fd, c->out) && answered;
            // What follows a request not read whole (a body that did not come in time, or ended
            // early) cannot be told from a next request.
            if (stream.read_failed()) closed = true;
        } catch (const std::exception&) {
            answered = false;
        }
        if (!read) closed = true;
        if (c->out.capacity() > size_t{64} * 1024) {
            std::string().swap(c->out);  // an unusually long answer does not stay with it
        } else {
            c->out.clear();
        }
        if (!answered || closed || last) {
            end_connection(c);
            return;
        }
        if (c->begin == c->end) break;
        // The client sent more before its answer: its next request has begun.
        c->since = Clock::now();
        Ahead ahead = read_ahead(*c);
        if (ahead == Ahead::ended) {
            end_connection(c);
            return;
        }
        if (ahead == Ahead::partial && park(c, true)) return;
    }
    if (!park(c, false)) end_connection(c);
}

bool KeepAliveServer::park(Connection* c, bool begun) {
    Connection* evicted = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!parking_) return false;
        std::list<Connection*>& parked = begun ? begun_ : idle_;
        if (!begun) c->since = Clock::now();
        // In the order their bounds began: a head parked again keeps its request's beginning.
        auto at = parked.end();
        while (at != parked.begin() && (*std::prev(at))->since > c->since) --at;
        std::list<Connection*>::iterator placed;
        try {
            c->id = next_id_++;
            c->begun = begun;
            placed = parked.insert(at, c);
            try {
                parked_.emplace(c->id, placed);
            } catch (...) {
                parked.erase(placed);
                throw;
            }
        } catch (const std::exception&) {
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = c->id;
        if (epoll_ctl(epoll_, c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev) != 0) {
            parked_.erase(c->id);
            parked.erase(placed);
            return false;
        }
        c->registered = true;
        // The parking thread's wait is bounded by the time left to the first of each list to
        // expire; the first parked in a list gives it one.
        if (parked.size() == 1) {
            uint64_t one = 1;
            ssize_t ignored = ::write(wake_, &one, sizeof one);
            (void)ignored;
        }
        if (parked.size() > (begun ? keep_.max_begun : keep_.max_idle)) {
            evicted = parked.front();
            parked.pop_front();
            parked_.erase(evicted->id);
        }
    }
    // Closing takes it out of the epoll set; a wake-up of it already taken is known by its id.
    if (evicted != nullptr) end_connection(evicted);
    return true;
}

void KeepAliveServer::run_parker() {
    epoll_event events[64];
    Connection* ready[64];
    std::vector<Connection*> ended;
    const Clock::duration idle_for = std::chrono::seconds(keep_.idle_seconds);
    const Clock::duration begun_for = read_bound();
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!parking_) break;
            auto now = Clock::now();
            for (auto* parked : {&idle_, &begun_}) {
                if (parked->empty()) continue;
                auto left =
                    parked->front()->since + (parked == &idle_ ? idle_for : begun_for) - now;
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
                int wait = ms < 0 ? 0 : static_cast<int>(ms);
                if (timeout < 0 || wait < timeout) timeout = wait;
            }
        }
        int n = epoll_wait(epoll_, events, 64, timeout);
        if (n < 0 && errno != EINTR) break;
        size_t woken = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Those out of time first, so that none is both closed and woken.
            auto now = Clock::now();
            for (auto* parked : {&idle_, &begun_}) {
                auto bound = parked == &idle_ ? idle_for : begun_for;
                while (!parked->empty() && now - parked->front()->since >= bound) {
                    try {
                        ended.push_back(parked->front());
                    } catch (const std::bad_alloc&) {
                        break;  // closed on a later round
                    }
                    parked_.erase(parked->front()->id);
                    parked->pop_front();
                }
            }
            for (int i = 0; i < n; ++i) {
                uint64_t id = events[i].data.u64;
                if (id == WAKE_ID) {
                    uint64_t count;
                    ssize_t ignored = ::read(wake_, &count, sizeof count);
                    (void)ignored;
                    continue;
                }
                auto found = parked_.find(id);
                if (found == parked_.end()) continue;  // closed since, as the idle longest
                Connection* c = *found->second;
                ready[woken++] = c;
                (c->begun ? begun_ : idle_).erase(found->second);
                parked_.erase(found);
            }
        }
        for (size_t i = 0; i < woken; ++i) {
            Connection* c = ready[i];
            if (!c->begun) c->since = Clock::now();  // an idle connection's next request begins
            Ahead ahead = read_ahead(*c);
            if (ahead == Ahead::partial) {
                if (park(c, true)) continue;
                ahead = Ahead::ended;
            }
            bool taken = false;
            if (ahead == Ahead::whole) {
                try {
                    std::function<void()> job = [this, c] { serve(c); };
                    taken = pool_.offer(job);
                } catch (const std::exception&) {
                }
            }
            if (!taken) end_connection(c);
        }
        for (Connection* c : ended) end_connection(c);
        ended.clear();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    parking_ = false;  // from here a connection is closed after its answer
    for (auto* parked : {&idle_, &begun_}) {
        for (Connection* c : *parked) end_connection(c);
        parked->clear();
    }
    parked_.clear();
}

}  // namespace oxd_module
