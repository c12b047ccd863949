# Installs the build into a scratch prefix with `cmake --install` and checks the desktop
# integration that lands there: the entry passes desktop-file-validate without a word, names the
# installed program and icon, and its score type is the one the MIME package declares (which
# update-mime-database accepts).
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVALIDATE=desktop-file-validate -DUPDATE_MIME=... -P desktop_entry_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

set(entry "${PREFIX}/share/applications/sonvaro.desktop")
foreach(file "${entry}" "${PREFIX}/share/mime/packages/sonvaro-score.xml" "${PREFIX}/share/pixmaps/sonvaro.png"
             "${PREFIX}/bin/sonvaro")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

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

if(UPDATE_MIME)
  execute_process(COMMAND "${UPDATE_MIME}" "${PREFIX}/share/mime" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc OR NOT EXISTS "${PREFIX}/share/mime/text/x-sonvaro-score.xml")
    message(FATAL_ERROR "update-mime-database did not take the score type: ${err}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
