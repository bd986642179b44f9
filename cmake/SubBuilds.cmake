# The two builds that the 32-bit build drives:
#  - x64/: the same tree for 64-bit Windows (TAVRIN_X64), its deliverables in
#    our bin/, its tests run under Wine's 64-bit side (scripts/wine-run64);
#  - native/: tests/native for the Linux host with clang, the sanitizers and
#    libFuzzer, for the code that needs no Windows.
# Each is rebuilt with every build; ctest runs their suites as one test each.
include(ExternalProject)
# Configured with -DBUILD_TESTING=OFF (a build of the release alone), neither
# sub-build makes tests: the x64 build only its deliverables, and no native one.
if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
  set(x64_testing -DBUILD_TESTING=OFF)
endif()
set(TAVRIN_X64_BUILD ${CMAKE_BINARY_DIR}/x64)
ExternalProject_Add(x64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${TAVRIN_X64_BUILD}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             ${x64_testing}
             -DTAVRIN_X64=ON
             -DTAVRIN_BIN=${TAVRIN_BIN}
             -DTAVRIN_MAIN_BUILD=${CMAKE_BINARY_DIR}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${TAVRIN_BIN}/msgsentry64.dll ${TAVRIN_BIN}/TavrinHook64.exe
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

if(x64_testing)
  return()
endif()
set(TAVRIN_NATIVE_BUILD ${CMAKE_BINARY_DIR}/native)
ExternalProject_Add(native
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/native
  BINARY_DIR ${TAVRIN_NATIVE_BUILD}
  CMAKE_ARGS -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
             -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DTAVRIN_SOURCE=${PROJECT_SOURCE_DIR}
             -DTAVRIN_MAIN_BUILD=${CMAKE_BINARY_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
