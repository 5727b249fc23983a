// oxd_printer_module: reads the identity, state, page count, supplies, trays and alerts of a fleet
// of printers over SNMP, optionally writing sysContact, sysName or sysLocation first, and reports
// each target as a table or as one JSON line. See credentials.cpp for the usage.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <oxmDevCommon.h>

#include "credentials.h"
#include "output.h"
#include "poller.h"
#include "printer_mib.h"
#include "report.h"

namespace {

using namespace oxd_module;

int exit_code_of(IOxdSettingResultList* fleet) {
    int code = CODE_OK;
    IOxdListIterator* it = fleet->create_iterator(nullptr);
    for (OxdSettingResult* target = fleet->get_item(it); target != nullptr && code == CODE_OK;
         target = fleet->get_item(fleet->next_item(it))) {
        auto* parts = static_cast<IOxdSettingResultList*>(target->nested_list);
        IOxdListIterator* p = parts->create_iterator(nullptr);
        for (OxdSettingResult* part = parts->get_item(p); part != nullptr;
             part = parts->get_item(parts->next_item(p))) {
            if (part->param != PART_OUTCOME) continue;
            auto* outcome = static_cast<IOxdPropertyList*>(part->nested_list);
            IOxdListIterator* o = outcome->create_iterator(nullptr);
            OxdProperty* first = outcome->get_item(o);
            if (first != nullptr && first->id == OUTCOME_CODE)
                code = static_cast<int>(first->value);
            outcome->destroy_iterator(o);
        }
        parts->destroy_iterator(p);
    }
    fleet->destroy_iterator(it);
    return code;
}

// Everything the module asks for: each property of the supported list.
IOxdPropertyIdList* everything(IOxdSupportedPropertyList* supported) {
    IOxdPropertyIdList* asked = oxd_create_property_id_list();
    if (asked == nullptr) return nullptr;
    IOxdListIterator* it = supported->create_iterator(nullptr);
    bool ok = it != nullptr;
    for (OxdSupportedProperty* p = supported->get_item(it); ok && p != nullptr;
         p = supported->get_item(supported->next_item(it))) {
        OxdPropertyId id{p->id};
        ok = asked->add_tail(&id) == OXD_OK;
    }
    supported->destroy_iterator(it);
    if (!ok) {
        asked->destroy();
        return nullptr;
    }
    return asked;
}

int run(const Options& options) {
    OxdSettingPtr setting(new COxdSNMPSetting());
    std::string why;
    if (!fill_setting(setting.get(), options, why)) {
        fprintf(stderr, "oxd_printer_module: %s\n", why.c_str());
        return CODE_UNUSABLE;
    }
    OxdListPtr<OxdSupportedProperty> supported(make_supported_properties());
    OxdListPtr<OxdPropertyId> asked(supported ? everything(supported.get()) : nullptr);
    OxdListPtr<OxdSettingResult> fleet(oxd_create_setting_result_list());
    if (!supported || !asked || !fleet) {
        fprintf(stderr, "oxd_printer_module: out of memory\n");
        return CODE_ERROR;
    }
    PollPlan plan{setting.get(), options.usm, options.parallel,
                  options.sets,  asked.get(), supported.get()};
    if (poll_fleet(options.targets, plan, fleet.get()) != OXD_OK)
        fprintf(stderr, "oxd_printer_module: out of memory; some targets are not reported\n");
    IOxdListIterator* it = fleet->create_iterator(nullptr);
    for (OxdSettingResult* target = fleet->get_item(it); target != nullptr;
         target = fleet->get_item(fleet->next_item(it))) {
        if (options.json)
            write_json(stdout, options.targets, *target);
        else
            write_table(stdout, options.targets, *target);
    }
    fleet->destroy_iterator(it);
    int code = exit_code_of(fleet.get());
    if (fleet->get_count() != static_cast<int32_t>(options.targets.size()) && code == CODE_OK)
        code = CODE_ERROR;
    return code;  // the fleet's whole tree ends with its one destroy
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string why;
    if (!parse_options(argc, argv, options, why)) {
        fprintf(stderr, "oxd_printer_module: %s\n%s", why.c_str(), USAGE);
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
    // The module reads no configuration file of net-snmp's, loads no MIB and keeps no state.
    setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    init_snmp("oxd_printer_module");
    int code = run(options);
    snmp_shutdown("oxd_printer_module");
    return code;
}
