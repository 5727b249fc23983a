"""The loop every test agent of the module's runs: a UDP socket on loopback (a port of its own
unless one is given),
a thread that reads each datagram and hands it to answer(), and a stop that ends the thread
before the socket closes. A request that answer() cannot take is dropped, and said so."""
import socket
import threading


class UdpAgent:
    name = "agent"

    def __init__(self, host="127.0.0.1", port=0, scope=0):
        self.socket = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET,
                                    socket.SOCK_DGRAM)
        # An IPv6 link-local address is bound on the link whose index is `scope`.
        self.socket.bind((host, port, 0, scope) if ":" in host else (host, port))
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.running = False
        if self.thread.ident is not None:  # an agent only answered through may never start
            self.thread.join(5)
        self.socket.close()

    def serve(self):
        while self.running:
            try:
                data, peer = self.socket.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                self.answer(data, peer)
            except Exception as error:  # a test agent: a bad request is dropped
                print("%s: dropped a request:" % self.name, error)

    def answer(self, data, peer):
        raise NotImplementedError
