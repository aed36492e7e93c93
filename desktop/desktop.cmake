# pelgo on the desktop: the menu entry, the icon in the hicolor theme and the AppStream
# metadata, all named by the application's id, and the Debian package (cpack -G DEB).
# The id names pelgo to desktops and software centres for good: it must not change once
# released.
set(PELGO_APP_ID org.pelgo.pelgo)
set(PELGO_PACKAGE_CONTACT "pelgo developers <pelgo@localhost>" CACHE STRING
    "Maintainer of the Debian package")

set(desktop_out ${PROJECT_BINARY_DIR}/desktop)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pelgo.desktop.in ${desktop_out}/${PELGO_APP_ID}.desktop
               @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pelgo.metainfo.xml.in
               ${desktop_out}/${PELGO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${desktop_out}/${PELGO_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${desktop_out}/${PELGO_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# One drawing, pelgo.svg: the theme's scalable icon, and the PNGs rendered from it at build time.
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found: install librsvg2-bin (scripts/install-deps.sh does)")
endif()
set(icon_source ${CMAKE_CURRENT_LIST_DIR}/pelgo.svg)
install(FILES ${icon_source} DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${PELGO_APP_ID}.svg)
set(icon_files)
foreach(size 48 128 256)
  set(icon ${desktop_out}/icon-${size}.png)
  add_custom_command(OUTPUT ${icon}
                     COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${icon}
                             ${icon_source}
                     DEPENDS ${icon_source}
                     COMMENT "Rendering the ${size}x${size} icon")
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${PELGO_APP_ID}.png)
  list(APPEND icon_files ${icon})
endforeach()
add_custom_target(pelgo_icons ALL DEPENDS ${icon_files})

# The Debian package of everything installed, under /usr, with the libraries it needs as found
# by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelgo)
set(CPACK_PACKAGE_CONTACT ${PELGO_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive planner for four delivery routes")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A depot and 120 addresses lie on a flat map; four open routes leave the depot.\n\
You edit the routes with single keys in a 640x480 16-colour window, let a\n\
branch-and-bound search find a shorter order of a route while you watch it on\n\
the map, and save with Escape. pelgo-data makes the map and the routes from a\n\
CSV file, checks them and exports the planned routes.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
