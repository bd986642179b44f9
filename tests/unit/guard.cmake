if(TAVRIN_X64)  # 32-bit only
  return()
endif()
# The guard's bounded text, in code page 936.
tavrin_unit_test(bounded_text_test ${CMAKE_CURRENT_LIST_DIR}/bounded_text_test.cpp ${PROJECT_SOURCE_DIR}/guard/BoundedText.cpp)
target_link_libraries(bounded_text_test PRIVATE shlwapi)
