/// \file
/// \brief Result codes of the library's operations.
/// \ingroup results
#ifndef OXD_RESULTS_H
#define OXD_RESULTS_H

#include <stdint.h>

/// \addtogroup results
/// @{

/// Success.
constexpr int32_t OXD_OK = 0;
/// A bad argument (a NULL element, identifier, out pointer or community string), or a setting type
/// that set_default_all does not support.
constexpr int32_t OXD_E_INVALID_ARGUMENT = -2;
/// No memory: the operation changed nothing and left the caller's data as it was.
constexpr int32_t OXD_E_NO_MEMORY = -3;
/// No default is defined for the item (for a group: for the first item that has none).
constexpr int32_t OXD_E_NO_DEFAULT = -7;
/// @}

// Any other code is the base library's own (OXC_E_* in oxcCommon.h), passed on unchanged.

#endif
