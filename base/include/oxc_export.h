/// \file
/// \brief Export macro of the oxcCommon stand-in shared library.
/// \ingroup base
#ifndef OXC_EXPORT_H
#define OXC_EXPORT_H

/// \def OXC_API
/// \ingroup base
/// Marks a name that the base library exports: default visibility under GCC and Clang, empty
/// elsewhere.
#if defined(__GNUC__) || defined(__clang__)
#define OXC_API __attribute__((visibility("default")))
#else
#define OXC_API
#endif

#endif
