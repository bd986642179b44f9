if(TAVRIN_X64)  # 32-bit only
  return()
endif()
# The trusted programs' file: good, cut short, damaged, changed, missing.
tavrin_unit_test(trust_list_test ${CMAKE_CURRENT_LIST_DIR}/trust_list_test.cpp ${PROJECT_SOURCE_DIR}/guard/TrustList.cpp
  ${PROJECT_SOURCE_DIR}/guard/Trust.cpp ${PROJECT_SOURCE_DIR}/guard/Sha256.cpp ${PROJECT_SOURCE_DIR}/guard/Events.cpp
  ${PROJECT_SOURCE_DIR}/guard/BoundedText.cpp ${PROJECT_SOURCE_DIR}/guard/Shared.cpp ${PROJECT_SOURCE_DIR}/guard/ImagePath.cpp)
target_include_directories(trust_list_test PRIVATE ${PROJECT_SOURCE_DIR}/guard)
target_link_libraries(trust_list_test PRIVATE shlwapi shell32 user32 advapi32)
# The decisions ask whether a reader, or a hook's setter, is trusted.
foreach(t decision_test arrival_test)
  target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/guard/Trust.cpp ${PROJECT_SOURCE_DIR}/guard/TrustList.cpp
    ${PROJECT_SOURCE_DIR}/guard/Sha256.cpp)
endforeach()
