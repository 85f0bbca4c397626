# For Visual Studio users of the Windows DLLs: a module-definition file and an
# import library (NAME.lib, written by mingw-w64's dlltool from the .def) for
# each, installed in lib/ beside mingw's NAME.dll.a. The drop-in library's
# .def is the one it is linked with; the C API's is generated from the
# functions tavrinel_c.h declares, which the DLL exports. On i386 the names
# in the .lib carry the leading underscore of cdecl, as MSVC expects.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TAVRINEL_DLLTOOL_MACHINE i386:x86-64)
else()
    set(TAVRINEL_DLLTOOL_MACHINE i386)
endif()
if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "no dlltool found (mingw-w64's binutils) for the import libraries")
endif()
set(TAVRINEL_DEF_DIR ${PROJECT_BINARY_DIR}/def)
set(TAVRINEL_DROP_IN_DEF ${TAVRINEL_DEF_DIR}/Tavrinel.def)
set(TAVRINEL_C_DEF ${TAVRINEL_DEF_DIR}/tavrinel_c.def)
add_custom_command(OUTPUT ${TAVRINEL_DROP_IN_DEF}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/src/api/tavrinel.def ${TAVRINEL_DROP_IN_DEF}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/api/tavrinel.def VERBATIM)
add_custom_command(OUTPUT ${TAVRINEL_C_DEF}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/tavrinel_c.h -DLIBRARY=tavrinel_c
            -DOUT=${TAVRINEL_C_DEF} -P ${PROJECT_SOURCE_DIR}/cmake/write_c_def.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/include/tavrinel_c.h ${PROJECT_SOURCE_DIR}/cmake/write_c_def.cmake
            ${PROJECT_SOURCE_DIR}/tests/c_api_declarations.cmake
    VERBATIM)
set(TAVRINEL_IMPORT_LIBS "")
foreach(lib Tavrinel TavrinelC)
    get_target_property(name ${lib} OUTPUT_NAME)
    if(NOT name)
        set(name ${lib})
    endif()
    # Written in place by its bare name, which names its members.
    set(implib ${PROJECT_BINARY_DIR}/${name}.lib)
    add_custom_command(OUTPUT ${implib}
        COMMAND ${CMAKE_DLLTOOL} -m ${TAVRINEL_DLLTOOL_MACHINE} -d ${TAVRINEL_DEF_DIR}/${name}.def
                -D $<TARGET_FILE_NAME:${lib}> -l ${name}.lib
        DEPENDS ${TAVRINEL_DEF_DIR}/${name}.def WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
    list(APPEND TAVRINEL_IMPORT_LIBS ${implib})
    set(TAVRINEL_${lib}_IMPORT_LIB ${implib})
endforeach()
add_custom_target(tavrinel_import_libs ALL DEPENDS ${TAVRINEL_IMPORT_LIBS})
install(FILES ${TAVRINEL_IMPORT_LIBS} ${TAVRINEL_DROP_IN_DEF} ${TAVRINEL_C_DEF}
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
