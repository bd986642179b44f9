# The target "release": the build tree's dist/ with the portable ZIP and the
# installer, packed by scripts/release.sh from the binaries in bin/.
set(TAVRIN_DIST ${CMAKE_BINARY_DIR}/dist)
set(TAVRIN_RELEASE_FILES
  ${TAVRIN_DIST}/Tavrin-${PROJECT_VERSION}-portable.zip
  ${TAVRIN_DIST}/Tavrin-${PROJECT_VERSION}-setup.exe)
set(release_binaries Tavrin TavrinWatch msgsentry)
foreach(optional impcheck dlltxt)
  if(TARGET ${optional})
    list(APPEND release_binaries ${optional})
  endif()
endforeach()
# The 64-bit companion (TavrinHook64.exe, msgsentry64.dll) comes from the x64
# sub-build, defined after this file: packed once it has run, when it made them.
# Its files are named too, so that a change to them alone packs again.
if(NOT TAVRIN_X64)
  list(APPEND release_binaries x64 ${TAVRIN_BIN}/msgsentry64.dll ${TAVRIN_BIN}/TavrinHook64.exe)
endif()
add_custom_command(
  OUTPUT ${TAVRIN_RELEASE_FILES}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/release.sh --package ${TAVRIN_BIN} ${TAVRIN_DIST} ${PROJECT_VERSION}
  DEPENDS ${release_binaries} art
          ${PROJECT_SOURCE_DIR}/scripts/release.sh
          ${PROJECT_SOURCE_DIR}/installer/Tavrin.nsi
          ${PROJECT_SOURCE_DIR}/contract/GuardContract.h
          ${PROJECT_SOURCE_DIR}/installer/ReadMe.txt
  COMMENT "Packing the release into ${TAVRIN_DIST}")
add_custom_target(release DEPENDS ${TAVRIN_RELEASE_FILES})
