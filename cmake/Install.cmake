# What `cmake --install` puts in place, and the Debian package CPack builds from the same rules:
# the program, its desktop entry, its icon and its AppStream metadata. Tests, peer tools and
# benchmarks have no install rules, so they never reach a package.
include(GNUInstallDirs)

set(PERIVANE_APP_ID io.perivane.Perivane)

install(TARGETS perivane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/${PERIVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/perivane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file(${PROJECT_SOURCE_DIR}/data/desktop/${PERIVANE_APP_ID}.metainfo.xml
               ${PROJECT_BINARY_DIR}/${PERIVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${PERIVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME perivane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Perivane)
set(CPACK_PACKAGE_CONTACT "Perivane developers <dev@perivane.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "guard the 5-hour usage limit of Codex and Claude Desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Perivane lives in the system tray and reads, every 30 seconds, how much of the 5-hour\n\
usage window of the Codex desktop application and of Claude Desktop is used and which\n\
tasks run. When the remaining share reaches the stop threshold it stops the running\n\
tasks and remembers them; after the window has reset it resumes the tasks the user\n\
ticked, never twice and never one the user touched meanwhile. It can also move running\n\
tasks between models by usage tiers. Claude Desktop is reached through the\n\
accessibility bus.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://perivane.io")
# The library dependencies come from what the program links (dpkg-shlibdeps). Qt's platform
# plugins are loaded at run time, not linked, so no tool can see them: they are named here (the
# SVG plugins come with the SVG library the program links).
# Every text of the window is Korean, and a fresh Debian desktop (GNOME, KDE, Xfce) brings a
# Hangul font only with its Korean or Chinese task: without one every label is drawn as boxes.
# Any one of these fonts serves; the first is the one a machine without any gets.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-noto-cjk | fonts-nanum | fonts-unfonts-core | fonts-lexi-gulim")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core")
set(CPACK_STRIP_FILES ON)
include(CPack)
