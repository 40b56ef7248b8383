# Install rules and the Debian package. Every destination is relative to the prefix, so that
# `cmake --install build --prefix P` works without privileges; the package's prefix is /usr.
include(GNUInstallDirs)

install(TARGETS velmora velmora-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The demo island, where velmora looks after the current folder and the user's own data.
set(VELMORA_DEMO_FILES ${CMAKE_BINARY_DIR}/demo/RESOURCE.MAP ${CMAKE_BINARY_DIR}/demo/RESOURCE.001)
foreach(i RANGE 24)
  list(APPEND VELMORA_DEMO_FILES ${CMAKE_BINARY_DIR}/demo/sound${i}.wav)
endforeach()
install(FILES ${VELMORA_DEMO_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora)
# Its sources, the start of a user's own island (docs/making-scenes.md).
install(DIRECTORY ${CMAKE_BINARY_DIR}/demo-src/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/demo-src
        PATTERN "*.stamp" EXCLUDE)

install(FILES ${CMAKE_SOURCE_DIR}/dist/velmora.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${CMAKE_SOURCE_DIR}/dist/velmora-pack.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/dist/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/dist/org.example.velmora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/dist/velmora.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/making-scenes.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# xscreensaver runs its hacks from its own folder: a relative link there to bin/velmora, made
# in the build tree and installed as a link.
set(VELMORA_HACK_DIR ${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver)
file(RELATIVE_PATH VELMORA_HACK_TARGET /${VELMORA_HACK_DIR} /${CMAKE_INSTALL_BINDIR}/velmora)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xscreensaver)
file(CREATE_LINK ${VELMORA_HACK_TARGET} ${CMAKE_BINARY_DIR}/xscreensaver/velmora SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/xscreensaver/velmora DESTINATION ${VELMORA_HACK_DIR})

# `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "velmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "plays the animated island scenes of a classic desktop screensaver")
set(CPACK_PACKAGE_DESCRIPTION
    "velmora plays the animated island scenes of a classic desktop screensaver: a little islander on his island with a palm tree, fishing, building a raft, greeting visitors, by day and by night, with the tide, the weather and the calendar. It plays in a window or full screen, and under xscreensaver or xsecurelock.

An original demo island comes with it. To play the screensaver's own scenes, put your copy of its data files in ~/.local/share/velmora; they are not part of this package.

velmora-pack builds archives of scenes of your own from pictures and script listings.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "velmora developers")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver | xsecurelock")
include(CPack)

# The install tests run cmake, cpack and the files of the source tree.
if(TARGET test_install)
  target_compile_definitions(test_install PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             VELMORA_BUILD_DIR="${CMAKE_BINARY_DIR}" VELMORA_CMAKE="${CMAKE_COMMAND}"
                             VELMORA_CPACK="${CMAKE_CPACK_COMMAND}")
endif()
