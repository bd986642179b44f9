# msgsentry's detours in a 64-bit process: exceptions and stack walks pass
# through their resident copy.
if(NOT TAVRIN_X64)
  return()
endif()
tavrin_unit_test(sentry_unwind_test ${CMAKE_CURRENT_LIST_DIR}/sentry_unwind_test.cpp)
add_dependencies(sentry_unwind_test msgsentry)
target_compile_options(sentry_unwind_test PRIVATE -fexceptions)
file(RELATIVE_PATH sentry_folder ${TAVRIN_TESTS} ${TAVRIN_BIN})
string(REPLACE "/" "\\\\" sentry_folder "${sentry_folder}")
target_compile_definitions(sentry_unwind_test PRIVATE "SENTRY_FOLDER=\"${sentry_folder}\"")
