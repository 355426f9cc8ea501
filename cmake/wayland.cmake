# Wayland protocol bindings, generated at build time by wayland-scanner from the protocols'
# XML: the ones this project carries (src/wlroots/protocols, tests/protocols) and those that
# Debian ships in wayland-protocols.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
    message(FATAL_ERROR "wayland-protocols is not installed")
endif()

# Adds the client header and the code of the protocol `xml` to `target`; the header is
# <NAME-client-protocol.h>, NAME being the file's name without .xml.
function(zoomlet_wayland_protocol target xml)
    get_filename_component(base ${xml} NAME_WE)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/protocols)
    file(MAKE_DIRECTORY ${dir})
    set(header ${dir}/${base}-client-protocol.h)
    set(code ${dir}/${base}-protocol.c)
    add_custom_command(OUTPUT ${header}
        COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header} DEPENDS ${xml} VERBATIM)
    add_custom_command(OUTPUT ${code}
        COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code} DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${header} ${code})
    target_include_directories(${target} PUBLIC ${dir})
endfunction()

# Adds the server header of the protocol `xml` to `target` (a test's own compositor); the
# interfaces themselves come from the client code that zoomletcore carries.
function(zoomlet_wayland_server_header target xml)
    get_filename_component(base ${xml} NAME_WE)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/protocols)
    file(MAKE_DIRECTORY ${dir})
    set(header ${dir}/${base}-server-protocol.h)
    add_custom_command(OUTPUT ${header}
        COMMAND ${WAYLAND_SCANNER} server-header ${xml} ${header} DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${header})
    target_include_directories(${target} PRIVATE ${dir})
endfunction()
