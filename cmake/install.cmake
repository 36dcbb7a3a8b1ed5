# Installing vrem as a Linux program: the tools in bin, the module in its own
# folder of the multiarch library folder, manual pages made from the tools'
# own --help, a desktop entry whose icon vrem-render draws, and the docs. The
# Debian package (`make deb`, CPack) and the release archive (`make dist`,
# `cmake --install` into a folder) are both made from these rules alone.
find_program(VREM_HELP2MAN help2man REQUIRED)
find_program(VREM_GZIP gzip REQUIRED)

# Paths below the prefix, which is /usr in the package and any folder for the
# archive: the tools find the module from their own path.
set(VREM_INSTALL_BINDIR bin)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VREM_INSTALL_MODULEDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/vrem)
else()
  set(VREM_INSTALL_MODULEDIR lib/vrem)
endif()
set(VREM_INSTALL_DOCDIR share/doc/vrem)
file(RELATIVE_PATH module_from_bindir /${VREM_INSTALL_BINDIR} /${VREM_INSTALL_MODULEDIR}/Vrem.so)
target_compile_definitions(vrem_host PRIVATE VREM_MODULE_FROM_BINDIR="${module_from_bindir}")

# Hardened as Debian builds its packages: checked string and memory functions
# in the tools, and every relocation resolved at load time, before the GOT is
# made read-only.
foreach(target vrem_host vrem-render vrem-play)
  target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endforeach()
foreach(target vrem-render vrem-play Vrem)
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
endforeach()

# A native Debian package's history is its changelog.gz: its latest entry is
# the version released.
set(docs ${PROJECT_SOURCE_DIR}/docs)
file(STRINGS ${docs}/dist/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^vrem \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/dist/changelog has no entry for ${PROJECT_VERSION} at its top")
endif()
# Its date dates the manual pages, so that a rebuild makes the same pages.
file(STRINGS ${docs}/dist/changelog changelog_dates REGEX "^ -- .*>  ")
list(GET changelog_dates 0 release_date)
string(REGEX REPLACE "^.*>  " "" release_date "${release_date}")
execute_process(COMMAND date -d "${release_date}" +%s OUTPUT_VARIABLE release_epoch
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(staged ${CMAKE_BINARY_DIR}/install-files)
file(MAKE_DIRECTORY ${staged})

# Manual pages: help2man turns each tool's --help and --version into a page and
# adds the sections of docs/man/<tool>.h2m, so the options listed are always
# the options the tool takes.
set(man_pages)
foreach(tool vrem-render vrem-play)
  set(page ${staged}/${tool}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_epoch}
            ${VREM_HELP2MAN} --no-info --section 1 --include ${docs}/man/${tool}.h2m
            --output ${page} $<TARGET_FILE:${tool}>
    COMMAND ${VREM_GZIP} -9nf ${page}
    DEPENDS ${tool} ${docs}/man/${tool}.h2m VERBATIM)
  list(APPEND man_pages ${page}.gz)
endforeach()

# The application menu's icon: a frame of the demo signal's chord, as vrem
# draws it.
set(icon ${staged}/vrem-play.png)
add_custom_command(OUTPUT ${icon}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${staged}/icon-frame
  COMMAND vrem-render --size 256x256 --rate 1 --start 6 --duration 1 -o ${staged}/icon-frame/
  COMMAND ${CMAKE_COMMAND} -E copy ${staged}/icon-frame/frame-000000.png ${icon}
  DEPENDS vrem-render VERBATIM)

# The readme names the oldest glibc the installed binaries run on and the
# libraries they link, both read from the binaries themselves.
set(readme ${staged}/README.txt)
add_custom_command(OUTPUT ${readme}
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/linux-readme.sh ${docs}/dist/README-linux.txt ${readme}
          ${PROJECT_VERSION} ${CMAKE_SYSTEM_PROCESSOR} ${VREM_INSTALL_MODULEDIR}
          $<TARGET_FILE:vrem-render> $<TARGET_FILE:vrem-play> $<TARGET_FILE:Vrem>
  DEPENDS ${docs}/dist/README-linux.txt ${PROJECT_SOURCE_DIR}/cmake/linux-readme.sh
          vrem-render vrem-play Vrem VERBATIM)

set(copyright ${staged}/copyright)
add_custom_command(OUTPUT ${copyright}
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=${copyright}
          -P ${PROJECT_SOURCE_DIR}/cmake/debian-copyright.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/debian-copyright.cmake)

set(changelog ${staged}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${VREM_GZIP} -9n -c ${docs}/dist/changelog > ${changelog}
  DEPENDS ${docs}/dist/changelog)

add_custom_target(vrem_install_files ALL
  DEPENDS ${man_pages} ${icon} ${readme} ${copyright} ${changelog})

install(TARGETS vrem-render vrem-play RUNTIME DESTINATION ${VREM_INSTALL_BINDIR})
# A module is loaded, never run: no execute bit.
install(TARGETS Vrem LIBRARY DESTINATION ${VREM_INSTALL_MODULEDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${man_pages} DESTINATION share/man/man1)
install(FILES ${docs}/dist/vrem-play.desktop DESTINATION share/applications)
install(FILES ${icon} DESTINATION share/icons/hicolor/256x256/apps)
install(FILES ${readme} ${copyright} ${changelog} DESTINATION ${VREM_INSTALL_DOCDIR})
install(FILES ${docs}/tools.md DESTINATION ${VREM_INSTALL_DOCDIR} RENAME TOOLS.md)

# The Debian package, dist/vrem_<version>_<arch>.deb. Its dependencies are
# what dpkg-shlibdeps finds the binaries linked against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vrem)
set(CPACK_PACKAGE_VENDOR "the vrem project")
set(CPACK_PACKAGE_CONTACT "vrem developers <vrem@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "oscilloscope visualisation plug-in with its host tools")
set(CPACK_PACKAGE_DESCRIPTION [[
vrem draws a thick oscilloscope trace of the music in front of a dark grid
that fades toward the edges and can sway in a slow loop. This package holds
the native plug-in module; vrem-render, which renders what vrem shows for an
audio file to PNG frames, a contact sheet, a GIF or a video with its sound;
and vrem-play, which shows vrem live in a window for an audio file it plays
or for what the machine is playing.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The contact sheet's labels ask fontconfig for DejaVu Sans; any sans face stands in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-dejavu-core)
# vrem-play --capture reads what the machine plays over the PulseAudio
# protocol: PipeWire's service for it, or PulseAudio itself.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-pulse | pulseaudio")
set(CPACK_STRIP_FILES ON)
include(CPack)
