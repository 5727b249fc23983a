// Makes clang lay out, and print, every table of the binary contract for one record type
// (OXD_PROBE_RECORD), since it names template tables without their arguments.
#include <oxd_records.h>
#include <oxd_snmp_setting.h>

#ifndef OXD_PROBE_RECORD
#define OXD_PROBE_RECORD OxdPropertyId
#endif

template class IOxdList<OXD_PROBE_RECORD>;
template class IOxdElementManager<OXD_PROBE_RECORD>;

namespace {

struct IteratorProbe final : IOxdListIterator {
    void destroy() override {}
};

}  // namespace

IOxdListIterator* oxd_probe_iterator() {
    return new IteratorProbe;
}

// A call through the table makes clang lay out COxdSNMPSetting's four tables.
void oxd_probe_setting(COxdSNMPSetting* setting) {
    setting->destroy();
}
