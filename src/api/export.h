// Export machinery for the shared library: only the names marked
// TAVRINEL_API leave it; everything else is hidden by the build.
#ifndef TAVRINEL_EXPORT_H
#define TAVRINEL_EXPORT_H

#include "compiler.h"

#if defined(_WIN32)
// Hosts built by other compilers may call with only 4-byte stack alignment.
#define TAVRINEL_API TAVRINEL_SHARED_EXPORT TAVRINEL_REALIGN_STACK
#else
#define TAVRINEL_API TAVRINEL_SHARED_EXPORT
#endif

#include "tavrinel.h"

#endif
