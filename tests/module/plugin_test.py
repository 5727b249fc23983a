"""check_oxd_printer against agents it starts on loopback: snmpsimd serving recorded printers (each
under its own community) and snmpd for USM. Every output must parse under the Monitoring Plugins'
grammar, and its status word must match its exit status. With the module given as well, a fleet
whose targets name their profiles in the targets file.
Usage: plugin_test.py PLUGIN RECORDINGS_DIR [MODULE]"""
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ports import free_port  # noqa: E402

PLUGIN, RECORDINGS = sys.argv[1], sys.argv[2]
MODULE = sys.argv[3] if len(sys.argv) > 3 else None
failures = []
shown_secrets = []
STATES = {"OK": 0, "WARNING": 1, "CRITICAL": 2, "UNKNOWN": 3}


def wait_until_catching(p):
    """Waits until the check catches SIGTERM (and SIGINT): the plugin, once running (not the
    child still being spawned), does from just after arming its watchdog."""
    for _ in range(1000):  # up to 10 s on a loaded machine
        try:
            running = os.readlink("/proc/%d/exe" % p.pid) == os.path.realpath(PLUGIN)
            with open("/proc/%d/status" % p.pid) as f:
                caught = next(int(l.split()[1], 16) for l in f if l.startswith("SigCgt:"))
        except (OSError, StopIteration):
            return
        if running and caught & (1 << (signal.SIGTERM - 1)):
            return
        time.sleep(0.01)


def stop_once_armed(p):
    wait_until_catching(p)
    p.send_signal(signal.SIGSTOP)


def check(name, condition, detail=""):
    print(("PASS: " if condition else "FAIL: ") + name)
    if not condition:
        failures.append(name)
        print("   ", str(detail)[:3000])


def run(program, args, **env):
    full = dict(os.environ)
    for key in list(full):
        if key.startswith("OXD_"):
            del full[key]
    full.update(env)
    done = subprocess.run([program] + args, env=full, capture_output=True, timeout=60)
    text = done.stdout + done.stderr
    for secret in shown_secrets:
        if secret.encode() in text:
            failures.append("a secret was shown by: %s" % " ".join(args))
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


# The plugin output grammar of the Monitoring Plugins development guidelines, as Nagios and
# Icinga 2 read it: the first line is TEXT [| PERFDATA], further lines are long text (a '|' there
# would start more performance data, so none may hold one). PERFDATA is space-separated
# 'label'=value[UOM];[warn];[crit];[min];[max], a label quoted when it holds spaces, a quote in
# it doubled, never an '='; warn and crit are ranges [@][start:][end] with ~ for minus infinity.
NUMBER = r"-?[0-9]+(?:\.[0-9]+)?"
RANGE = re.compile(r"^@?(?:(?:~|%s):)?(?:%s)?$" % (NUMBER, NUMBER))
VALUE = re.compile(r"^(%s)(s|ms|us|%%|B|KB|MB|TB|c)?$" % NUMBER)


def parse_perfdata(text):
    items, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        if text[i] == "'":
            j, label = i + 1, ""
            while True:
                k = text.index("'", j)
                label += text[j:k]
                if text[k + 1:k + 2] == "'":
                    label += "'"
                    j = k + 2
                    continue
                i = k + 1
                break
        else:
            k = text.index("=", i)
            label = text[i:k]
            if " " in label or "'" in label:
                raise ValueError("an unquoted label with a space or quote: %r" % label)
            i = k
        if "=" in label or text[i] != "=":
            raise ValueError("a label without its '=': %r" % label)
        end = text.find(" ", i)
        end = len(text) if end < 0 else end
        fields = text[i + 1:end].split(";")
        i = end
        if len(fields) > 5:
            raise ValueError("more than five fields: %r" % fields)
        value = VALUE.match(fields[0])
        if not value:
            raise ValueError("not a value with a unit: %r" % fields[0])
        for f in fields[1:3]:
            if f and not RANGE.match(f):
                raise ValueError("not a range: %r" % f)
        for f in fields[3:]:
            if f and not re.match("^%s$" % NUMBER, f):
                raise ValueError("not a number: %r" % f)
        items.append((label, fields))
    return items


def parse_output(out):
    lines = out.split("\n")
    if lines[-1] != "":
        raise ValueError("the output does not end with a newline")
    lines = lines[:-1]
    if not lines:
        raise ValueError("no output")
    first = lines[0]
    text, _, perf = first.partition("|")
    m = re.match(r"^PRINTER (OK|WARNING|CRITICAL|UNKNOWN) - (.+)$", text.rstrip(" "))
    if not m:
        raise ValueError("not a status line: %r" % first)
    for line in lines[1:]:
        if "|" in line:
            raise ValueError("a '|' in the long text: %r" % line)
    for line in lines:
        if any(ord(c) < 0x20 or ord(c) == 0x7f for c in line):
            raise ValueError("a control character: %r" % line)
    return m.group(1), m.group(2), parse_perfdata(perf.strip(" ")) if perf else [], lines[1:]


def plugin(args, expected_state, **env):
    """Runs the plugin; checks its grammar and that its status word is its exit status."""
    code, out, err = run(PLUGIN, args, **env)
    try:
        state, summary, perf, long_lines = parse_output(out)
    except (ValueError, IndexError) as e:
        check("the output of %s parses" % " ".join(args), False, "%s\n%s%s" % (e, out, err))
        return None, None, None, out
    check("%s: %s, exit %d" % (" ".join(args), expected_state, STATES[expected_state]),
          state == expected_state and code == STATES[state], (code, out, err))
    return summary, perf, long_lines, out


def wait_until_answering(target, community):
    for _ in range(100):
        code, out, _ = run(PLUGIN, ["-H", target], OXD_COMMUNITY=community)
        if code != 2:
            return True
        time.sleep(0.2)
    return False


def write_private(path, text, mode=0o600):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def main():
    work = tempfile.mkdtemp(prefix="oxd-plugin-test-")
    os.chmod(work, 0o755)
    processes = []
    # Without -t the check has 10 s: one held up past them (stopped, and let go only after them)
    # ends with the watchdog's line. Started first and let go last, so the agents' tests run
    # while it waits.
    default_silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    default_silent.bind(("127.0.0.1", 0))
    default_host = "127.0.0.1:%d" % default_silent.getsockname()[1]
    default_started = time.monotonic()
    default_check = subprocess.Popen(
        [PLUGIN, "-H", default_host],
        env=dict({k: v for k, v in os.environ.items() if not k.startswith("OXD_")},
                 OXD_COMMUNITY="supplies-ok"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    processes.append(default_check)
    stop_once_armed(default_check)
    try:
        auth, priv = "a-" + secrets.token_hex(8), "p-" + secrets.token_hex(8)
        shown_secrets.extend([auth, priv])
        sim_port, snmpd_port = free_port(), free_port()
        data = os.path.join(work, "data")
        shutil.copytree(RECORDINGS, data)
        # Derived from the recording of a printer in good order: one supply, without description.
        with open(os.path.join(RECORDINGS, "supplies-ok.snmprec")) as f:
            one = [line for line in f if not line.startswith("1.3.6.1.2.1.43.11.1.1.") or
                   line.split("|")[0].endswith(".1.1")]
        one = [("1.3.6.1.2.1.43.11.1.1.6.1.1|4|\n" if line.startswith(
            "1.3.6.1.2.1.43.11.1.1.6.1.1|") else line) for line in one]
        with open(os.path.join(data, "supplies-one.snmprec"), "w") as f:
            f.writelines(one)
        cache = os.path.join(work, "cache")
        os.mkdir(cache)
        # Each agent is bounded in time by timeout(1) as well as ended by its pid below.
        # Its SNMPv3 user without keys serves the recording a request's context names.
        simulator = ["timeout", "300", "snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache,
                     "--logging-method=null", "--agent-udpv4-endpoint=127.0.0.1:%d" % sim_port,
                     "--v3-user=simplain"]
        if os.geteuid() == 0:
            shutil.chown(cache, "nobody")
            simulator += ["--process-user=nobody", "--process-group=nogroup"]
        processes.append(subprocess.Popen(simulator, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with open(os.path.join(work, "snmpd.conf"), "w") as conf:
            conf.write('createUser oxduser SHA "%s" AES "%s"\nrouser oxduser priv\n' % (auth, priv))
        os.chmod(os.path.join(work, "snmpd.conf"), 0o600)
        snmpd = shutil.which("snmpd") or "/usr/sbin/snmpd"
        processes.append(subprocess.Popen(
            ["timeout", "300", snmpd, "-f", "-Lf", os.path.join(work, "snmpd.log"), "-C", "-c",
             os.path.join(work, "snmpd.conf"), "udp:127.0.0.1:%d" % snmpd_port],
            env=dict(os.environ, MIBS="", SNMP_PERSISTENT_DIR=os.path.join(work, "state"))))
        sim, snmpd_target = "127.0.0.1:%d" % sim_port, "127.0.0.1:%d" % snmpd_port
        check("snmpsimd answers", wait_until_answering(sim, "supplies-ok"))

        # Each recording's verdict: lines, exit status and performance data.
        summary, perf, lines, out = plugin(["-H", sim], "OK", OXD_COMMUNITY="supplies-ok")
        check("all well: the summary and every percentage with the default thresholds",
              summary == "%s: no problems, 2 supplies judged" % sim and lines == [] and perf == [
                  ("Black Toner", ["80%", "@0:20", "@0:5", "0", "100"]),
                  ("Drum", ["90%", "@0:20", "@0:5", "0", "100"]),
                  ("pages", ["77"])], out)
        check("a label with a space is quoted", "'Black Toner'=80%;@0:20;@0:5;0;100 " in out, out)

        summary, perf, lines, out = plugin(["-H", sim], "WARNING", OXD_COMMUNITY="supplies-low")
        check("a low supply warns; an unknown level and some-remaining have no say",
              summary == "%s: 1 warning: Black Toner Cartridge: 15%% left" % sim
              and lines == ["WARNING: Black Toner Cartridge: 15% left"]
              and [p[0] for p in perf] == ["Black Toner Cartridge", "Imaging Drum", "pages"]
              and perf[1][1][0] == "75%" and perf[2][1] == ["1200"], out)

        summary, perf, lines, out = plugin(["-H", sim], "CRITICAL", OXD_COMMUNITY="supplies-out")
        check("critical problems first, then warnings, each class in the printer's order",
              lines == ["CRITICAL: Toner Cartridge: 3% left", "CRITICAL: Waste Toner Box: full",
                        "WARNING: Cyan='x'/y\\x01: 15% left", "WARNING: printer error: lowPaper",
                        "WARNING: alert warning: Cyan toner low"]
              and summary == "%s: 2 critical, 3 warning: Toner Cartridge: 3%% left" % sim, out)
        check("labels: a shared description gets its index, '=' and quotes become '_', control "
              "characters \\xNN; a supply without a percentage has none",
              [p[0] for p in perf] == ["Toner Cartridge (1.1)", "Toner Cartridge (1.2)",
                                       "Cyan__x_|y\\x01", "pages"]
              and [p[1][0] for p in perf] == ["3%", "50%", "15%", "987654"], out)

        summary, perf, lines, out = plugin(["-H", sim], "CRITICAL", OXD_COMMUNITY="office-laser")
        check("error bits, a device status and alerts", lines == [
            "CRITICAL: printer error: noPaper", "CRITICAL: printer error: doorOpen",
            "CRITICAL: alert critical: Paper out in tray 1", "WARNING: device status: warning",
            "WARNING: alert warning: Cyan toner low"], out)
        check("a Latin-1 description in a label", perf is not None and
              "Black Toner Cartridge" == perf[0][0] and perf[-1] == ("pages", ["48213"]), out)

        summary, perf, lines, out = plugin(["-H", sim], "OK", OXD_COMMUNITY="basement")
        check("a printer without supplies judged by its status", perf == [("pages", ["7"])], out)
        summary, perf, lines, out = plugin(["-H", sim], "UNKNOWN", OXD_COMMUNITY="bare-agent")
        check("nothing to judge is UNKNOWN, a line with no performance data",
              summary is not None and "nothing to judge" in summary and summary.endswith(")")
              and perf == [] and "|" not in out, out)

        # The thresholds at their edges, on the 15% supply.
        for args, state in [(["-w", "15"], "WARNING"), (["-w", "14"], "OK"),
                            (["-w", "20", "-c", "15"], "CRITICAL"), (["-c", "14"], "WARNING"),
                            (["--warning=10", "--critical=0"], "OK"), (["-w", "100", "-c", "100"], "CRITICAL")]:
            summary, perf, lines, out = plugin(["-H", sim] + args, state, OXD_COMMUNITY="supplies-low")
            if perf:
                w = args[args.index("-w") + 1] if "-w" in args else (
                    "10" if "--warning=10" in args else "20")
                c = args[args.index("-c") + 1] if "-c" in args else (
                    "0" if "--critical=0" in args else "5")
                check("the thresholds in the ranges: %s" % " ".join(args),
                      perf[0][1][1:3] == ["@0:" + w, "@0:" + c], out)

        summary, perf, lines, out = plugin(["-H", sim, "-w", "80", "-c", "15"], "CRITICAL",
                                           OXD_COMMUNITY="supplies-low")
        check("one of each class in the summary", summary == "%s: 1 critical, 1 warning: Black "
              "Toner Cartridge: 15%% left" % sim, out)

        # Errors of the target are CRITICAL with the reason.
        dead = "127.0.0.1:%d" % free_port()
        start = time.time()
        summary, _, _, out = plugin(["-H", dead, "-t", "2"], "CRITICAL", OXD_COMMUNITY="supplies-ok")
        check("a target on a closed port ends within -t", time.time() - start < 2.5, time.time() - start)
        check("a closed port is CRITICAL with its reason, in one line",
              out == "PRINTER CRITICAL - %s: no response: the port is closed\n" % dead, out)
        summary, _, _, out = plugin(["-H", sim, "-t", "2"], "CRITICAL", OXD_COMMUNITY="no-such-recording")
        check("a wrong community is CRITICAL", summary is not None and summary.startswith(sim), out)
        summary, _, _, out = plugin(["-H", snmpd_target, "--usm", "--user", "oxduser"], "CRITICAL",
                                    OXD_AUTH_PASSWORD="wrong-" + auth, OXD_PRIV_PASSWORD=priv)
        check("a failed authentication is CRITICAL and says so",
              out == "PRINTER CRITICAL - %s: authentication failed\n" % snmpd_target, out)
        code, out, _ = run(PLUGIN, ["-H", snmpd_target, "--usm", "--user", "oxduser"],
                           OXD_AUTH_PASSWORD=auth, OXD_PRIV_PASSWORD=priv)
        check("USM with the right passwords reads the agent", code != 2 and parse_output(out), out)

        # Bad usage is UNKNOWN with its reason, and nothing on stderr (getopt's own messages
        # stay off); --help and --version succeed.
        for args, reason in [
                ([], "-H HOST is needed"), (["-H"], "-H needs a value"),
                (["-H", sim, "-w"], "-w needs a value"),
                (["-H", sim, "--warning"], "--warning needs a value"),
                (["-H", sim, "-w", "5", "-c", "10"], "got warning 5, critical 10"),
                (["-H", sim, "-c", "30"], "got warning 20, critical 30"),
                (["-H", sim, "-w", "101"], "-w takes a whole percentage from 0 to 100"),
                (["-H", sim, "-c", "-1"], "-c takes a whole percentage from 0 to 100"),
                (["-H", sim, "-w", "1.5"], "-w takes a whole percentage"),
                (["-H", sim, "-t", "0"], "-t takes a number of seconds from 0.1 to 3600"),
                (["-H", sim, "-t", "0.09"], "-t takes a number of seconds"),
                (["-H", sim, "-t", "3600.1"], "-t takes a number of seconds"),
                (["-H", sim, "--timeout", "x"], "-t takes a number of seconds"),
                (["-H", sim, "-t", ""], "-t takes a number of seconds"),
                (["-H", sim, "--bogus"], "unknown option --bogus"),
                (["-H", sim, "-x"], "unknown option -x"),
                (["-H", sim, "extra"], "unexpected argument extra"),
                (["-H", "a b"], "not a host: a b"),
                (["-H", sim, "--usm", "--level", "none"], "unknown --level none"),
                (["-H", sim, "--usm", "--auth", "SHA-1024"], "unknown --auth SHA-1024"),
                (["-H", sim, "--usm", "--priv", "AES-512"], "unknown --priv AES-512"),
                (["-H", sim, "--user", "u"], "go with --usm"),
                (["-H", sim, "--context", "c"], "go with --usm"),
                (["-H", sim, "--level", "authPriv"], "go with --usm"),
                (["-H", sim, "--auth", "SHA"], "go with --usm"),
                (["-H", sim, "--priv", "AES"], "go with --usm"),
                (["-H", sim, "--usm", "--v2c"], "--v2c and --usm exclude each other"),
                (["-H", sim, "--profile", "p"], "--profiles FILE and --profile NAME go together"),
                (["-H", sim, "--profiles", "f"], "--profiles FILE and --profile NAME go together"),
                (["-H", sim, "--profiles", "f", "--profile", "p", "--v2c"],
                 "a profile holds the credentials"),
                (["-H", sim, "--profiles", "f", "--profile", "p", "--context", "c"],
                 "a profile holds the credentials"),
                (["-H", sim, "--profiles", "f", "--profile", "p", "--usm"],
                 "a profile holds the credentials"),
                (["-H", sim, "--profiles", "f", "--profile", "p", "--user", "u"],
                 "a profile holds the credentials")]:
            summary, _, _, out = plugin(args, "UNKNOWN", OXD_COMMUNITY="supplies-ok")
            _, out, err = run(PLUGIN, args, OXD_COMMUNITY="supplies-ok")
            check("%s: the short usage follows" % " ".join(args), out.endswith(
                "\n       (check_oxd_printer --help for more)\n") and "usage: check_oxd_printer -H" in out,
                out)
            # Told whole where the option's name ends it, or where no host precedes it.
            if reason.startswith("unknown option") or args in ([], ["-H"]):
                check("%s: says no more than %r" % (" ".join(args), reason), summary == reason,
                      summary)
            check("%s: says %r" % (" ".join(args), reason),
                  summary is not None and reason in summary and err == "", (out, err))
        plugin(["-H", sim], "UNKNOWN")  # no community at all
        for timeout in ("0.1", "3600"):
            code, out, _ = run(PLUGIN, ["-H", sim, "--hostname=" + sim, "--timeout=" + timeout],
                               OXD_COMMUNITY="supplies-ok")
            check("-t takes %s, --hostname and --timeout their values" % timeout,
                  code in (0, 2) and parse_output(out)[0] in ("OK", "CRITICAL"), out)
        code, out, _ = run(PLUGIN, ["--help"])
        check("--help prints the usage and succeeds", code == 0 and "usage: check_oxd_printer -H" in out and
              "\n       check_oxd_printer -h | -V\n" in out, out)
        check("--help names every option, each default and the exit statuses", all(
            word in out for word in [
                "alerts over\nSNMP and judges them.", "-H, --hostname", "-w, --warning",
                "-c, --critical", "-t, --timeout", "--v2c",
                "--usm", "--user", "--level", "--auth", "--priv", "--context", "--profiles",
                "--profile NAME", "(its context included) in place of the environment's",
                "-h, --help", "-V, --version", "(default 20)", "(default 5)",
                "(default 10)", "(default printer-admin)", "(default authPriv)", "(default SHA)",
                "(default AES)", "0 <= critical <= warning <= 100", "0.1 to 3600",
                "OXD_COMMUNITY", "OXD_AUTH_PASSWORD", "OXD_PRIV_PASSWORD", "OXD_DEFAULT_COMMUNITY",
                "OXD_DEFAULT_AUTH_PASSWORD", "OXD_DEFAULT_PRIV_PASSWORD", "noPaper",
                "outputFull", "others WARNING", "device status down is CRITICAL",
                "Exit status: 0 OK, 1 WARNING, 2 CRITICAL", "3 UNKNOWN (bad usage, unusable "
                "credentials,\nnothing to judge)."]), out)
        # Every option of the synopsis is explained, on a line that begins with an option.
        synopsis, last_line, explained = out.partition("check_oxd_printer -h | -V\n")
        explaining = {o for line in explained.splitlines() if line.startswith("  -")
                      for o in re.findall(r"--[\w.-]+", line)}
        check("each option of the synopsis has its explanation",
              set(re.findall(r"--[\w.-]+", synopsis)) <= explaining,
              set(re.findall(r"--[\w.-]+", synopsis)) - explaining)
        # ... and every option explained is in the synopsis, by its short or its long name.
        named = set(re.findall(r"(?<![\w-])--?[\w.-]+", synopsis + last_line))
        heads = [line[2:].split("  ")[0] for line in explained.splitlines()
                 if line.startswith("  -")]
        unnamed = [h for h in heads if not set(re.findall(r"--?[\w.-]+", h)) & named]
        check("each option explained is in the synopsis", heads and not unnamed, unnamed)
        for flag in ("-V", "--version"):
            code, out, _ = run(PLUGIN, [flag])
            check("%s prints the version and succeeds" % flag,
                  code == 0 and out.startswith("check_oxd_printer ") and "net-snmp" in out, out)

        # USM with every item named; a stop signal while the check waits.
        code, out, _ = run(PLUGIN, ["-H", snmpd_target, "--usm", "--user", "oxduser", "--level",
                                    "authPriv", "--auth", "SHA", "--priv", "AES"],
                           OXD_AUTH_PASSWORD=auth, OXD_PRIV_PASSWORD=priv)
        check("USM with its level and protocols named reads the agent",
              code != 2 and parse_output(out), out)
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # takes requests, answers none
        silent.bind(("127.0.0.1", 0))
        quiet = "127.0.0.1:%d" % silent.getsockname()[1]
        for sig, word in ((signal.SIGINT, "interrupted"), (signal.SIGTERM, "terminated")):
            env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
            env["OXD_COMMUNITY"] = "supplies-ok"
            p = subprocess.Popen([PLUGIN, "-H", quiet, "-t", "20"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            wait_until_catching(p)
            time.sleep(0.2)  # into the engine's wait
            p.send_signal(sig)
            try:
                out, err = p.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                out, err = p.communicate()
            check("%s while waiting: UNKNOWN, %s" % (sig.name, word),
                  p.returncode == 3 and out.decode() == "PRINTER UNKNOWN - %s: %s\n" % (quiet, word),
                  (p.returncode, out, err))
        silent.close()

        # The watchdog behind the engine's deadline: a check held up past -t (here stopped, and
        # let go after it) ends at once with its status line.
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 0))
        quiet = "127.0.0.1:%d" % silent.getsockname()[1]
        env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
        env["OXD_COMMUNITY"] = "supplies-ok"
        p = subprocess.Popen([PLUGIN, "-H", quiet, "-t", "1.5"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        stop_once_armed(p)
        time.sleep(2.0)
        p.send_signal(signal.SIGCONT)
        try:
            out, err = p.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        check("held up past -t: CRITICAL from the watchdog, said once",
              p.returncode == 2 and out.decode() ==
              "PRINTER CRITICAL - %s: no result within 1.5 s\n" % quiet, (p.returncode, out, err))
        silent.close()

        # A status line that cannot be written is no answer.
        with open("/dev/full", "w") as full:
            done = subprocess.run([PLUGIN, "-H", sim], env=dict(env, OXD_COMMUNITY="supplies-ok"),
                                  stdout=full, stderr=subprocess.PIPE, timeout=30)
        check("output to a full device: UNKNOWN, and stderr says why",
              done.returncode == 3 and done.stderr.decode() ==
              "check_oxd_printer: cannot write the output: No space left on device\n", done)

        # --context chooses what an SNMPv3 agent serves: each recording as its community gives it.
        for recording, state in (("supplies-ok", "OK"), ("supplies-low", "WARNING")):
            by_community = plugin(["-H", sim], state, OXD_COMMUNITY=recording)
            by_context = plugin(["-H", sim, "--usm", "--user", "simplain", "--level",
                                 "noAuthNoPriv", "--context", recording], state)
            check("SNMPv3 --context %s reads as its community does" % recording,
                  by_context[:3] == by_community[:3], (by_community, by_context))

        # A printer of one supply that has no description: named by its index.
        summary, perf, lines, out = plugin(["-H", sim], "OK", OXD_COMMUNITY="supplies-one")
        check("one supply judged, its label its index", summary == "%s: no problems, 1 supply "
              "judged" % sim and perf == [("supply 1.1", ["80%", "@0:20", "@0:5", "0", "100"]),
                                          ("pages", ["77"])], out)

        # Profiles: the credentials from a file only its owner may read.
        profiles = os.path.join(work, "profiles")
        write_private(profiles, "[low]\ncommunity = supplies-low\n[ok]\nversion = 1\n"
                      "community = supplies-ok\n[v3]\nversion = 3\nuser = oxduser\n"
                      "auth_password = %s\npriv_password = %s\n[v3-low]\nversion = 3\n"
                      "user = simplain\nlevel = noAuthNoPriv\ncontext = supplies-low\n" % (auth, priv))
        plugin(["-H", sim, "--profiles", profiles, "--profile", "low"], "WARNING", OXD_COMMUNITY="supplies-ok")
        plugin(["-H", sim, "--profiles", profiles, "--profile", "v3-low"], "WARNING",
               OXD_COMMUNITY="supplies-ok")  # the profile's context names the recording
        plugin(["-H", sim, "--profiles", profiles, "--profile", "ok"], "OK", OXD_COMMUNITY="supplies-low")
        code, out, _ = run(PLUGIN, ["-H", snmpd_target, "--profiles", profiles, "--profile", "v3"])
        check("a USM profile reads the agent", code != 2 and parse_output(out), out)
        summary, _, _, out = plugin(["-H", sim, "--profiles", profiles, "--profile", "nope"], "UNKNOWN")
        check("an unknown profile says so, and where it looked",
              summary is not None and summary.endswith("no profile nope in " + profiles), out)
        for mode in (0o640, 0o604, 0o644):
            os.chmod(profiles, mode)
            summary, _, _, out = plugin(["-H", sim, "--profiles", profiles, "--profile", "low"], "UNKNOWN")
            check("a profiles file of mode %o is refused" % mode,
                  summary is not None and "group or others" in summary, out)
        os.chmod(profiles, 0o600)
        summary, _, _, out = plugin(["-H", sim, "--profiles", work, "--profile", "low"], "UNKNOWN")
        check("a profiles file that is a folder is refused",
              summary is not None and "not a regular file" in summary, out)

        if MODULE is not None:
            targets = os.path.join(work, "targets")
            with open(targets, "w") as f:
                f.write("%s profile=low\n%s   profile=ok  # the desk printer\n%s\n" % (sim, sim, sim))
            code, out, err = run(MODULE, ["--json", "--profiles", profiles, "--targets", targets],
                                 OXD_COMMUNITY="supplies-out")
            lines = [json.loads(l) for l in out.splitlines()]
            check("a fleet whose targets name their profiles, one with the environment's",
                  code == 0 and [l["device"]["name"] for l in lines] ==
                  ["office-laser-4", "desk-laser-1", "colour-laser-1"], (code, out, err))
            check("the module's judgement", [l.get("severity") for l in lines] ==
                  ["warning", "ok", "critical"] and lines[1]["problems"] == [] and
                  lines[0]["problems"] == [{"severity": "warning",
                                            "text": "Black Toner Cartridge: 15% left"}] and
                  [s["severity"] for s in lines[0]["supplies"]] == ["warning", "ok", "ok", "unknown"],
                  out)
            code, out, err = run(MODULE, ["--json", "--profiles", profiles, "--profile", "ok", sim],
                                 OXD_COMMUNITY="supplies-out")
            check("--profile for the targets that name none", code == 0 and
                  json.loads(out)["device"]["name"] == "desk-laser-1", (out, err))
            os.chmod(profiles, 0o644)
            code, out, err = run(MODULE, ["--json", "--profiles", profiles, "--targets", targets],
                                 OXD_COMMUNITY="supplies-out")
            check("the module refuses a readable profiles file", code == 1 and out == "" and
                  "group or others" in err, (code, out, err))
            os.chmod(profiles, 0o600)

        time.sleep(max(0.0, default_started + 10.8 - time.monotonic()))
        default_check.send_signal(signal.SIGCONT)
        out, err = default_check.communicate(timeout=30)
        check("without -t the check has 10 s: the watchdog's line once held up past them",
              default_check.returncode == 2 and out.decode() ==
              "PRINTER CRITICAL - %s: no result within 10 s\n" % default_host,
              (default_check.returncode, out, err))
        default_silent.close()
    finally:
        for p in processes:
            p.terminate()
        for p in processes:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    print("check_oxd_printer against agents: %d failed" % len(failures))
    return 1 if failures else 0


sys.exit(main())
