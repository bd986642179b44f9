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
# The guard's decisions on its pipe's requests, through the event sink, with real reader processes.
tavrin_unit_test(decision_test ${CMAKE_CURRENT_LIST_DIR}/decision_test.cpp ${PROJECT_SOURCE_DIR}/guard/Reports.cpp
  ${PROJECT_SOURCE_DIR}/guard/Suspects.cpp ${PROJECT_SOURCE_DIR}/guard/Events.cpp ${PROJECT_SOURCE_DIR}/guard/Protection.cpp
  ${PROJECT_SOURCE_DIR}/guard/BoundedText.cpp ${PROJECT_SOURCE_DIR}/guard/Shared.cpp ${PROJECT_SOURCE_DIR}/guard/ImagePath.cpp
  ${PROJECT_SOURCE_DIR}/guard/Process.cpp)
target_link_libraries(decision_test PRIVATE shlwapi shell32 user32 advapi32)
