# Install rules and the Debian package.
#
# cmake --install (prefix /usr in the package) lays the program out like this:
#
#   lib/kestrane-wipe/kestrane-wipe        the program: without a display it
#                                          does the whole run itself, with one
#                                          it becomes the window program
#   lib/kestrane-wipe/kestrane-wipe-window the window program, found beside
#                                          the program's own file
#   lib/kestrane-wipe/kestrane-wipe-free-space
#                                          the free-space wipe as root, which
#                                          pkexec starts for an ordinary user
#   lib/kestrane-wipe/tovrin.hlp           its help file: the Help command
#                                          opens it from the program's own
#                                          directory
#   bin/kestrane-wipe                      -> ../lib/kestrane-wipe/kestrane-wipe
#                                          (the program finds its directory
#                                          through /proc/self/exe, which
#                                          resolves the link)
#   share/applications/kestrane-wipe.desktop
#   share/polkit-1/actions/example.kestrane.wipe.policy
#                                          the action pkexec starts the helper
#                                          under
#   share/kio/servicemenus/kestrane-wipe-add.desktop
#                                          Dolphin's "Add to Kestrane Wipe"
#                                          (executable: KF6 runs no service
#                                          menu that is not)
#   share/nemo/actions/kestrane-wipe-add.nemo_action
#                                          Nemo's "Add to Kestrane Wipe"
#   share/nautilus-python/extensions/kestrane-wipe.py
#   share/caja-python/extensions/kestrane-wipe.py
#                                          the same in GNOME Files and Caja
#   share/Thunar/sendto/kestrane-wipe-add.desktop
#                                          Thunar's "Send To" entry
#   share/lintian/overrides/kestrane-wipe  why the service menu is executable
#   share/icons/hicolor/32x32/apps/kestrane-wipe.png
#   share/icons/hicolor/scalable/apps/kestrane-wipe.svg
#   share/metainfo/example.kestrane.wipe.metainfo.xml
#                                          what software centres show
#   share/mime/packages/kestrane-wipe-help.xml
#                                          makes "tovrin.hlp" an HTML page for
#                                          xdg-open
#   share/man/man1/kestrane-wipe.1.gz
#   share/doc/kestrane-wipe/copyright, changelog.gz
#
# The desktop, icon and MIME caches are refreshed by the triggers of
# desktop-file-utils, hicolor-icon-theme/gtk-update-icon-cache and
# shared-mime-info; the package has no maintainer scripts.
#
# ./scripts/package builds the package; see the README's "Install" section.

if(NOT TARGET kestrane-wipe-window)
  return()
endif()

include(GNUInstallDirs)

# A program directory of its own, as Debian wants for a program that keeps
# data files beside it: /usr/lib/kestrane-wipe, not the multiarch library
# directory.
set(KW_INSTALL_PROGRAMDIR "lib/kestrane-wipe" CACHE STRING
    "Directory (relative to the prefix) of the program and its help file")

set(kw_pkg_source ${PROJECT_SOURCE_DIR})
set(kw_pkg_binary ${PROJECT_BINARY_DIR}/kw-package)
file(MAKE_DIRECTORY ${kw_pkg_binary})

set(KW_PACKAGE_MAINTAINER "Kestrane Wipe developers <wipe@kestrane.example>" CACHE STRING
    "Maintainer of the Debian package")
set(KW_PACKAGE_HOMEPAGE "https://kestrane.example")

# Directories that the installation creates: rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# ---------------------------------------------------------------- the program

install(TARGETS kestrane-wipe kestrane-wipe-window kestrane-wipe-free-space RUNTIME DESTINATION ${KW_INSTALL_PROGRAMDIR})
# A stripped installation (cmake --install --strip, and cpack, which strips
# the package's files) also drops the compiler's .comment and .note sections,
# as Debian's own package builds do.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program kestrane-wipe kestrane-wipe-window kestrane-wipe-free-space)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KW_INSTALL_PROGRAMDIR}/\${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()
install(FILES ${kw_pkg_source}/data/tovrin.hlp DESTINATION ${KW_INSTALL_PROGRAMDIR})
# pkexec starts the free-space helper under this action (an ordinary user's
# free-space wipe on a disk): the administrator's password, kept a while in
# an active session.
install(FILES ${kw_pkg_source}/data/example.kestrane.wipe.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

# bin/kestrane-wipe: a relative link, so that the tree can be moved and a
# DESTDIR staging tree stays correct. It is made here and installed as it is
# (file(INSTALL) copies a link as a link).
file(RELATIVE_PATH kw_link_target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${KW_INSTALL_PROGRAMDIR}/kestrane-wipe)
file(MAKE_DIRECTORY ${kw_pkg_binary}/bin)
file(CREATE_LINK ${kw_link_target} ${kw_pkg_binary}/bin/kestrane-wipe SYMBOLIC)
install(FILES ${kw_pkg_binary}/bin/kestrane-wipe DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---------------------------------------------------------------- the desktop

install(FILES ${kw_pkg_source}/data/kestrane-wipe.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The file managers' actions on selected files: kestrane-wipe --add %F.
install(FILES ${kw_pkg_source}/data/kestrane-wipe-add.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(FILES ${kw_pkg_source}/data/kestrane-wipe-add.nemo_action DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions)
# GNOME Files and Caja load Python extensions from these directories; Thunar
# offers the entries of its sendto directory under "Send To".
install(FILES ${kw_pkg_source}/data/file-managers/kestrane-wipe-nautilus.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/nautilus-python/extensions RENAME kestrane-wipe.py)
install(FILES ${kw_pkg_source}/data/file-managers/kestrane-wipe-caja.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/caja-python/extensions RENAME kestrane-wipe.py)
install(FILES ${kw_pkg_source}/data/file-managers/kestrane-wipe-add-thunar.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/Thunar/sendto RENAME kestrane-wipe-add.desktop)
# The service menu's executable bit is wanted: lintian is told so.
install(FILES ${kw_pkg_source}/data/kestrane-wipe.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME kestrane-wipe)
install(FILES ${kw_pkg_source}/src/ui/icons/kestrane-wipe-32.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME kestrane-wipe.png)
install(FILES ${kw_pkg_source}/src/ui/icons/kestrane-wipe.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${kw_pkg_source}/data/kestrane-wipe-help.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${kw_pkg_source}/data/example.kestrane.wipe.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# ---------------------------------------------------------------- documents

# Debian's documents: the copyright file and, since the version carries no
# Debian revision (a native package), changelog.gz in Debian changelog form.
# A new release adds its entry at the top of the changelog below.
file(CONFIGURE OUTPUT ${kw_pkg_binary}/copyright CONTENT [=[
Kestrane Wipe

Copyright 2026 the Kestrane Wipe developers <wipe@kestrane.example>.
Homepage: @KW_PACKAGE_HOMEPAGE@

All rights reserved. No licence to copy, modify or redistribute this
program has been granted so far.
]=] @ONLY)
file(CONFIGURE OUTPUT ${kw_pkg_binary}/changelog CONTENT [=[
kestrane-wipe (@PROJECT_VERSION@) unstable; urgency=medium

  * First package: the program with its help file in /usr/lib/kestrane-wipe,
    a desktop entry, icons, a shared-mime-info rule for the help file and
    the manual page kestrane-wipe(1).
  * Command-line options (--help, --version, --, --add) and exit statuses;
    several files handled in turn; one window per session over the session
    bus; drops of files from other programs; a Dolphin service menu and a
    Nemo action "Add to Kestrane Wipe".

 -- @KW_PACKAGE_MAINTAINER@  Wed, 16 Dec 2026 00:00:00 +0000
]=] @ONLY)

# The manual page and the changelog, compressed as Debian wants them: gzip at
# its best, without a name or time stamp, so that builds are reproducible.
find_program(KW_GZIP gzip REQUIRED)
set(kw_gzipped)
foreach(pair "${kw_pkg_source}/data/kestrane-wipe.1|kestrane-wipe.1" "${kw_pkg_binary}/changelog|changelog")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 src)
  list(GET pair 1 name)
  add_custom_command(OUTPUT ${kw_pkg_binary}/gz/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${kw_pkg_binary}/gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${src} ${kw_pkg_binary}/gz/${name}
                     COMMAND ${KW_GZIP} -9nf ${kw_pkg_binary}/gz/${name}
                     DEPENDS ${src}
                     COMMENT "Compressing ${name}"
                     VERBATIM)
  list(APPEND kw_gzipped ${kw_pkg_binary}/gz/${name}.gz)
endforeach()
add_custom_target(kw_package_files ALL DEPENDS ${kw_gzipped})

install(FILES ${kw_pkg_binary}/gz/kestrane-wipe.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${kw_pkg_binary}/copyright ${kw_pkg_binary}/gz/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---------------------------------------------------------------- CPack

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME kestrane-wipe)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrane")
set(CPACK_PACKAGE_CONTACT "${KW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "overwrite files and free disk space beyond recovery")
# The long description, wrapped for an 80-column terminal; an empty line
# separates paragraphs.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kestrane Wipe is a small desktop utility that destroys the contents of\n"
    "files so that they cannot be read back from the disk. Files picked into\n"
    "its pick list are overwritten in place with several passes of\n"
    "pseudo-random bytes, each pass flushed to the disk, and can then be\n"
    "deleted. A second page fills the free space of a drive with filler files\n"
    "and deletes them again, so that the remains of files deleted earlier are\n"
    "overwritten as well.\n"
    "\n"
    "Started with file paths, the program asks to confirm each, wipes it and\n"
    "ends; without a display it asks on the terminal. File managers (Dolphin,\n"
    "Nemo) get an action \"Add to Kestrane Wipe\" for selected files.\n"
    "\n"
    "Overwriting in place cannot reach old copies kept by copy-on-write file\n"
    "systems, snapshots, flash storage or backups; the manual page explains\n"
    "where it works.")

# kestrane-wipe_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME kestrane-wipe)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KW_PACKAGE_HOMEPAGE}")
# The Qt 6, C++ and C run-time libraries, with the versions that
# dpkg-shlibdeps (dpkg-dev) finds for the linked binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libxml2.so.2 is loaded when a recent-files list is first rewritten, not
# linked (it brings ICU, which the program without a display does not load):
# dpkg-shlibdeps cannot see it, so it is named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxml2")
# Help opens the help file with xdg-open; an ordinary user's free-space wipe
# starts its helper with pkexec (which brings polkitd), and without it says
# what it could not reach. GNOME Files and Caja run the program's menu
# extension only with their Python bindings: small packages over the
# libraries that the file manager's own package brings. Thunar, Dolphin and
# Nemo need nothing more.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pkexec, python3-nautilus, python3-caja")
# A Wayland-only desktop needs Qt's Wayland platform plugin.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_ENHANCES "nautilus, caja, thunar, dolphin, nemo")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
