/// \file
/// \brief Every public name of oxmDevCommon: lists, records, factories, result codes, the SNMP
/// setting and its views, the ownership helpers and the version.
///
/// The one header a caller includes; it only includes the others.
#ifndef OXM_DEV_COMMON_H
#define OXM_DEV_COMMON_H

#include "oxd_export.h"
#include "oxd_factories.h"
#include "oxd_identifiers.h"
#include "oxd_list.h"
#include "oxd_ownership.h"
#include "oxd_records.h"
#include "oxd_results.h"
#include "oxd_snmp_setting.h"
#include "oxd_version.h"

#endif
