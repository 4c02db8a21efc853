# The Debian package, karvo-desktop_<version>_<architecture>.deb, made by `cpack -G DEB` in a
# release build configured with CMAKE_INSTALL_PREFIX=/usr. scripts/package.sh does both and checks
# the result. Expects karvo_read_metainfo (metainfo.cmake) to have run.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KARVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${KARVO_VERSION})
set(CPACK_PACKAGE_VENDOR ${KARVO_VENDOR})
set(CPACK_PACKAGE_CONTACT "${KARVO_VENDOR} <${KARVO_CONTACT}>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${KARVO_HOMEPAGE})
# CPack puts the summary on the Description line and indents the rest as Debian's form wants.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KARVO_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${KARVO_LONG_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A release build carries its symbol table and the compiler's notes; an installed program has no
# use for either. Stripped after staging, with the options Debian's own packages are stripped with
# (dh_strip), which CPACK_STRIP_FILES cannot pass.
set(CPACK_KARVO_STRIP ${CMAKE_STRIP})
set(CPACK_KARVO_PROGRAM ${CMAKE_INSTALL_BINDIR}/${KARVO_PACKAGE_NAME})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip.cmake)

# No Debian revision: the package is built from this tree, not from someone else's release, so
# the version is the program's own and the file is karvo-desktop_<version>_<architecture>.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Library dependencies come from the executable itself (dpkg-shlibdeps, from dpkg-dev), so they
# follow what the build links and never go stale.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library: the service client and the web view (both through glib-networking) check the
# service's certificate against the system's roots, which only this package installs. Text fields
# are spell-checked with whatever hunspell dictionary the user has; the English one by default.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, hunspell-en-us | hunspell-dictionary")
# Folders made while staging the files take the builder's umask; the package has fixed modes.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
