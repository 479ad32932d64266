# Debian packages by CPack from the install rules:
#   cmake --build build --target package     (or scripts/package.sh)
# varnel: the window, varnel-cli, the stand-in Suprema library, the desktop
# entry and icons, the systemd units, man pages.
# varnel-sim: the simulator, for trying Varnel without terminals and for
# integrators testing against it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR "Varnel maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VARNEL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VARNEL_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL varnel sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from the binaries' own library needs (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_VARNEL_PACKAGE_NAME varnel)
set(CPACK_DEBIAN_VARNEL_PACKAGE_SECTION misc)
# The Hebrew window needs a font with Hebrew letters.
set(CPACK_DEBIAN_VARNEL_PACKAGE_RECOMMENDS "fonts-noto-core | fonts-dejavu-core")
set(CPACK_DEBIAN_VARNEL_PACKAGE_SUGGESTS "varnel-sim")
set(CPACK_COMPONENT_VARNEL_DESCRIPTION
  "collect punches from time-and-attendance terminals
Varnel talks to time-and-attendance terminals (ZK terminals over the
network or a serial line, Suprema terminals through a BS_ library) and
writes their punches to the record files that payroll software reads.
.
This package holds the Hebrew desktop program (varnel), its menu entry,
varnel-cli for scripts and for the unattended download, systemd units to
schedule that download, and the stand-in Suprema library that talks to
varnel-sim.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME varnel-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIM_DESCRIPTION
  "simulated attendance terminals for trying and testing Varnel
varnel-sim plays ZK and Suprema time-and-attendance terminals on TCP and
UDP addresses (and ZK terminals on a pseudo-terminal), keeping each
terminal's punches, users and settings in a JSON state file. It lets
Varnel be tried without terminals and lets integrators test against it.")

include(CPack)
