# Included into the project (CMAKE_PROJECT_INCLUDE) by scripts/windows-compile-check.sh:
# lets the MinGW-w64 toolchain compile every source of the Windows build against the
# build machine's Linux Qt 5 headers. Nothing here links; only the objects count.
#
# Three stand-ins make that configure:
#  - libzip's CMake package adds the build machine's /usr/include to every user, whose
#    C library headers then win over MinGW's: a header-only libzip::zip instead;
#  - FindOpenSSL under MinGW looks for LIB_EAY/SSL_EAY only, and the OpenSSL headers are
#    split between /usr/include and the Linux multiarch folder: both given here;
#  - Debian's Qt 5 targets carry no Windows import library, which CMake wants of every
#    shared library on Windows: an empty one (set once all targets exist).

# Debian's Qt 5 packages live outside the MinGW tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(_check_dir ${CMAKE_BINARY_DIR}/windows-compile-check)
set(_include ${_check_dir}/include)
file(MAKE_DIRECTORY ${_include}/openssl)

# Only the headers of the build machine's libraries that the sources include.
foreach(_header zip.h zipconf.h)
    file(CREATE_LINK /usr/include/${_header} ${_include}/${_header} SYMBOLIC)
endforeach()
file(GLOB _openssl_headers /usr/include/openssl/*.h /usr/include/x86_64-linux-gnu/openssl/*.h)
foreach(_header ${_openssl_headers})
    get_filename_component(_name ${_header} NAME)
    file(CREATE_LINK ${_header} ${_include}/openssl/${_name} SYMBOLIC)
endforeach()

set(_empty_library ${_check_dir}/libempty.a)
file(WRITE ${_empty_library} "!<arch>\n")

file(WRITE ${_check_dir}/libzip-config.cmake "
add_library(libzip::zip INTERFACE IMPORTED)
set_target_properties(libzip::zip PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_include})
")
set(libzip_DIR ${_check_dir} CACHE PATH "" FORCE)

set(OPENSSL_INCLUDE_DIR ${_include} CACHE PATH "" FORCE)
set(LIB_EAY ${_empty_library} CACHE FILEPATH "" FORCE)
set(SSL_EAY ${_empty_library} CACHE FILEPATH "" FORCE)

function(_windows_check_give_import_libraries)
    get_property(_targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY IMPORTED_TARGETS)
    foreach(_target ${_targets})
        get_target_property(_type ${_target} TYPE)
        if(_type STREQUAL "SHARED_LIBRARY")
            set_target_properties(${_target} PROPERTIES IMPORTED_IMPLIB ${_empty_library})
            get_target_property(_configs ${_target} IMPORTED_CONFIGURATIONS)
            foreach(_config ${_configs})
                set_target_properties(${_target} PROPERTIES IMPORTED_IMPLIB_${_config} ${_empty_library})
            endforeach()
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _windows_check_give_import_libraries)

# Warnings: all of them everywhere, and errors in the platform layer, the Windows code
# that nothing else compiles.
add_compile_options(-Wall -Wextra)
function(_windows_check_strict_platform)
    get_target_property(_sources vazodev_core SOURCES)
    foreach(_source ${_sources})
        if(_source MATCHES "/platform/[^/]*\\.cpp$")
            set_property(SOURCE ${_source} DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS -Werror)
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _windows_check_strict_platform)
