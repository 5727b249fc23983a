#!/usr/bin/env python3
"""Plants one-line faults in the printer module's sources and runs the module's own tests against
each: the share of faults they kill says how much of the module's behaviour they pin down.

Faults: a flipped comparison (< <= > >= == !=), an integer constant off by one, a deleted
statement, a string literal swapped for another of the same file (or emptied), a swapped && and ||,
true and false, a dropped `!`. Candidates are listed in source order and sampled with a fixed seed,
so that two runs over the same sources plant the same faults. A fault that does not compile is not
counted. Each fault is planted in a copy of the tree (never in the tree given), built, and run
against the module's unit test programs (oxd_module_tests, the judgement's, the profiles', the
exposition's and the HTTP server's), then, while it survives, the hostile-responder test, and the
plugin's, the exporter's, the fleet's, the running-out-of-memory, the failing-system-call and the
snmpd and snmpsimd tests for the files they exercise (with --agents, the last for every file); the
file is restored after each fault.

Not part of CI. Give it a clean checkout (`git worktree add`, or `git archive HEAD`) as --source:
it copies whatever that tree holds, other work in progress included. A run over the first four files
below, 200 faults a file, takes about five minutes with --jobs 12.

With --sanitize, a fault that survives is built again with AddressSanitizer and
UndefinedBehaviorSanitizer (clang, as the suite's sanitizer run builds it) and the unit tests and the
hostile-responder test run against that build: a read one byte past a buffer changes nothing a
plain build shows, but the suite's sanitizer run fails on it. With --valgrind, a fault that still
survives meets what the suite runs under valgrind memcheck: the unit tests (as
tests/run_valgrind.sh runs them) and the hostile-responder test with --valgrind, which a block left
unfreed, a session never closed, fails.

A fault killed by a test leaves that test's output in its copy's folder of --work
(`jN/killed-FILE-LINE.log`), so that a kill by a test that failed for another reason (a time
window under a heavy load) can be told from one the test found.

Usage: mutate.py [--source DIR] [--work DIR] [--files F...] [--per-file N] [--seed S]
                 [--jobs J] [--agents] [--sanitize] [--valgrind] [--list] [--survivors LOG]
(--survivors LOG tries again only the faults an earlier run's output LOG says survived: with the
same sources, seed and sample, after tests were added; the figures it ends with count only them.)

Last run (seed 1, 200 faults a file, oxd_module_tests and the hostile-responder test), faults
killed of those that compiled; before the module's table-driven tests were written, a sample of 80
a file killed 57 % in output.cpp, 50 % in printer_mib.cpp, 19 % in credentials.cpp and 45 % in
report.cpp:
  module/output.cpp          183 of 199 (92.0 %; seed 17, 60 faults, every test, 50 of 60,
                             83.3 %, the ten left equivalent: seven UTF-8 bounds that another
                             check keeps, a buffer, an initial value, a lambda's last return;
                             seed 19, 40 faults, 36 of 40, 90.0 %, the four left a fast path,
                             a bound another check keeps and a buffer's size two ways; seed 20,
                             40 faults, 37 of 40, 92.5 %, of the same kinds; seed 23, 25 faults, 20
                             of 25, 80.0 %, a fast path, a UTF-8 bound another check keeps and a
                             value after a switch that returns in every case; seed 25, 25 faults,
                             24 of 25; seed 28, 20 faults, 19 of 20)
  module/printer_mib.cpp     194 of 198 (98.0 %; seed 19, 40 faults, 39 of 40, 97.5 %; seed 20,
                             30 faults, 27 of 29, 93.1 %; seed 23, 25 faults, 23 of 24; seed 29,
                             15 faults, 14 of 14)
  module/credentials.cpp     193 of 200 (96.5 %; one more killed since, a trailing --timeout;
                             seed 17, 60 faults, every test, 58 of 59, 98.3 %, its one left
                             killed since, tried by hand, by the USM setting's allocations
                             failing with both passwords the caller's; seed 19, 40 faults, 40
                             of 40, 39 before the usage's synopsis checked against its lines;
                             seed 20, 30 faults, 30 of 30; seed 23, 25 faults, 24 of 25; seed
                             26, 25 faults, 23 of 24; seed 28, 20 faults, 20 of 20)
  module/report.cpp           59 of  65 (90.8 %; seed 17, 60 faults, every test, 51 of 57,
                             89.5 %, the six left reserve() sizes and initial values; seed 19,
                             40 faults, 33 of 39, 84.6 %, of the same kinds and set_error_text(0);
                             seed 20, 40 faults, 31 of 37, 83.8 %, reserve() sizes, initial
                             values and a guard of an empty text that constructs the same; seed 23,
                             30 faults, 24 of 28, 85.7 %; seed 25, 25 faults, 19 of 23, 82.6 %,
                             reserve() sizes, initial values and a guard of an empty text; seed
                             26, 25 faults, 23 of 25; seed 27, 15 faults, 11 of 15, 73.3 %, of
                             the same kinds)
  module/v2c_message.cpp     105 of 115 (91.3 %, another sample of 120, --sanitize; 100 of
                             115 before the tests of each length's width at its edges; 87.9 %
                             and 73.3 % in the first sample, with and without the tests of its
                             edges; seed 19, 40 faults, 35 of 40, 87.5 %, the five left a
                             length no datagram reaches, a words buffer larger, a clear of a
                             request that a refusal leaves unread (a written one is overwritten
                             whole), zero bytes skipped to the last, and request PDUs refused
                             in parsing that the engine drops; seed 20, 40 faults, 35 of 39,
                             89.7 %, initial values and the words buffer's slack; seed 23, 30
                             faults, 25 of 28, 89.3 %; seed 25, 25 faults, 21 of 24, 87.5 %, a
                             length no datagram reaches, a fast path and a read one byte past a
                             value within the datagram; seed 26, 25 faults, 23 of 25; seed 27,
                             15 faults, 13 of 15, an initial value and an unknown tag's range)
What survives is mostly equivalent to the code it replaces: a lead byte's range widened where the
code point's own range check still refuses it, a reserve() size, a buffer one byte larger, the
value after a switch that returns in every case, a percentage's number when no percentage is shown,
an unreachable error path (a session key net-snmp fails to derive, a view the typed setting always
has); and set_error_text(0), which its contract leaves out. In v2c_message.cpp, nine of the
fourteen left in the first sample are equivalent (a variable's first value, a buffer's slack, a
length no request reaches) and five read a byte past a value or a datagram, which the suite's
AddressSanitizer run reports (tried with two of them) but a plain build cannot see; in the second,
none of the ten left is one that the sanitizers see (a count of significant bytes no caller read,
since removed, the words' slack, an initial value, a length of 16 MiB, a clear before a failure).

The other files, seed 1, 100 faults a file, every test that reaches them (as above, with the
front ends', the fleet's, the running-out-of-memory and the agents' tests):
  module/judgement.cpp        94 of 100 (94.0 %; seed 19, 60 faults, 58 of 60, 96.7 %; seed 20,
                             30 faults, 29 of 30, 96.7 %; seed 23, 25 faults, 24 of 25; seed 29,
                             15 faults, 15 of 15, 14 before a supply whose type is no number)
  module/profiles.cpp         90 of 100 (90.0 %; its allocation-failure tests found two faults;
                             seed 19, 60 faults, 55 of 58, 94.8 %, 53 before a name's
                             character ranges to their ends and a timeout of a second or less;
                             seed 20, 40 faults, 37 of 39, 94.9 %, 34 before a lone quote, the
                             whole text of a file that is not a regular one and the allocation
                             sweep with no room to spare; seed 23, 25 faults, 24 of 25, 96.0 %;
                             seed 26, 25 faults, 23 of 25, 92.0 %; seed 29, 15 faults, 14 of 15)
  module/exposition.cpp       83 of  98 (84.7 %; no unit test before, 0 %; in a second sample,
                             seed 7, 87 of 98, 88.8 %, 84 before the HELP legends' test; in a
                             third, seed 12, 90 of 99, 90.9 %, 88 before the printer status
                             apart from the device's and the refusals' legend; seed 19, 40
                             faults, 37 of 39, 94.9 %, 36 before a supply ratio's edges, the two
                             left an error bit that names nothing and an initial value; seed 20,
                             40 faults, 37 of 39, 94.9 %, a fast path and a reserve() size; seed 23,
                             25 faults, 23 of 25, 92.0 %; seed 26, 25 faults, 23 of 24; seed 29,
                             15 faults, 13 of 15, a reserve() size and a HELP text's wording)
  module/plugin_main.cpp      85 of  97 (87.6 %; 50.5 % before the plugin's usage and help cases,
                             77.3 % before its watchdog, output-failure, --context and
                             running-out-of-memory cases, 86.6 % before its default -t; in a
                             second sample, seed 7, 83 of 99, 83.8 %, 78 before -t 3600, the
                             help's device defaults, a profile's context and the USM items
                             without --usm; in a third, seed 12, 85 of 100, 85.0 %, 84 before
                             a profile refusing --usm alone; in a fourth, seed 14, 87 of 97,
                             89.7 %, 83 before a closed port's and a failed authentication's
                             whole lines and more of the help, one of the ten left in a
                             statement removed since, which filled a list nothing read; in a
                             fifth, seed 15, 85 of 99, 85.9 %, 84 before the help's second
                             usage line, four of the 14 left in the fallback texts for a failure
                             the engine always names; in a sixth, seed 19, 60 faults, 52 of 59,
                             88.1 %, 51 before every option of the synopsis explained; seed
                             20, 40 faults, 34 of 40, 85.0 %, three of the six left in the
                             watchdog's line cut for a host name no run can give; seed 23, 30
                             faults, 23 of 30, 76.7 %, of the kinds below; seed 24, 20 faults, 19 of
                             20; seed 25, 25 faults, 19 of 25, 76.0 %, the same kinds; seed 27, 30
                             faults, 27 of 30, 90.0 %; seed 28, 30 faults, 24 of 28, 85.7 %, the
                             same kinds; seed 29, 20 faults, 19 of 20, 18 before every option
                             explained named in the synopsis)
  module/exporter_main.cpp    85 of 100 (85.0 %, seed 5, its survivors planted again after
                             -h, options given last, the port's and the target's bounds, [IPv6]
                             without a port and a scrape timeout above twice the margin; 78 of
                             100 before them; 79.8 % and 81.8 % in two earlier samples, 47.0 %
                             before the exporter's command-line cases; seed 13, 80 of 100,
                             80.0 %, 74 before --v2c, each option's missing value, a target
                             without a port with allowed networks and the descriptor limit;
                             seed 14, 89 of 99, 89.9 %, 82 before the read timeout of 10 s, a
                             profile's timing, the histogram before any probe, the page's form,
                             a one-character bracketed address and the help's credentials; 91
                             of 99, 91.9 %, with each allocation of the start failing and its
                             exit statuses; seed 15, 89 of 99, 89.9 %, 84 before a listening
                             address without a colon, the read timeout within 10.9 s, the
                             help's lines whole and the usage after bad usage, and 90 with the
                             listening loop that ends by itself, in the code that now follows;
                             seed 19, 60 faults, 51 of 60, 85.0 %, 50 before --help given with
                             thresholds out of order; seed 20, 40 faults, 37 of 40, 92.5 %, 36
                             before the help's line of whose credentials the shared options
                             give; seed 23, 25 faults, 21 of 24, 87.5 %; seed 24, 20 faults, 17 of
                             20, 85.0 %; seed 25, 25 faults, 23 of 25, 92.0 %; seed 26, 25
                             faults, 23 of 25; seed 28, 30 faults, 25 of 30, 83.3 %, 23 before
                             two profiles both known and a refusal's content type; seed 29, 25
                             faults, 21 of 25, 84.0 %, help wording, an errno cleared, a flush
                             of unbuffered stderr and a stop the engine's end makes as well)
  module/http_server.cpp      65 of  94 (69.1 %, seed 5, its survivors planted again; 64 of 97
                             before the bounds on a request's time and size, which rewrote three;
                             60.4 % in an earlier sample, 46.8 % before the cases of addresses,
                             spinning, expiring apart and the warm pool, 58.3 % before the
                             failing-system-call test; after the head of a request was
                             gathered in the epoll set, seed 8, --sanitize, 62 of 97, then 64
                             of the 95 left in code not rewritten since, 67.4 %, with the
                             cases of peers that leave with a head half sent; seed 14, after
                             a refused head was made to end its connection, 62 of 96, 64.6 %,
                             56 in its first run, with a next head over the first one's bytes,
                             the start's allocations failing, its threads that cannot be made,
                             an idle wait that times out and a head begun and ended apart;
                             seed 18, 60 faults, 36 of 59, 61.0 %, the left of the kinds below;
                             seed 19, after a request's allocations failing in turn, a request
                             whose read timeout passed in the queue and a request's bound over
                             its head and body, 38 of 57, 66.7 %, and 40, 70.2 %, with a job the
                             queue cannot take and a body's last byte alone; seed 20, 60
                             faults, 31 of 59, 52.5 %, 33, 55.9 %, with a start that must not
                             go on without its epoll set, its wake-up or the thread that waits
                             for connections; seed 21, 40 faults, 25 of 39, 64.1 %; seed 22,
                             40 faults, 31 of 39, 79.5 %; seed 24, 20 faults, 14 of 18, 77.8 %,
                             15 with a next request timed from its first bytes; seed 25, 40 faults,
                             28 of 38, 73.7 %; seed 26, 40 faults, 27 of 38, 71.1 %, what is
                             left EINTR loops' bounds, timer rounding, a fail() of 0 where -1 reads
                             the same and descriptors of 0 no start reaches; seed 27, 30 faults,
                             19 of 28, 67.9 %, the same kinds and the EINTR loop of a body's
                             read, where the failing-call test plants nothing: its requests have
                             no body; seed 28, 40 faults, 30 of 40, 75.0 %; seed 29, 40 faults,
                             --valgrind, 26 of 36, 72.2 %, one by valgrind alone)
  module/main.cpp             67 of  76 (88.2 %; 58.0 % before the program's own cases, 68.4 %
                             before the running-out-of-memory test; 60 of 70, 85.7 %, over all
                             of its 72 candidates, 70 of which compiled; seed 12, over all 66
                             candidates of the program as it is, 58 of 64, 90.6 %, 56 before
                             the output errors' texts on a full device; seed 19, 40 faults,
                             34 of 38, 89.5 %, the four left of the kinds below; seed 20, 40
                             faults, 34 of 38, 89.5 %, the same kinds; seed 23, 30 faults, 26 of 30,
                             86.7 %; seed 25, 25 faults, 23 of 25, 92.0 %; seed 27, 15 faults,
                             12 of 14, 85.7 %; seed 28, 20 faults, 19 of 20)
  module/poller.cpp           57 of  97 (58.8 %, seed 19, with the engine's own tests and the
                             failing-call test's wait that must not spin; seed 20, 50 faults,
                             30 of 50, 60.0 %, 28 before a link-local zone of nine digits and
                             the last scalar refused when asked alone; seed 21, 60 faults, 40
                             of 58, 69.0 %, 39 before rows whose indexes differ only in their
                             first part; seed 22, 60 faults, 40 of 59, 67.8 %, 39 before the
                             first scalar refused when asked alone; seed 23, 50 faults, 30 of
                             49, 61.2 %, 29 before a name with two IPv4 addresses; seed
                             24, 50 faults, 27 of 48, 56.3 %, 26 before a MIBS variable in
                             the environment, none more with --sanitize; seed 25, 50 faults,
                             32 of 49, 65.3 %; seed 26, 40 faults, 23 of 36, 63.9 %; seed
                             27, 30 faults, 15 of 29, 51.7 %; seed 28, 50 faults, 38 of 50,
                             76.0 %, 36 before a system without IPv6 and a start with standard
                             input closed; seed 29, 50 faults, 34 of 49, 69.4 %, 33 before a
                             target past the plan's profiles, one more, a read past the
                             targets' end, with --sanitize (the standard library's assertions);
                             seed 30, 50 faults, 35 of 49, 71.4 %, 34 before the descriptor 0
                             closed at the end; seed 31, 50 faults, 33 of 48, 68.8 %, 30 before
                             the largest TimeTicks over SNMPv3, a zone read in decimal and a
                             single retry; seed 32, 50 faults, 27 of 48, 56.3 %, 25 before a
                             reply under the request's id that breaks after its first variable,
                             one more, a session never closed, with --valgrind; seed 33, 40
                             faults, --valgrind, 28 of 40, 70.0 %, one of them, the resolver
                             never destroyed, by valgrind alone;
                             seed 19, 55 of 97, 56.7 %,
                             its survivors planted again after the request budget, SNMPv3
                             reports of an unsupported level, of a
                             decryption error and of no usmStats counter, the fleet test run
                             with its failing calls and the front ends' tests run against the
                             engine, and one more, by hand, with late port unreachables; 49 of
                             97 before them;
                             64 of  99, 64.6 %, seed 16, its survivors planted again after the
                             C allocations and net-snmp's requests failing in turn, a write
                             that could not be made told as not sent, and forged replies over
                             IPv6; 62 of 99 before them; seed 18, 59 of 99, 59.6 %, 55 before
                             a request at the datagram's bound, scalars asked one at a time
                             with one refused and an empty zone, and one more, by hand, with
                             three notInTimeWindows reports; 59 of 97, 60.8 %, seed 11, after a
                             deadline during a write, a walk too big at one repetition and the
                             memory test's count of blocks left behind; 55 of 97 before them;
                             54 of 98, 55.1 %, in the sample before, seed 6, --sanitize, after
                             a reply over another link, the texts of a cut table and of an
                             agent's error, the duration of a target that never began, 50 of 98
                             before them; 61.9 % in the sample
                             before, after --survivors, 55 of 97 before two cut tables, a walk in
                             circles, a report and an echo over SNMPv2c and a name that does not
                             resolve; 55.6 % and 50.0 % in earlier samples, before the running-
                             out-of-memory test, 38.4 % before SNMPv3 and IPv6)
Most of what survives there is equivalent or out of a test's reach. In main.cpp all nine left change
nothing a run shows (the descriptor limit's condition, a reserve, a clear of an empty text, the
output error's errno kept where the engine already reports the same failure, net-snmp's application
name; over all its candidates, the same kinds and net-snmp's shutdown). In exposition.cpp the 15
left are a fast path for plain labels whose slow path gives the same text, buffer sizes, a loop over
values no enumeration names, an initial value always overwritten and the wording of HELP texts (in
the second sample, 11 left of the same kinds: the legends of coded values are now tested). In
plugin_main.cpp all 12 left (16 of the same kinds in the second sample, with the long options' codes
and the option table's terminator, one target's position and parallelism) change nothing a run can
show: wording, opterr (the option string's leading ':' already keeps getopt quiet), an empty
sigaction mask, net-snmp's shutdown, the watchdog's timer stopped just before the process exits, a
margin that differs only for -t between 5 and 6, a reason the engine always gives, and the
watchdog's line cut for a host name past 500 bytes, three ways (unreachable: c-ares refuses a name
past 253 bytes at once, and the profiles file is opened without blocking and must be a regular file,
so nothing holds such a check up). In exporter_main.cpp the left are help wording, buffer sizes and
initial values, an IPv4-mapped address read one byte long (AddressSanitizer's to see), a bracketed
host of two characters and an empty port that other checks refuse first, the cap of 300 s on a
scrape timeout (seen only by a probe that long), the write timeout, an errno of 1 in the listening
error, a report's out-of-memory text that no exposition shows, stops of the engine that its
destructor or end_probes() makes as well, the engine's socket buffers sized by --max-concurrent
(their floor holds 1,024 targets' replies), the grace for an engine that answers past its deadline,
and the stop's wait for answers bounded at 4,999 ms in place of 5,000. In http_server.cpp the 34 (17
in seed 19) left are buffer and event-batch sizes, initial values, descriptor 0 taken for none, the
poll's timeout and the EINTR loops' bounds (a result of 0 with errno EINTR left over), a send or
read of 0 bytes that a socket never returns, timer rounding below a millisecond, the answer buffer's
capacity bound, the map entries of connections closed or refused (memory only), a parked connection
whose job cannot be made for want of memory, and a search for a head's end that looks one byte
further or a byte less far back (its only cost a thread handed a head not yet whole, or a search
begun again). In poller.cpp the 35 left (39 in seed 18, 40 in seed 19, 44 in seed 11) change nothing
a run can show: buffer and socket-buffer sizes, tags, initial values always overwritten (a Counter64
that net-snmp always gives), the values returned to net-snmp's callbacks and run_once()'s own (which
no caller reads), the row lookup's fast path, guards their callers already keep (a finished target,
a shorter name, a reply for a target that has ended: the exporter test's late replies come to no
ended target with it removed), c-ares giving only the two families asked for, timer rounding below a
millisecond, a receive or send buffer option that fails (the kernel's default serves), the columns
of a cut table walked on, net-snmp failing to allocate within its own calls, and "no such profile"
and "no resolver", which the front ends and c-ares never let happen, and the empty SNMPv3 user made
where net-snmp has none, which net-snmp always has.
The agents that misbehave (hostile replies over both versions: OIDs in no column, reports without an
engine ID) and the failing system calls killed what a test could see.
"""
import argparse
import concurrent.futures
import filecmp
import os
import random
import re
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_FILES = ["module/output.cpp", "module/printer_mib.cpp", "module/credentials.cpp",
                 "module/report.cpp", "module/v2c_message.cpp"]

# The module's unit test programs, every one run against each fault.
UNIT_TESTS = ["oxd_module_tests", "oxd_module_judgement_tests", "oxd_module_profiles_tests",
              "oxd_module_exposition_tests", "oxd_module_http_tests"]
# valgrind as tests/run_valgrind.sh runs it: the unit tests replace the allocation functions.
MEMCHECK = ["valgrind", "-q", "--soname-synonyms=somalloc=nouserintercepts", "--error-exitcode=99",
            "--leak-check=full", "--errors-for-leak-kinds=definite,indirect,possible",
            "--show-leak-kinds=definite,indirect,possible"]
# The programs the front ends' and the fleet's tests run, and the files whose faults each test is
# run against (with the unit tests and the hostile-responder test, which every fault gets).
EXTRA_TARGETS = ["check_oxd_printer", "oxd_printer_exporter", "oxd_responder", "oxd_fail_new",
                 "oxd_fail_call"]
ENGINE = ["module/poller.cpp", "module/v2c_message.cpp", "module/report.cpp", "module/main.cpp"]
FILE_TESTS = [
    ("fleet_test.py", ENGINE),
    ("agents_test.py", ENGINE + ["module/credentials.cpp", "module/output.cpp"]),
    # The front ends run the engine too, with their own per-target deadlines and profiles.
    ("plugin_test.py", ["module/plugin_main.cpp", "module/judgement.cpp", "module/profiles.cpp",
                        "module/poller.cpp"]),
    ("exporter_test.py", ["module/exporter_main.cpp", "module/exposition.cpp",
                          "module/judgement.cpp", "module/profiles.cpp", "module/http_server.cpp",
                          "module/poller.cpp"]),
    ("memory_test.py", ["module/main.cpp", "module/plugin_main.cpp", "module/exporter_main.cpp",
                        "module/http_server.cpp", "module/poller.cpp", "module/report.cpp",
                        "module/printer_mib.cpp"]),
    ("calls_test.py", ["module/main.cpp", "module/plugin_main.cpp", "module/exporter_main.cpp",
                       "module/http_server.cpp", "module/poller.cpp"]),
]
# Files whose faults meet the snmpd and snmpsimd test without --agents.
AGENT_FILES = next(files for name, files in FILE_TESTS if name == "agents_test.py")

COMPARISONS = [("<=", "<"), (">=", ">"), ("==", "!="), ("!=", "=="), ("<", "<="), (">", ">=")]
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')
TEMPLATE = re.compile(r"\b\w+<[\w:, *&]*(<[\w:, *&]*>)?[\w:, *&]*>")
INTEGER = re.compile(r"(?<![\w.])(0x[0-9A-Fa-f]+|\d+)(?![\w.])")


def code_spans(line):
    """The parts of a line outside string and character literals and a trailing comment."""
    spans, i, start = [], 0, 0
    while i < len(line):
        c = line[i]
        if c in "\"'":
            spans.append((start, i))
            j = i + 1
            while j < len(line) and line[j] != c:
                j += 2 if line[j] == "\\" else 1
            i = start = j + 1
            continue
        if line.startswith("//", i):
            spans.append((start, i))
            return spans
        i += 1
    spans.append((start, len(line)))
    return spans


def in_code(spans, at):
    return any(b <= at < e for b, e in spans)


def candidates(text):
    """Every one-line fault of a file: (line number, description, new line)."""
    lines = text.split("\n")
    strings = sorted({s for line in lines for s in STRING.findall(line)
                      if not line.lstrip().startswith("#")})
    out = []
    for n, line in enumerate(lines):
        stripped = line.strip()
        if not stripped or stripped.startswith(("//", "#", "namespace", "}  // namespace")):
            continue
        spans = code_spans(line)
        templates = [(m.start(), m.end()) for m in TEMPLATE.finditer(line)]
        starts_statement = n == 0 or lines[n - 1].rstrip().endswith((";", "{", "}", ":")) \
            or lines[n - 1].strip().startswith("//") or not lines[n - 1].strip()
        # Comparisons, skipping << >> -> and template brackets.
        for old, new in COMPARISONS:
            for m in re.finditer(re.escape(old), line):
                at = m.start()
                if not in_code(spans, at) or any(b <= at < e for b, e in templates):
                    continue
                before, after = line[at - 1:at], line[at + len(old):at + len(old) + 1]
                if old in ("<", ">") and (after in "<>=" or before in "<>-"):
                    continue
                if old in ("<=", ">=") and (before in "<>" or after == "="):
                    continue
                if old in ("==", "!=") and after == "=":
                    continue
                out.append((n, "%s -> %s" % (old, new), line[:at] + new + line[at + len(old):]))
        for m in INTEGER.finditer(line):
            if not in_code(spans, m.start()):
                continue
            literal = m.group(1)
            octal = len(literal) > 1 and literal.startswith("0") and literal.isdigit()  # C's 077
            value = int(literal, 8) if octal else int(literal, 0)
            for delta in (1, -1):
                if value + delta < 0:
                    continue
                new = (hex(value + delta) if literal.startswith("0x")
                       else "0%o" % (value + delta) if octal else str(value + delta))
                out.append((n, "%s -> %s" % (literal, new),
                            line[:m.start()] + new + line[m.end():]))
        for old, new in (("&&", "||"), ("||", "&&"), ("true", "false"), ("false", "true")):
            for m in re.finditer(re.escape(old) if old[0] in "&|" else r"\b%s\b" % old, line):
                if in_code(spans, m.start()):
                    out.append((n, "%s -> %s" % (old, new), line[:m.start()] + new + line[m.end():]))
        for m in re.finditer(r"!(?!=)", line):
            if in_code(spans, m.start()):
                out.append((n, "drop !", line[:m.start()] + line[m.start() + 1:]))
        for i, m in enumerate(STRING.finditer(line)):
            others = [s for s in strings if s != m.group(0)]
            if not others:
                continue
            pick = '""' if m.group(0) != '""' else others[0]
            if i % 2 == 1 or len(m.group(0)) <= 2:
                pick = others[(strings.index(m.group(0)) + 1) % len(others)]
            out.append((n, "string %s -> %s" % (m.group(0)[:24], pick[:24]),
                        line[:m.start()] + pick + line[m.end():]))
        if not starts_statement:
            continue
        if stripped.endswith(";") and not stripped.startswith(("return", "case", "default")) \
                and "(" in stripped and "=" not in stripped.split("(")[0] \
                and not re.match(r"^(const |static |constexpr |auto |std::|[A-Z]\w* |u?int\d|size_t|bool |double |long |char )", stripped):
            out.append((n, "delete statement", ""))
        elif re.match(r"^[\w.\->\[\]]+ (=|\+=|-=|\|=) ", stripped) and stripped.endswith(";"):
            out.append((n, "delete assignment", ""))
        elif stripped.startswith("return ") and stripped.endswith(";") and n + 1 < len(lines) \
                and line.startswith(" " * 8) and lines[n + 1].strip() != "}":
            out.append((n, "delete early return", ""))
    return out


def run(command, cwd, timeout, env=None, log=None):
    """The command's exit status, or "timeout"; its output goes to `log` when one is named. The
    command runs in a session of its own, which is ended with it: a test stopped at its timeout,
    or a planted fault that keeps a program from ending, leaves no agent or program running."""
    out = open(log, "wb") if log is not None else subprocess.DEVNULL
    try:
        process = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                   env=env, start_new_session=True)
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            return "timeout"
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                process.kill()  # the command itself at least, so that the wait below ends
            process.wait()
    finally:
        if log is not None:
            out.close()


def copy_if_changed(source, target):
    # A changed file gets the time of now, not its source's (a checkout's files carry their commit's
    # time), so that the build sees it newer than what an earlier fault left built.
    if os.path.exists(target) and filecmp.cmp(source, target, shallow=False):
        return target
    return shutil.copy(source, target)


class Copy:
    """One copy of the tree with its own build folder (and one built with the sanitizers, with
    --sanitize); one fault at a time."""

    def __init__(self, source, folder, sanitize=False, copies=1):
        self.root = os.path.join(folder, "tree")
        # Every copy makes its first build at once, from nothing: each takes its share of the
        # cores, so that the compilers of all the copies together fit in memory (ten copies of
        # a build each as wide as the machine once had one compiler killed for want of it).
        self.first_jobs = max(1, len(os.sched_getaffinity(0)) // copies)
        # Each test's output, overwritten by the next: the one that kills a fault is kept under
        # the fault's name, so that a kill by a test failing for another reason (a time window
        # under load) can be told from one it found.
        self.folder = folder
        self.log = os.path.join(folder, "test.log")
        self.build = os.path.join(folder, "build")
        self.sanitized = os.path.join(folder, "build-asan") if sanitize else None
        # An earlier run's copy is brought up to date; files that did not change keep their
        # times, so that only what changed is built again.
        shutil.copytree(source, self.root, symlinks=True, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("out", ".git", "build*"),
                        copy_function=copy_if_changed)
        if not os.path.isdir(self.build):
            subprocess.run(["cmake", "-S", self.root, "-B", self.build, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Debug"], check=True, stdout=subprocess.DEVNULL)
        if self.sanitized is not None and not os.path.isdir(self.sanitized):
            # As the suite's AddressSanitizer and UndefinedBehaviorSanitizer run builds it.
            subprocess.run(["cmake", "-S", self.root, "-B", self.sanitized, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_COMPILER=clang++",
                            "-DOXD_SANITIZE=ON", "-DOXD_WARNINGS_AS_ERRORS=OFF"], check=True,
                           stdout=subprocess.DEVNULL)
        # A build that fails or runs past its time would leave a test program missing. Every
        # copy makes its first build at once, from nothing: that one gets three times as long
        # (eleven copies on twelve cores once ran past the ten minutes a fault's build gets).
        if self.make(first=True) != 0 or (self.sanitized is not None and
                                          self.make(self.sanitized, first=True) != 0):
            raise SystemExit("the unmutated tree does not build in %s" % folder)

    def make(self, build=None, first=False):
        factor = 3 if first else 1
        width = ["--parallel", str(self.first_jobs)] if first else []
        if build is not None:
            return run(["cmake", "--build", build, *width, "--target", *UNIT_TESTS,
                        "oxd_printer_module"], self.root, 900 * factor)
        return run(["cmake", "--build", self.build, *width, "--target", *UNIT_TESTS,
                    "oxd_printer_module", *EXTRA_TARGETS], self.root, 600 * factor)

    def test_sanitized(self):
        """What the suite's sanitizer run adds: the unit tests and the hostile-responder test
        against the sanitized build, which a read past a buffer or undefined behaviour ends."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
        for unit in UNIT_TESTS:
            if run([os.path.join(self.sanitized, "tests", unit)], self.sanitized, 300, env,
                   self.log) != 0:
                return "asan"
        module = os.path.join(self.sanitized, "module", "oxd_printer_module")
        if self.script("hostile_test.py", module) != 0:
            return "asan"
        return None

    def test_valgrind(self):
        """What the suite's runs under valgrind add: the unit tests under memcheck, as
        tests/run_valgrind.sh runs them, and the hostile-responder test with --valgrind."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
        for unit in UNIT_TESTS:
            if run(MEMCHECK + [os.path.join(self.build, "tests", unit), "--gtest_brief=1"],
                   self.build, 900, env, self.log) != 0:
                return "valgrind"
        module = os.path.join(self.build, "module", "oxd_printer_module")
        if self.script("hostile_test.py", module, "--valgrind", timeout=900) != 0:
            return "valgrind"
        return None

    def script(self, name, *args, timeout=300):
        tests = os.path.join(self.root, "tests", "module")
        env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
        return run(["/usr/bin/python3", os.path.join(tests, name), *args], tests, timeout, env,
                   self.log)

    def test(self, agents, path=None):
        module = os.path.join(self.build, "module", "oxd_printer_module")
        recordings = os.path.join(self.root, "tests", "module", "recordings")
        env = {k: v for k, v in os.environ.items() if not k.startswith("OXD_")}
        for unit in UNIT_TESTS:
            if run([os.path.join(self.build, "tests", unit)], self.build, 60, env, self.log) != 0:
                return "unit"
        if self.script("hostile_test.py", module) != 0:
            return "hostile"
        # The front ends' own tests and the fleet engine's, for the files they exercise; the
        # fleet test fails calls, as under CTest, where the build has the library for it.
        fail_call = os.path.join(self.build, "tests", "liboxd_fail_call.so")
        fail_call = ["--fail-call=" + fail_call] if os.path.exists(fail_call) else []
        for name, files in FILE_TESTS:
            if path is not None and path not in files:
                continue
            args = {"plugin_test.py": [os.path.join(self.build, "module", "check_oxd_printer"),
                                       recordings, module],
                    "exporter_test.py": [os.path.join(self.build, "module",
                                                      "oxd_printer_exporter"), recordings],
                    "fleet_test.py": [module, os.path.join(self.build, "module",
                                                           "oxd_responder")] + fail_call,
                    "agents_test.py": [module, recordings],
                    "memory_test.py": [os.path.join(self.build, "tests", "liboxd_fail_new.so"),
                                       module,
                                       os.path.join(self.build, "module", "check_oxd_printer"),
                                       os.path.join(self.build, "module",
                                                    "oxd_printer_exporter")],
                    "calls_test.py": [os.path.join(self.build, "tests", "liboxd_fail_call.so"),
                                      module,
                                      os.path.join(self.build, "module", "check_oxd_printer"),
                                      os.path.join(self.build, "module",
                                                   "oxd_printer_exporter")]}[name]
            if self.script(name, *args) != 0:
                return name.split("_")[0]
        if agents and path not in AGENT_FILES and self.script("agents_test.py", module,
                                                                  recordings) != 0:
            return "agents"
        return None

    def try_fault(self, path, original, n, new_line, agents, valgrind=False):
        lines = original.split("\n")
        lines[n] = new_line
        full = os.path.join(self.root, path)
        try:
            with open(full, "w") as f:
                f.write("\n".join(lines))
            if self.make() != 0:
                return "invalid"
            outcome = self.test(agents, path)
            if outcome is None and self.sanitized is not None and self.make(self.sanitized) == 0:
                outcome = self.test_sanitized()
            if outcome is None and valgrind:
                outcome = self.test_valgrind()
            if outcome is not None:
                kept = "killed-%s-%d.log" % (os.path.basename(path), n + 1)
                shutil.copy(self.log, os.path.join(self.folder, kept))
            return outcome or "survived"
        finally:
            with open(full, "w") as f:
                f.write(original)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--work", default="/tmp/oxd-mutate")
    parser.add_argument("--files", nargs="+", default=DEFAULT_FILES)
    parser.add_argument("--per-file", type=int, default=80)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--agents", action="store_true")
    parser.add_argument("--sanitize", action="store_true",
                        help="also run what survives against a build with AddressSanitizer and "
                             "UndefinedBehaviorSanitizer (clang), as the suite does")
    parser.add_argument("--valgrind", action="store_true",
                        help="also run what survives under valgrind memcheck: the unit tests and "
                             "the hostile-responder test, as the suite does")
    parser.add_argument("--list", action="store_true", help="list the sampled faults and stop")
    parser.add_argument("--survivors", metavar="LOG",
                        help="try again only the sampled faults that LOG, an earlier run's "
                             "output, says survived (after new tests, on unchanged sources)")
    args = parser.parse_args()

    faults = []
    originals = {}
    for path in args.files:
        with open(os.path.join(args.source, path)) as f:
            originals[path] = f.read()
        all_faults = candidates(originals[path])
        rng = random.Random("%d:%s" % (args.seed, path))
        chosen = sorted(rng.sample(range(len(all_faults)), min(args.per_file, len(all_faults))))
        faults += [(path,) + all_faults[i] for i in chosen]
        print("%s: %d candidates, %d sampled" % (path, len(all_faults), len(chosen)), flush=True)
    if args.survivors:
        with open(args.survivors) as f:
            left = {line.split(None, 1)[1].strip() for line in f if line.startswith("SURVIVED ")}
        faults = [fault for fault in faults if "%s:%d %s" % (fault[0], fault[1] + 1, fault[2])
                  in left]
        print("%d of them survived in %s" % (len(faults), args.survivors), flush=True)
    if args.list:
        for path, n, what, new in faults:
            print("%s:%d %s\n    %s" % (path, n + 1, what, new.strip()))
        return 0

    os.makedirs(args.work, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        copies = list(pool.map(lambda j: Copy(args.source, os.path.join(args.work, "j%d" % j),
                                              args.sanitize, args.jobs), range(args.jobs)))
    # The unmutated tree must pass, or every fault would look killed.
    if copies[0].test(args.agents) is not None or \
            (args.sanitize and copies[0].test_sanitized() is not None) or \
            (args.valgrind and copies[0].test_valgrind() is not None):
        print("the unmutated tree fails its tests", file=sys.stderr)
        return 1
    shards = [faults[j::args.jobs] for j in range(args.jobs)]
    results = []

    def work(j):
        for path, n, what, new in shards[j]:
            outcome = copies[j].try_fault(path, originals[path], n, new, args.agents,
                                          args.valgrind)
            results.append((path, n, what, outcome))
            if outcome == "survived":
                print("SURVIVED %s:%d %s\n    %s" % (path, n + 1, what, new.strip()), flush=True)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(work, range(args.jobs)))
    print()
    total_k = total_v = 0
    for path in args.files:
        mine = [r for r in results if r[0] == path and r[3] != "invalid"]
        killed = sum(1 for r in mine if r[3] != "survived")
        sanitizers = sum(1 for r in mine if r[3] == "asan")
        memcheck = sum(1 for r in mine if r[3] == "valgrind")
        total_k += killed
        total_v += len(mine)
        print("%-26s %3d of %3d killed (%5.1f %%)%s%s" % (
            path, killed, len(mine), 100.0 * killed / max(1, len(mine)),
            ", %d of them by the sanitizers alone" % sanitizers if args.sanitize else "",
            ", %d of them by valgrind alone" % memcheck if args.valgrind else ""))
    print("%-26s %3d of %3d killed (%5.1f %%)" % ("all", total_k, total_v,
                                                   100.0 * total_k / max(1, total_v)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
