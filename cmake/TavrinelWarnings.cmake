# Warning flags for the project's own targets (never for consumers).
add_library(tavrinel_warnings INTERFACE)
if(MSVC)
    target_compile_options(tavrinel_warnings INTERFACE /W4)
else()
    target_compile_options(tavrinel_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
endif()
