// Export machinery for the shared library: only the names marked
// TAVRINEL_API leave it; everything else is hidden by the build.
#ifndef TAVRINEL_EXPORT_H
#define TAVRINEL_EXPORT_H

#if defined(_WIN32) && defined(__i386__)
// Hosts built by other compilers may call with only 4-byte stack alignment.
#define TAVRINEL_API __declspec(dllexport) __attribute__((force_align_arg_pointer))
#elif defined(_WIN32)
#define TAVRINEL_API __declspec(dllexport)
#else
#define TAVRINEL_API __attribute__((visibility("default")))
#endif

#include "tavrinel.h"

#endif
