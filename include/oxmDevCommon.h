/// Every public name of oxmDevCommon: lists, records, factories, the SNMP setting and its views.
#ifndef OXM_DEV_COMMON_H
#define OXM_DEV_COMMON_H

#include "oxd_export.h"
#include "oxd_factories.h"
#include "oxd_identifiers.h"
#include "oxd_list.h"
#include "oxd_ownership.h"
#include "oxd_records.h"
#include "oxd_snmp_setting.h"

#endif
