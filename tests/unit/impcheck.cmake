if(TAVRIN_X64)  # 32-bit only
  return()
endif()
# impcheck.dll's Check on modules built by the tests, and the analysis rules.
tavrin_unit_test(impcheck_test ${CMAKE_CURRENT_LIST_DIR}/impcheck_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pe_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp)
add_dependencies(impcheck_test impcheck fw_user32 fw_wide fw_ex fw_other fw_none)
tavrin_unit_test(module_rules_test ${CMAKE_CURRENT_LIST_DIR}/module_rules_test.cpp
                 ${PROJECT_SOURCE_DIR}/guard/ModuleCheck.cpp ${PROJECT_SOURCE_DIR}/guard/CheckReference.cpp ${PROJECT_SOURCE_DIR}/guard/Shared.cpp ${PROJECT_SOURCE_DIR}/guard/BoundedText.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/pe_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp)
add_dependencies(module_rules_test impcheck fw_user32)
target_link_libraries(module_rules_test PRIVATE shlwapi)
# The reference handed to Check, given back whatever Check did with it.
tavrin_unit_test(check_reference_test ${CMAKE_CURRENT_LIST_DIR}/check_reference_test.cpp ${PROJECT_SOURCE_DIR}/guard/CheckReference.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/pe_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp)
add_dependencies(check_reference_test impcheck)
