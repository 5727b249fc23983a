// How a fleet's findings are held: the fleet is a setting-result list with one result per target,
// in the order the targets were given (`param` is the target's position), and each result owns the
// target's own setting-result list of three parts, each owning a list of its kind.
#ifndef OXD_MODULE_REPORT_H
#define OXD_MODULE_REPORT_H

#include <stdint.h>

#include <string>

#include <oxmDevCommon.h>

namespace oxd_module {

// The parts of a target's list, by their results' `param`.
constexpr uint32_t PART_OUTCOME = 1;  // a property list: OUTCOME_CODE and OUTCOME_ERROR
constexpr uint32_t PART_READ = 2;     // a get-property-result list: scalars, then table rows
constexpr uint32_t PART_SET = 3;      // a set-property-result list: property id, then its code

// Properties of the outcome part.
constexpr uint32_t OUTCOME_CODE = 1;         // inline: the target's exit code (0 to 4)
constexpr uint32_t OUTCOME_ERROR = 2;        // string: what went wrong, never a secret
constexpr int32_t PROPERTY_TYPE_NUMBER = 1;  // an inline property type of this module's

// A target's exit code; the first target in order that is not OK gives the program's.
constexpr int32_t CODE_OK = 0;
constexpr int32_t CODE_UNUSABLE = 1;  // a setting net-snmp cannot use
constexpr int32_t CODE_NO_RESPONSE = 2;
constexpr int32_t CODE_AUTH_FAILED = 3;
constexpr int32_t CODE_ERROR = 4;

// A set-property result's `param_2`: 0, an SNMP error status (1 to 18), or one of these.
constexpr uint32_t SET_NO_RESPONSE = 1001;
constexpr uint32_t SET_NOT_SENT = 1002;  // the target failed before the write was sent

const char* result_name(int32_t code);

}  // namespace oxd_module

#endif
