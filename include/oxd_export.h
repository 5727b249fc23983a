/// \file
/// \brief Export macro of the oxmDevCommon shared library.
/// \ingroup export
#ifndef OXD_EXPORT_H
#define OXD_EXPORT_H

/// \def OXD_API
/// \ingroup export
/// Marks a name that liboxmDevCommon exports. The library is built with hidden visibility, so only
/// names marked so (the factories and COxdSNMPSetting) are exported; under GCC and Clang it gives
/// them default visibility, elsewhere it is empty. Callers never need to write it.
#if defined(_WIN32)
#define OXD_API
#elif defined(__GNUC__) || defined(__clang__)
#define OXD_API __attribute__((visibility("default")))
#else
#define OXD_API
#endif

#endif
