/// Export macro of the oxcCommon stand-in shared library.
#ifndef OXC_EXPORT_H
#define OXC_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define OXC_API __attribute__((visibility("default")))
#else
#define OXC_API
#endif

#endif
