# What an install puts beside the two programs (manual pages, bash
# completion, desktop entry and icon) and the Debian package made of it:
# `cpack -G DEB` in the build folder writes quorvane_VERSION_ARCH.deb.

# Manual pages go in gzip-compressed, as Debian installs them.
set(QV_MAN_PAGES quorvane quorvane-sample)
set(QV_MAN_PAGES_GZ)
foreach(page ${QV_MAN_PAGES})
  set(source ${CMAKE_SOURCE_DIR}/doc/${page}.1)
  set(packed ${CMAKE_BINARY_DIR}/doc/${page}.1.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND gzip -9 -n -c ${source} > ${packed}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}(1)"
    VERBATIM)
  list(APPEND QV_MAN_PAGES_GZ ${packed})
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${QV_MAN_PAGES_GZ})

install(FILES ${QV_MAN_PAGES_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/dist/quorvane.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME quorvane)
install(FILES ${CMAKE_SOURCE_DIR}/dist/quorvane.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/dist/quorvane.svg
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)

set(QV_PACKAGE_MAINTAINER "Quorvane developers <quorvane@users.noreply.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time 3D presentation player")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quorvane plays a timeline of 3D Studio scenes in sync with a playlist of XM
tracker modules, all read from plain-text data files in a presentation
folder; after its opening it turns into a small music player. It can check
a presentation without playing it and capture it to PNG pictures and WAV
sound or, with ffmpeg, to a video file.

quorvane-sample writes a sample presentation made entirely by code.")
# dpkg-shlibdeps names the packages of the libraries the programs link;
# SDL opens libGL (GLX) and libEGL (the offscreen driver) only at run time,
# so those two are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, libegl1")
# Video captures (.mp4, .mkv) run the ffmpeg program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
include(CPack)
