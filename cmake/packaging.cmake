# A Debian package from the install rules: `cpack -G DEB` in the build directory, or the
# `package` target, writes zoomlet_<version>_<architecture>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zoomlet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Zoomlet developers")
set(CPACK_PACKAGE_CONTACT "The Zoomlet developers <zoomlet@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "magnify part of the screen and read its pixels")
set(CPACK_PACKAGE_DESCRIPTION "\
Zoomlet is a small screen magnifier for X11 and for Wayland desktops: sway and
other compositors built on wlroots, and GNOME and KDE through the desktop's
screen sharing portal. Its window shows an enlarged copy of any part of the
screen, drawn by plain pixel replication, so that every screen pixel becomes a
sharp square block.
.
Pick the spot to magnify with the mouse, or drag out a rectangle and Zoomlet
chooses the zoom (100% to 800%, and 1600%) and the window size to fit. The
picture can refresh itself, the status line shows the position and the colour
of the pixel under the pointer, and the capture can be saved as a BMP image.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries that the program links, as dpkg-shlibdeps (dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds the window icon in the hicolor theme only through the theme's index.
set(CPACK_DEBIAN_PACKAGE_DEPENDS hicolor-icon-theme)
# Qt's Wayland platform: the window on a Wayland session that has no X server, or that asks
# for Wayland (QT_QPA_PLATFORM). X11 sessions do without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)

# Debian wants every package's changelog, compressed, beside its copyright; a package with no
# Debian revision in its version is native, and its changelog is plain changelog.gz. -n keeps
# the build reproducible (no name or time stamp in the gzip header).
include(GNUInstallDirs)
set(ZOOMLET_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${ZOOMLET_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/changelog changelog
    COMMAND gzip -9nf changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/changelog VERBATIM)
add_custom_target(zoomlet_changelog ALL DEPENDS ${ZOOMLET_CHANGELOG})
install(FILES ${ZOOMLET_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
