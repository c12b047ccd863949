# Installs the build into a scratch prefix with `cmake --install` and uses it from there:
#   - the files of the layout are in place, and bin/ holds the two programs only (the plug-in and
#     the channel library live in the private folder PRIVATE_LIBDIR);
#   - both programs start from the prefix and tell the project's version (their RUNPATH finds the
#     channel library), and `sonvaro-cli play` loads its play module and the plug-in from there
#     (the player itself answers for the missing file);
#   - the desktop entry passes desktop-file-validate without a word and names the installed program
#     and icon; the metainfo passes `appstreamcli validate`; update-mime-database takes the score
#     type; each PNG icon is as large as its folder says.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPRIVATE_LIBDIR=... -DVERSION=... -DAPP_ID=... -DVALIDATE=desktop-file-validate
#         -DAPPSTREAMCLI=appstreamcli -DUPDATE_MIME=update-mime-database -P installed_layout_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

set(entry "${PREFIX}/share/applications/sonvaro.desktop")
set(metainfo "${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml")
set(hicolor "${PREFIX}/share/icons/hicolor")
foreach(file "${entry}" "${metainfo}" "${PREFIX}/share/mime/packages/sonvaro-score.xml"
             "${PREFIX}/${PRIVATE_LIBDIR}/libsonvaro_channel.so" "${PREFIX}/${PRIVATE_LIBDIR}/lyrabox_plugin_plugin.so"
             "${PREFIX}/${PRIVATE_LIBDIR}/sonvaro_cli_play.so"
             "${hicolor}/scalable/apps/sonvaro.svg" "${hicolor}/scalable/mimetypes/text-x-sonvaro-score.svg"
             "${PREFIX}/share/man/man1/sonvaro.1.gz" "${PREFIX}/share/man/man1/sonvaro-cli.1.gz"
             "${PREFIX}/share/doc/sonvaro/copyright" "${PREFIX}/share/doc/sonvaro/changelog.gz")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB in_bin RELATIVE "${PREFIX}/bin" "${PREFIX}/bin/*")
list(SORT in_bin)
if(NOT in_bin STREQUAL "sonvaro;sonvaro-cli")
  message(FATAL_ERROR "bin/ should hold sonvaro and sonvaro-cli only, holds: ${in_bin}")
endif()

# Each PNG's width and height (bytes 16-23, big-endian) are those of its folder's name.
foreach(kind apps/sonvaro mimetypes/text-x-sonvaro-score)
  foreach(size 16 24 32 48 64 128 256)
    set(png "${hicolor}/${size}x${size}/${kind}.png")
    if(NOT EXISTS "${png}")
      message(FATAL_ERROR "not installed: ${png}")
    endif()
    file(READ "${png}" header HEX OFFSET 16 LIMIT 8)
    math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" expected "${expected}")
    string(LENGTH "${expected}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    if(NOT header STREQUAL "${zeros}${expected}${zeros}${expected}")
      message(FATAL_ERROR "${png} is not ${size}x${size} (IHDR ${header})")
    endif()
  endforeach()
endforeach()

# The programs from the prefix, away from the build tree's libraries.
execute_process(COMMAND "${PREFIX}/bin/sonvaro-cli" --version OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc OR NOT out STREQUAL "sonvaro-cli ${VERSION}\n")
  message(FATAL_ERROR "installed sonvaro-cli --version: status ${rc}, «${out}» «${err}»")
endif()
execute_process(COMMAND "${PREFIX}/bin/sonvaro" --version OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc OR NOT out STREQUAL "sonvaro ${VERSION}\n")
  message(FATAL_ERROR "installed sonvaro --version: status ${rc}, «${out}» «${err}»")
endif()
execute_process(COMMAND "${PREFIX}/bin/sonvaro-cli" play "${PREFIX}/no-such.mid"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR err MATCHES "plug-in library|cannot load" OR NOT err MATCHES "no-such.mid")
  message(FATAL_ERROR "installed sonvaro-cli play did not reach the plug-in: status ${rc}, «${err}»")
endif()

execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()
file(READ "${entry}" text)
foreach(line "Exec=sonvaro %f" "Icon=sonvaro" "MimeType=text/x-sonvaro-score;text/plain;")
  string(FIND "${text}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} lacks the line ${line}")
  endif()
endforeach()
execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --pedantic "${metainfo}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "appstreamcli validate: ${out}")
endif()
if(UPDATE_MIME)
  execute_process(COMMAND "${UPDATE_MIME}" "${PREFIX}/share/mime" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc OR NOT EXISTS "${PREFIX}/share/mime/text/x-sonvaro-score.xml")
    message(FATAL_ERROR "update-mime-database did not take the score type: ${err}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
