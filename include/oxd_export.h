/// Export macro of the oxmDevCommon shared library.
#ifndef OXD_EXPORT_H
#define OXD_EXPORT_H

// The library is built with hidden visibility; only names marked OXD_API are exported.
#if defined(_WIN32)
#define OXD_API
#elif defined(__GNUC__) || defined(__clang__)
#define OXD_API __attribute__((visibility("default")))
#else
#define OXD_API
#endif

#endif
