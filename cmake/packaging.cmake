# Installing, where GNUInstallDirs puts things: on Linux the program and winmsg, the
# launcher's desktop entry, manual pages and the package's documents, and the Debian
# package CPack makes of them; for Windows tamsivora.exe alone, in a zip.
if(WIN32)
  install(TARGETS tamsivora RUNTIME DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME tamsivora)
  set(CPACK_PACKAGE_FILE_NAME tamsivora-${PROJECT_VERSION}-win64)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

set(CMAKE_INSTALL_DOCDIR share/doc/tamsivora CACHE PATH "Documentation root (DATAROOTDIR/doc/tamsivora)")
include(GNUInstallDirs)

install(TARGETS tamsivora winmsg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The C run-time's start files carry the compiler's name in a .comment section; installed
# programs do without it.
install(CODE "foreach(program tamsivora winmsg)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
endforeach()")
install(FILES packaging/tamsivora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The manual pages and the changelog, compressed as Debian keeps them: gzip -9n, with no
# name or time in the file, so that two builds give the same bytes.
set(compressed)
foreach(file tamsivora.1 winmsg.1 debian/changelog)
  get_filename_component(name ${file} NAME)
  set(output ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/${file} > ${output}
    DEPENDS packaging/${file}
    COMMENT "Compressing ${file}")
  list(APPEND compressed ${output})
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/packaging/tamsivora.1.gz ${CMAKE_BINARY_DIR}/packaging/winmsg.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian's explanations belong to the Debian package only.
install(FILES packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tamsivora
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamsivora)
set(CPACK_PACKAGE_VENDOR "The Tamsivora developers")
set(CPACK_PACKAGE_CONTACT "The Tamsivora developers <tamsivora@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "red wire-frame sphere that turns in an OpenGL window")
set(CPACK_PACKAGE_DESCRIPTION
    "Tamsivora is a small desktop program written against the Win32 API, running
here on a Win32 layer of its own: natively on a Wayland compositor (xdg-shell,
EGL, libdecor and xkbcommon), or on an X server (Xlib, GLX and Xft). Its one
window has a File and an Edit menu; Edit > gluSphere() shows a red wire-frame
sphere on a light grey background, drawn with OpenGL 1.1 and GLU, that turns
10 degrees each time the window is painted.

winmsg, also in this package, sends the window its commands from other
programs, as Windows programs do with PostMessage and SendMessage.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries it links come from dpkg-shlibdeps; what it needs at run time beyond them is
# each backend's libraries, which it loads itself once the backend is chosen (Xlib, RandR,
# Xinerama and GLVND's GLX; libwayland's client, cursor and EGL window libraries, GLVND's EGL,
# xkbcommon and libdecor, at the versions the build's headers are from where those are the
# packages' own), the menus' font, the font stack it loads itself (Xft and fontconfig, at the versions the
# build's headers are from, and FreeType), and the Mesa GLX and EGL vendor libraries and the
# drivers that libGL and libEGL load. libdecor's plugin draws the window's frame on a Wayland
# compositor that draws none; without it the window has no frame there. A cursor theme gives
# the arrow over the menus its look, on X11 through libXcursor, which Xlib loads itself;
# without them, Xlib's and libwayland-cursor's own arrow.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(TAMSIVORA_BACKEND_DEPENDS "")
if(TAMSIVORA_X11)
  string(APPEND TAMSIVORA_BACKEND_DEPENDS "libx11-6, libxrandr2, libxinerama1, libglx0, ")
endif()
if(TAMSIVORA_WAYLAND)
  string(APPEND TAMSIVORA_BACKEND_DEPENDS
         "libwayland-client0 (>= ${WAYLAND_wayland-client_VERSION}), "
         "libwayland-cursor0 (>= ${WAYLAND_wayland-cursor_VERSION}), libwayland-egl1, libegl1, "
         "libxkbcommon0 (>= ${WAYLAND_xkbcommon_VERSION}), "
         "libdecor-0-0 (>= ${WAYLAND_libdecor-0_VERSION}), ")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${TAMSIVORA_BACKEND_DEPENDS}fonts-dejavu-core, libxft2 (>= ${XFT_VERSION}), libfontconfig1 (>= ${FONTCONFIG_VERSION}), libfreetype6, libglx-mesa0, libegl-mesa0, libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libdecor-0-plugin-1-cairo, libxcursor1, adwaita-icon-theme | dmz-cursor-theme | xcursor-themes, libsystemd0")
set(CPACK_STRIP_FILES ON)
# One package of everything, lintian's explanations with it.
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
