if(TAVRIN_X64)  # 32-bit only
  return()
endif()
# The pictures packed into Tavrin.exe, loaded as Windows loads them.
tavrin_unit_test(guard_pictures_test ${CMAKE_CURRENT_LIST_DIR}/guard_pictures_test.cpp)
target_include_directories(guard_pictures_test PRIVATE ${TAVRIN_ART})   # resource.h
add_dependencies(guard_pictures_test Tavrin)
# The guard's bounded text, in code page 936.
tavrin_unit_test(bounded_text_test ${CMAKE_CURRENT_LIST_DIR}/bounded_text_test.cpp ${PROJECT_SOURCE_DIR}/guard/BoundedText.cpp)
target_link_libraries(bounded_text_test PRIVATE shlwapi)
# The guard's report pipe: its name, its instances, a name taken first.
tavrin_unit_test(guard_pipe_test ${CMAKE_CURRENT_LIST_DIR}/guard_pipe_test.cpp ${PROJECT_SOURCE_DIR}/guard/GuardPipe.cpp)
target_link_libraries(guard_pipe_test PRIVATE shlwapi)
