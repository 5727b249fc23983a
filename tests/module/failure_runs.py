"""What the failure tests (running out of memory, failing system calls) share: the module's JSON
lines without their times, to compare runs; the count a run's shim writes at its exit (what it
left behind); and the exporter run as they run it, started on a
port of its own, asked a list of paths over a connection it keeps alive, and stopped by SIGTERM,
its answers telling a connection closed without an answer from one left hanging and from an
answer that is not HTTP."""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import time


def reports(stdout):
    """The JSON lines without their times, which differ from run to run."""
    lines = []
    for line in stdout.decode().splitlines():
        r = json.loads(line)
        r.pop("time", None)
        r.pop("duration_ms", None)
        lines.append(r)
    return lines


def count_at_exit(path):
    """The number the last run's shim wrote to `path` at the run's exit, the file then removed;
    None when it wrote none (the run ended by a signal)."""
    try:
        with open(path) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None
    finally:
        if os.path.exists(path):
            os.unlink(path)


def ask(port, paths, fresh=0):
    """The answers to a GET of each of `paths`, over one connection kept alive as long as the
    exporter keeps it (the last `fresh` each over a connection of its own): each (status, body,
    again), again true when the answer came over a connection that an earlier answer came over, or
    (None, why) when the connection ended without an answer (the next request goes over a new
    one), ("hung", why) when neither an answer nor the connection's end came within 20 s, or
    ("garbled", why) for an answer that is not HTTP."""
    answers = []
    connection = None
    for n, path in enumerate(paths):
        alone = n >= len(paths) - fresh
        if alone and connection is not None:
            connection.close()
            connection = None
        if connection is None:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
            again = False
        try:
            connection.request("GET", path, headers={"Connection": "close"} if alone else {})
            response = connection.getresponse()
            answers.append((response.status, response.read().decode(), again))
            again = True
            if response.will_close:
                connection.close()
                connection = None
            continue
        except socket.timeout as e:
            answers.append(("hung", repr(e)))
        except (http.client.RemoteDisconnected, ConnectionError) as e:
            answers.append((None, repr(e)))
        except http.client.HTTPException as e:
            answers.append(("garbled", repr(e)))
        except (OSError, ValueError) as e:
            answers.append((None, repr(e)))
        connection.close()
        connection = None
    if connection is not None:
        connection.close()
    return answers


def exporter_run(exporter, env, paths, fresh=0):
    """Starts `exporter` with `env`, asks it each of `paths` (the last `fresh` each over a
    connection of its own) and stops it: (exit status, its
    stderr, the answers); the answers are None when it did not start, and the status None when it
    did not end within 20 s of SIGTERM."""
    log_path = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                            "oxd-exporter-run-%d.log" % os.getpid())
    with open(log_path, "w+b") as log:
        p = subprocess.Popen([exporter, "--web.listen-address", "127.0.0.1:0"], env=env,
                             stdout=log, stderr=log)
        port = None
        for _ in range(2000):  # up to 20 s on a loaded machine
            log.seek(0)
            match = re.search(rb"listening on 127\.0\.0\.1:(\d+)", log.read())
            if match:
                port = int(match.group(1))
                break
            if p.poll() is not None:
                break
            time.sleep(0.01)
        answers = None
        if port is not None:
            answers = ask(port, paths, fresh)
            p.send_signal(signal.SIGTERM)
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            return None, b"no end within 20 s", answers
        log.seek(0)
        err = log.read()
    os.unlink(log_path)
    return p.returncode, err, answers
