// oxd_printer_module: reads the identity, state, page count, supplies, trays and alerts of a fleet
// of printers over SNMP, optionally writing sysContact, sysName or sysLocation first, and reports
// each target as a table or as one JSON line. See credentials.cpp for the usage.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <oxmDevCommon.h>

#include "credentials.h"
#include "output.h"
#include "poller.h"
#include "printer_mib.h"
#include "profiles.h"
#include "report.h"

namespace {

using namespace oxd_module;

volatile sig_atomic_t signalled = 0;

// A line on stderr. What it quotes of the command line, a targets file or a name is shown safely
// for a terminal, its control characters escaped.
void tell(const std::string& text) {
    fprintf(stderr, "oxd_printer_module: %s\n", terminal_text(text).c_str());
}

int run(const Options& options) {
    // Each target's credentials: a profile of --profiles, or the environment's setting.
    FleetCredentials credentials;
    std::string why;
    if (!fleet_credentials(options, credentials, why)) {
        tell(why);
        // Running out of memory is no fault of the setting's.
        return tells_out_of_memory(why) ? CODE_ERROR : CODE_UNUSABLE;
    }
    OxdListPtr<OxdSupportedProperty> supported(make_supported_properties());
    OxdListPtr<OxdPropertyId> asked(supported ? make_asked_properties(supported.get()) : nullptr);
    if (!supported || !asked) {
        fprintf(stderr, "oxd_printer_module: out of memory\n");
        return CODE_ERROR;
    }
    PollPlan plan;
    plan.profiles = credentials.profiles;
    plan.parallel = options.parallel;
    plan.deadline = options.deadline;
    plan.sets = options.sets;
    plan.asked = asked.get();
    std::vector<TargetSpec> targets;
    targets.reserve(options.targets.size());
    for (size_t i = 0; i < options.targets.size(); ++i)
        targets.push_back(
            {static_cast<uint32_t>(i), options.targets[i], credentials.of_target[i], 0});

    // Each report is rendered as its target ends and written as soon as its turn comes, and the
    // output flushed once for all the reports whose turn came together; the first target that is
    // not read whole gives the exit status.
    int code = CODE_OK;
    int output_errno = 0;
    auto render = [&](const OxdSettingResult& result, Rendered& out) {
        Report report = gather(result);
        out.code = exit_code_of(report);
        const std::string& name = options.targets[report.position];
        out.text.clear();
        if (options.json)
            append_json_line(out.text, name, report, options.thresholds);
        else
            out.text = options.problems ? problems_text(name, report, options.thresholds)
                                        : table_text(name, report, options.thresholds);
    };
    auto emit = [&](const Rendered& item) {
        if (code == CODE_OK) code = item.code;
        if (fputs(item.text.c_str(), stdout) == EOF) {
            output_errno = errno;
            return false;
        }
        return true;
    };
    auto written = [&] {
        if (fflush(stdout) == EOF) {
            output_errno = errno;
            return false;
        }
        return true;
    };
    int32_t end = poll_fleet_rendered(targets, plan, render, emit, &signalled, why, written);
    if (output_errno != 0) {
        // A closed pipe is the reader's choice (| head): the run ends quietly.
        if (output_errno != EPIPE)
            fprintf(stderr, "oxd_printer_module: cannot write the output: %s\n",
                    strerror(output_errno));
        return CODE_ERROR;
    }
    if (end == CODE_INTERRUPTED || end == CODE_TERMINATED) return end;
    if (end != CODE_OK) {
        tell(why);
        return CODE_ERROR;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string why;
    try {
        if (!parse_options(argc, argv, options, why)) {
            tell(why);
            fputs(USAGE, stderr);
            return CODE_UNUSABLE;
        }
        if (options.help) {
            fputs(USAGE, stdout);
            return 0;
        }
        if (options.version) {
            printf("%s\n", version_line("oxd_printer_module").c_str());
            return 0;
        }
    } catch (const std::bad_alloc&) {
        fputs("oxd_printer_module: out of memory\n", stderr);
        return CODE_ERROR;
    }
    init_netsnmp("oxd_printer_module");
    raise_descriptor_limit();
    // SIGINT and SIGTERM end the run with every target reported; they are let in only while the
    // engine waits, so that a report is never cut half-way.
    catch_stop_signals(&signalled);
    int code = CODE_ERROR;
    try {
        code = run(options);
    } catch (const std::bad_alloc&) {
        fputs("oxd_printer_module: out of memory\n", stderr);
    }
    snmp_shutdown("oxd_printer_module");
    return code;
}
