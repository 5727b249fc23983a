"""What the failure tests (running out of memory, failing system calls) share: the module's JSON
lines without their times, to compare runs; the exporter run as they run it, started on a port of
its own, asked a list of paths and stopped by SIGTERM; and an HTTP GET that tells a connection
closed without an answer from an answer that is not HTTP."""
import http.client
import json
import os
import re
import signal
import subprocess
import time
import urllib.error
import urllib.request


def reports(stdout):
    """The JSON lines without their times, which differ from run to run."""
    lines = []
    for line in stdout.decode().splitlines():
        r = json.loads(line)
        r.pop("time", None)
        r.pop("duration_ms", None)
        lines.append(r)
    return lines


def get(port, path):
    """The status and body of a GET, None and why when the connection ended without one, or
    "garbled" and why for an answer that is not HTTP."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=20) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
    except http.client.RemoteDisconnected as e:
        return None, repr(e)
    except http.client.HTTPException as e:
        return "garbled", repr(e)
    except (OSError, ValueError) as e:
        return None, repr(e)


def exporter_run(exporter, env, paths):
    """Starts `exporter` with `env`, asks it each of `paths` and stops it: (exit status, its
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
            answers = [get(port, path) for path in paths]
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
