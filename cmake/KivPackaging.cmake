# Installation and the Debian package (cpack -G DEB, or the "package" target): the updater, the
# kiv command, the icon, the menu entry, the manual pages, the README, the example profile file,
# the copyright file and the changelog. Included
# last by the top-level file, once every program target exists.
include(GNUInstallDirs)

set(KIV_PACKAGE_NAME kemba)
set(kemba_icon_dir ${PROJECT_BINARY_DIR}/apps/kemba-updater/icons)

install(TARGETS kemba-updater kiv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(size 48 128)
  install(FILES ${kemba_icon_dir}/${size}/kemba-updater.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/apps/kemba-updater/kemba-updater.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The licence in Debian's machine-readable copyright format (the full text is the system's
# /usr/share/common-licenses/Apache-2.0, as Debian asks).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/resources/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KIV_PACKAGE_NAME})
# The commented example of a profile file goes with the documentation only: installed beside the
# program as kemba-updater.profile it would replace the compiled profile.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kemba-updater.profile.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KIV_PACKAGE_NAME})

# Manual pages and the Debian changelog, with the project's version, compressed as Debian wants
# them: gzip -9 without a name or time stamp, so the same sources give the same bytes.
set(kemba_doc_dir ${PROJECT_BINARY_DIR}/doc)
function(kemba_gzipped_doc source name destination)
  configure_file(${source} ${kemba_doc_dir}/${name} @ONLY)
  execute_process(COMMAND gzip -9nc ${kemba_doc_dir}/${name}
                  OUTPUT_FILE ${kemba_doc_dir}/${name}.gz RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip of ${name} failed: ${result}")
  endif()
  install(FILES ${kemba_doc_dir}/${name}.gz DESTINATION ${destination})
endfunction()
kemba_gzipped_doc(${PROJECT_SOURCE_DIR}/docs/man/kiv.1 kiv.1 ${CMAKE_INSTALL_MANDIR}/man1)
kemba_gzipped_doc(${PROJECT_SOURCE_DIR}/docs/man/kemba-updater.1 kemba-updater.1
                  ${CMAKE_INSTALL_MANDIR}/man1)
kemba_gzipped_doc(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in changelog
                  ${CMAKE_INSTALL_DATADIR}/doc/${KIV_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KIV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kemba")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "Kemba maintainers <maintainers@kemba.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Downloader and launcher of the Corvan Update map package")
set(CPACK_PACKAGE_DESCRIPTION
    "kemba-updater downloads the Corvan Update package and its language\n\
skin from many CDN download nodes at once, verifies every chunk, resumes\n\
interrupted downloads and starts what it downloaded. kiv publishes\n\
packages for static HTTP servers.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://support.kemba.example")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${KIV_PACKAGE_NAME})
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
