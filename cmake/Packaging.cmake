# The Debian package: `cpack -G DEB` in a build folder (scripts/package.sh) makes
# korvane3_<version>_amd64.deb from the install rules.
set(CPACK_PACKAGE_NAME korvane3)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Progetto Korvane3")
set(CPACK_PACKAGE_CONTACT "Progetto Korvane3 <korvane3@korvane3.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lettura della tessera sanitaria da banda magnetica e da chip")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvane3 legge la tessera sanitaria italiana, dalla banda magnetica (lettore
su porta seriale) o dal chip (lettori PC/SC), ricava dal codice fiscale data e
luogo di nascita, e invia i dati dell'assistito ad altri programmi: emulazione
tastiera, file di testo, TCP, UDP e un server HTTP. Resta attivo nell'area di
notifica.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (Qt, X11, libsodium, the HTTP server's) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What it needs without linking it: libpcsclite is loaded at run time and talks to pcscd; Qt's X11
# platform plugin; Qt's own Italian texts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpcsclite1, pcscd, qt6-qpa-plugins, qt6-translations-l10n")
# xdg-open shows the help page in the desktop's browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

# What Debian asks of every package beside the program: the copyright file (it also carries the
# tables' sources and licences), a changelog and a manual page, compressed as dpkg expects
# (best compression, no time stamp, so the package is the same at every build).
include(GNUInstallDirs)
set(KORVANE_PACKAGING_SRC ${CMAKE_SOURCE_DIR}/packaging)
set(KORVANE_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
configure_file(${KORVANE_PACKAGING_SRC}/changelog.in ${KORVANE_PACKAGING_OUT}/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${KORVANE_PACKAGING_OUT}/changelog.gz ${KORVANE_PACKAGING_OUT}/korvane3.1.gz
  COMMAND sh -c "'${GZIP_PROGRAM}' -9nc '${KORVANE_PACKAGING_OUT}/changelog' >'${KORVANE_PACKAGING_OUT}/changelog.gz'"
  COMMAND sh -c "'${GZIP_PROGRAM}' -9nc '${KORVANE_PACKAGING_SRC}/korvane3.1' >'${KORVANE_PACKAGING_OUT}/korvane3.1.gz'"
  DEPENDS ${KORVANE_PACKAGING_OUT}/changelog ${KORVANE_PACKAGING_SRC}/korvane3.1
  VERBATIM)
add_custom_target(korvane_package_docs ALL DEPENDS ${KORVANE_PACKAGING_OUT}/changelog.gz
                                                   ${KORVANE_PACKAGING_OUT}/korvane3.1.gz)
install(FILES ${KORVANE_PACKAGING_SRC}/copyright ${KORVANE_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvane3)
install(FILES ${KORVANE_PACKAGING_OUT}/korvane3.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

include(CPack)
