// The fleet poller: every target read concurrently through net-snmp's asynchronous API, one
// session a target, at most a given number of requests in flight.
#ifndef OXD_MODULE_POLLER_H
#define OXD_MODULE_POLLER_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include <oxmDevCommon.h>

namespace oxd_module {

struct PollPlan {
    const COxdSNMPSetting* setting;  // timeout, retries and credentials of every target
    bool usm;
    int parallel;                                        // requests in flight at most
    std::vector<std::pair<uint32_t, std::string>> sets;  // written before reading, in order
    IOxdPropertyIdList* asked;                           // the properties to read
    IOxdSupportedPropertyList* supported;                // what the module can read, and how
};

// Polls every target and adds to `fleet`, in the order of `targets`, one setting result each
// (`param` its position) that owns the target's lists (report.h). OXD_E_NO_MEMORY when the lists
// could not be made; every target still ends.
int32_t poll_fleet(const std::vector<std::string>& targets, const PollPlan& plan,
                   IOxdSettingResultList* fleet);

}  // namespace oxd_module

#endif
