# The Debian package: `cpack -G DEB` in the build folder (scripts/package)
# writes quillon-photo-repair_<version>_<arch>.deb with what QuillonInstall.cmake
# installs, under /usr, binaries stripped, run-time dependencies found by
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUILLON_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILLON_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL https://quillon.app/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "get a viewable picture out of damaged photo files")
set(CPACK_PACKAGE_DESCRIPTION
"Quillon Photo Repair gets a viewable picture out of damaged photo files:
JPEG, HEIC/HEIF, camera RAW (CR2, NEF, ARW, ORF, RW2, DNG), PNG and TIFF.
It decodes the whole file if it can, else carves every JPEG stream out of
the raw bytes and keeps the largest that decodes, else takes the thumbnail
inside the Exif block. Repaired images are written as new files; the photos
themselves are never changed.

The package holds the desktop program and quillon-repair, a command-line
tool for whole folders, scripts and many machines.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Help > User Manual and the support links open in the desktop's browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS parallel)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
