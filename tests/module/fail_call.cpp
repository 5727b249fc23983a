// Preloaded into a program under test: the system calls a program's networking makes, and its
// random source, of which one fails as the system may make it fail. OXD_FAIL_CALL=NAME:N:ERRNO
// fails the call numbered N (counted from 0, from the program's start) of the function NAME with
// the error number ERRNO, NAME:N+:ERRNO that call and every later one, and up to four such,
// separated by commas, each its own function's failure; with OXD_COUNT_CALLS set, the number of
// calls of each function goes to stderr at exit, as "calls: NAME=COUNT ...". The calls of every
// library in the program are counted (the resolver's, net-snmp's, the HTTP library's), those that
// the C library makes within itself are not. With OXD_OPEN_REPORT set, the number of descriptors
// still open at exit is written to the file it names.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <atomic>

namespace {

enum Call {
    c_socket, c_bind, c_listen, c_accept, c_accept4, c_connect, c_setsockopt, c_epoll_create1,
    c_epoll_ctl, c_epoll_wait, c_epoll_pwait, c_eventfd, c_poll, c_send, c_sendto, c_sendmsg,
    c_recv, c_recvfrom, c_recvmsg, c_recvmmsg, c_pthread_create, c_ppoll, c_getrandom, c_count
};

const char* const names[c_count] = {
    "socket", "bind", "listen", "accept", "accept4", "connect", "setsockopt", "epoll_create1",
    "epoll_ctl", "epoll_wait", "epoll_pwait", "eventfd", "poll", "send", "sendto", "sendmsg",
    "recv", "recvfrom", "recvmsg", "recvmmsg", "pthread_create", "ppoll", "getrandom"};

std::atomic<long> calls[c_count];

struct Failure {
    int call = -1;
    long at = -1;
    bool onwards = false;
    int error = 0;
};

constexpr int MOST_FAILURES = 4;

const Failure* failures() {
    static const struct Planted {
        Failure f[MOST_FAILURES];
        Planted() {
            const char* spec = getenv("OXD_FAIL_CALL");
            for (int k = 0; spec != nullptr && *spec != '\0' && k < MOST_FAILURES; ++k) {
                char name[32] = {};
                char plus[2] = {};
                long at = -1;
                int error = 0;
                if (sscanf(spec, "%31[^:]:%ld:%d", name, &at, &error) != 3 &&
                    sscanf(spec, "%31[^:]:%ld%1[+]:%d", name, &at, plus, &error) != 4)
                    break;
                for (int i = 0; i < c_count; ++i)
                    if (strcmp(name, names[i]) == 0) f[k].call = i;
                f[k].at = at;
                f[k].onwards = plus[0] == '+';
                f[k].error = error;
                spec = strchr(spec, ',');
                if (spec != nullptr) ++spec;
            }
        }
    } planted;
    return planted.f;
}

// The error this call of `call` is to fail with, 0 for none; counts it either way.
int fails(Call call) {
    long n = calls[call]++;
    for (int k = 0; k < MOST_FAILURES; ++k) {
        const Failure& f = failures()[k];
        if (f.call == call && (f.onwards ? n >= f.at : n == f.at)) return f.error;
    }
    return 0;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The descriptors open now, but for the one that reads them.
long open_descriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    long n = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    closedir(dir);
    return n - 1;
}

struct Report {
    ~Report() {
        if (const char* path = getenv("OXD_OPEN_REPORT")) {
            long open = open_descriptors();
            if (FILE* f = fopen(path, "w")) {
                fprintf(f, "%ld\n", open);
                fclose(f);
            }
        }
        if (getenv("OXD_COUNT_CALLS") == nullptr) return;
        fprintf(stderr, "calls:");
        for (int i = 0; i < c_count; ++i) fprintf(stderr, " %s=%ld", names[i], calls[i].load());
        fprintf(stderr, "\n");
    }
} report;

}  // namespace

// Each function fails as the system does (-1 and errno; pthread_create returns its error), or
// calls the next definition of itself.
#define OXD_FAIL(call, fail_value)            \
    if (int error = fails(call)) {            \
        errno = error;                        \
        return fail_value;                    \
    }

extern "C" {

int socket(int domain, int type, int protocol) {
    OXD_FAIL(c_socket, -1);
    return next<int (*)(int, int, int)>("socket")(domain, type, protocol);
}

int bind(int fd, const struct sockaddr* address, socklen_t length) {
    OXD_FAIL(c_bind, -1);
    return next<int (*)(int, const struct sockaddr*, socklen_t)>("bind")(fd, address, length);
}

int listen(int fd, int backlog) {
    OXD_FAIL(c_listen, -1);
    return next<int (*)(int, int)>("listen")(fd, backlog);
}

int accept(int fd, struct sockaddr* address, socklen_t* length) {
    OXD_FAIL(c_accept, -1);
    return next<int (*)(int, struct sockaddr*, socklen_t*)>("accept")(fd, address, length);
}

int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags) {
    OXD_FAIL(c_accept4, -1);
    return next<int (*)(int, struct sockaddr*, socklen_t*, int)>("accept4")(fd, address, length,
                                                                             flags);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
    OXD_FAIL(c_connect, -1);
    return next<int (*)(int, const struct sockaddr*, socklen_t)>("connect")(fd, address, length);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    OXD_FAIL(c_setsockopt, -1);
    return next<int (*)(int, int, int, const void*, socklen_t)>("setsockopt")(fd, level, name,
                                                                              value, length);
}

int epoll_create1(int flags) {
    OXD_FAIL(c_epoll_create1, -1);
    return next<int (*)(int)>("epoll_create1")(flags);
}

int epoll_ctl(int epoll, int op, int fd, struct epoll_event* event) {
    OXD_FAIL(c_epoll_ctl, -1);
    return next<int (*)(int, int, int, struct epoll_event*)>("epoll_ctl")(epoll, op, fd, event);
}

int epoll_wait(int epoll, struct epoll_event* events, int most, int timeout) {
    OXD_FAIL(c_epoll_wait, -1);
    return next<int (*)(int, struct epoll_event*, int, int)>("epoll_wait")(epoll, events, most,
                                                                            timeout);
}

int epoll_pwait(int epoll, struct epoll_event* events, int most, int timeout,
                const sigset_t* mask) {
    OXD_FAIL(c_epoll_pwait, -1);
    return next<int (*)(int, struct epoll_event*, int, int, const sigset_t*)>("epoll_pwait")(
        epoll, events, most, timeout, mask);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
          const sigset_t* mask) {
    OXD_FAIL(c_ppoll, -1);
    return next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>(
        "ppoll")(fds, count, timeout, mask);
}

int eventfd(unsigned int initial, int flags) {
    OXD_FAIL(c_eventfd, -1);
    return next<int (*)(unsigned int, int)>("eventfd")(initial, flags);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    OXD_FAIL(c_poll, -1);
    return next<int (*)(struct pollfd*, nfds_t, int)>("poll")(fds, count, timeout);
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
    OXD_FAIL(c_send, -1);
    return next<ssize_t (*)(int, const void*, size_t, int)>("send")(fd, data, size, flags);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to,
               socklen_t length) {
    OXD_FAIL(c_sendto, -1);
    return next<ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t)>(
        "sendto")(fd, data, size, flags, to, length);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    OXD_FAIL(c_sendmsg, -1);
    return next<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg")(fd, message, flags);
}

ssize_t recv(int fd, void* data, size_t size, int flags) {
    OXD_FAIL(c_recv, -1);
    return next<ssize_t (*)(int, void*, size_t, int)>("recv")(fd, data, size, flags);
}

ssize_t recvfrom(int fd, void* data, size_t size, int flags, struct sockaddr* from,
                 socklen_t* length) {
    OXD_FAIL(c_recvfrom, -1);
    return next<ssize_t (*)(int, void*, size_t, int, struct sockaddr*, socklen_t*)>("recvfrom")(
        fd, data, size, flags, from, length);
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    OXD_FAIL(c_recvmsg, -1);
    return next<ssize_t (*)(int, struct msghdr*, int)>("recvmsg")(fd, message, flags);
}

int recvmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags,
             struct timespec* timeout) {
    OXD_FAIL(c_recvmmsg, -1);
    return next<int (*)(int, struct mmsghdr*, unsigned int, int, struct timespec*)>("recvmmsg")(
        fd, messages, count, flags, timeout);
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    OXD_FAIL(c_getrandom, -1);
    return next<ssize_t (*)(void*, size_t, unsigned int)>("getrandom")(buffer, length, flags);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    if (int error = fails(c_pthread_create)) return error;
    return next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
        "pthread_create")(thread, attributes, start, argument);
}

}  // extern "C"
