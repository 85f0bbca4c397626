// Export machinery for the shared library: only the names marked
// TAVRINEL_API leave it; everything else is hidden by the build.
#ifndef TAVRINEL_EXPORT_H
#define TAVRINEL_EXPORT_H

#if defined(_WIN32)
#define TAVRINEL_API __declspec(dllexport)
#else
#define TAVRINEL_API __attribute__((visibility("default")))
#endif

#include "tavrinel.h"

#endif
